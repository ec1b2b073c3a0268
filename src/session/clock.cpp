/*
 * Qt's side of the clock port: time counts from the clock's construction, and timers relay a
 * private QTimer's timeouts.
 */
#include "session/clock.h"

#include <QTimer>

#include <algorithm>

namespace {

class SystemTimer : public ClockTimer {
public:
    explicit SystemTimer(QObject* parent) : ClockTimer(parent), timer_(this) {
        QObject::connect(&timer_, &QTimer::timeout, this, &ClockTimer::timeout);
    }
    void start(std::chrono::milliseconds interval) override {
        // Zero would fire on every pass of the event loop, so 0 becomes 1 ms.
        timer_.start(std::max(interval, std::chrono::milliseconds(1)));
    }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

} // namespace

SystemClock::SystemClock() {
    // Fixes the zero point now() measures from; nsecsElapsed() is undefined before it.
    elapsed_.start();
}

std::chrono::nanoseconds SystemClock::now() const {
    return std::chrono::nanoseconds(elapsed_.nsecsElapsed());
}

ClockTimer* SystemClock::createTimer(QObject* parent) {
    return new SystemTimer(parent);
}
