#include "test_clock.h"

#include <QtGlobal>

#include <algorithm>

class TestClock::Timer : public ClockTimer {
public:
    Timer(TestClock* clock, QObject* parent) : ClockTimer(parent), clock_(clock) {
        clock_->timers_.push_back(this);
    }
    ~Timer() override {
        if (clock_)
            std::erase(clock_->timers_, this);
    }
    void start(std::chrono::milliseconds interval) override {
        interval_ = std::max(interval, std::chrono::milliseconds(1));
        active_ = true;
        if (clock_) {
            due_ = clock_->now_ + interval_;
            order_ = ++clock_->starts_;
        }
    }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }

    TestClock* clock_;
    bool active_ = false;
    std::chrono::milliseconds interval_{1};
    std::chrono::nanoseconds due_{0};
    std::uint64_t order_ = 0;
};

TestClock::~TestClock() {
    // Timers owned by a window that outlives the clock no longer reach it.
    for (Timer* timer : timers_)
        timer->clock_ = nullptr;
}

ClockTimer* TestClock::createTimer(QObject* parent) {
    return new Timer(this, parent);
}

void TestClock::advance(std::chrono::milliseconds by) {
    const std::chrono::nanoseconds until = now_ + std::max(by, std::chrono::milliseconds(0));
    // Every interval is at least a millisecond, so a move ends; the bound only catches a timer
    // that keeps starting new ones.
    for (long fired = 0;; ++fired) {
        if (fired > 10'000'000)
            qFatal("TestClock::advance: timers keep falling due");
        Timer* next = nullptr;
        for (Timer* timer : timers_)
            if (timer->active_ && timer->due_ <= until &&
                (!next || timer->due_ < next->due_ ||
                 (timer->due_ == next->due_ && timer->order_ < next->order_)))
                next = timer;
        if (!next)
            break;
        now_ = std::max(now_, next->due_);
        next->due_ += next->interval_;
        next->order_ = ++starts_;
        // The timer may be stopped, started again or destroyed by what it fires.
        emit next->timeout();
    }
    now_ = until;
}

int TestClock::activeTimers() const {
    return int(std::count_if(timers_.begin(), timers_.end(),
                             [](const Timer* timer) { return timer->active_; }));
}
