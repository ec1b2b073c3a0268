// A clock whose time moves only when the test moves it: advance() fires, at their own times and
// in order, the timers that fall due on the way. A stall limit of a minute passes in no time,
// and nothing happens between two steps of a test that the test did not ask for.
#pragma once

#include "session/clock.h"

#include <chrono>
#include <cstdint>
#include <vector>

class TestClock : public Clock {
public:
    TestClock() = default;
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;
    ~TestClock() override;

    std::chrono::nanoseconds now() const override { return now_; }
    ClockTimer* createTimer(QObject* parent = nullptr) override;

    // Moves time on by `by`. Each timer that falls due on the way fires with the clock showing
    // its due time; timers due at the same time fire in the order they were started (a repeating
    // timer counts as started again when it fires). What a timer starts or stops as it fires
    // counts for the rest of the move.
    void advance(std::chrono::milliseconds by);
    // The timers that run now.
    int activeTimers() const;

private:
    class Timer;
    std::vector<Timer*> timers_;
    std::chrono::nanoseconds now_{0};
    std::uint64_t starts_ = 0;
};
