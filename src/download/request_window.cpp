/*
 * Sizes the window from measured throughput. reset sets the first size and the cap; blockTaken
 * then times rounds of as many blocks as the window holds, and endRound answers a round's rate by
 * doubling, stepping back or staying. Without a reset, a new download would go on with the old
 * round's clock and counts.
 */
#include "download/request_window.h"

#include <algorithm>

void RequestWindow::reset(std::int64_t blockBytes, Start start) {
    const std::int64_t bytes = std::max<std::int64_t>(blockBytes, 1);
    // Blocks of 64 KiB give 256, cut to 32; blocks over 16 MiB give 0, raised to 1.
    cap_ = int(std::clamp<std::int64_t>(MostBytes / bytes, 1, MostBlocks));
    const int first =
        start == Start::Small
            ? StartBlocks
            : int(std::clamp<std::int64_t>(StartBytes / bytes, StartBlocks, MostBlocks));
    size_ = fixed_ > 0 ? std::min(fixed_, MostBlocks) : std::min(first, cap_);
    largest_ = size_;
    before_ = size_;
    growing_ = fixed_ == 0 && size_ < cap_;
    settledRounds_ = 0;
    lastRate_ = 0;
    started_ = false;
    roundStartNs_ = 0;
    roundBytes_ = 0;
    roundBlocks_ = 0;
}

void RequestWindow::blockTaken(std::int64_t bytes, std::int64_t nowNs) {
    if (!started_) {
        // The first block only starts the clock, as its bytes came before the measured span.
        started_ = true;
        roundStartNs_ = nowNs;
        return;
    }
    roundBytes_ += bytes;
    if (++roundBlocks_ < size_)
        return;
    const std::int64_t span = nowNs - roundStartNs_;
    // Too short to measure: the round goes on.
    if (span <= 0)
        return;
    const double rate = double(roundBytes_) * 1e9 / double(span);
    roundStartNs_ = nowNs;
    roundBytes_ = 0;
    roundBlocks_ = 0;
    endRound(rate);
}

void RequestWindow::endRound(double rate) {
    if (growing_) {
        // The first round has no rate to beat. After 1000, a rate of 1050 fails and 1100 passes.
        if (lastRate_ > 0 && rate * 100 < lastRate_ * (100 + GainPercent)) {
            // The larger window brought nothing worth its memory.
            growing_ = false;
            settledRounds_ = 0;
            size_ = before_;
            return;
        }
        lastRate_ = std::max(rate, lastRate_);
        if (size_ < cap_) {
            before_ = size_;
            size_ = std::min(size_ * 2, cap_);
            largest_ = std::max(largest_, size_);
        } else {
            growing_ = false;
            settledRounds_ = 0;
        }
        return;
    }
    // At the cap nothing larger is left to try; below it, the sixteenth settled round starts a new
    // try.
    if (fixed_ > 0 || size_ >= cap_ || ++settledRounds_ < RoundsBetweenTries)
        return;
    // The line may have changed: try a larger window again against today's rate.
    lastRate_ = rate;
    growing_ = true;
    before_ = size_;
    size_ = std::min(size_ * 2, cap_);
    largest_ = std::max(largest_, size_);
}
