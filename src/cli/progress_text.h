// The progress line the tool keeps on a terminal's standard error while a download runs: a bar,
// "D of S", the percent, and the rate with the time left in the window's words.
#pragma once

#include <QString>
#include <cstdint>

namespace cli {

// `rate`: the window's rate text ("850 KB/s, about 2 min left"), empty before there is one.
QString progressLine(std::int64_t bytes, std::int64_t size, const QString& rate, int barWidth = 24);

// Whether a progress line is due: at most ten a second, and the last one always.
class ProgressPace {
public:
    static constexpr std::int64_t LeastGapMs = 100;
    bool due(std::int64_t nowMs) {
        if (shown_ && nowMs - lastMs_ < LeastGapMs)
            return false;
        shown_ = true;
        lastMs_ = nowMs;
        return true;
    }

private:
    bool shown_ = false;
    std::int64_t lastMs_ = 0;
};

} // namespace cli
