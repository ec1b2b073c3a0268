// The clock port: what the engine knows of time. The program runs on the system's monotonic
// clock and Qt's timers; tests hand in a clock whose time moves only when the test moves it, so
// a stall limit or a wait of a minute passes in no time and always in the same order.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <chrono>
#include <memory>

// A repeating timer made by a clock: timeout() every interval from the last start on, until it
// is stopped or destroyed.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts the timer again from now, with this interval (at least 1 ms).
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

signals:
    void timeout();
};

class Clock {
public:
    virtual ~Clock() = default;
    // Time since a fixed start, never going back. Nanoseconds, as the request window measures
    // rounds that pass in less than a millisecond on a fast line.
    virtual std::chrono::nanoseconds now() const = 0;
    // A timer on this clock, stopped; owned by the caller (or by `parent`, as any QObject).
    virtual ClockTimer* createTimer(QObject* parent = nullptr) = 0;

    // now() in whole milliseconds.
    std::chrono::milliseconds nowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now());
    }
};

// The program's clock: QElapsedTimer's monotonic time and QTimer.
class SystemClock : public Clock {
public:
    SystemClock();
    std::chrono::nanoseconds now() const override;
    ClockTimer* createTimer(QObject* parent = nullptr) override;

private:
    QElapsedTimer elapsed_;
};
