// The rate of a download over the last few seconds and the time its rest will take, in the plain
// words the window shows beside the progress bar ("850 KB/s, about 2 min left").
#pragma once

#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

class TransferRate {
public:
    // The span the rate is measured over, and the least span that gives a rate worth showing.
    static constexpr std::int64_t SpanMs = 5000;
    static constexpr std::int64_t LeastSpanMs = 1000;

    void reset() { samples_.clear(); }
    // The download had reached this many bytes at this time (milliseconds on a steady clock).
    void sample(std::int64_t nowMs, std::int64_t bytes);
    // Bytes per second over the last SpanMs; nothing before LeastSpanMs have been seen.
    std::optional<double> bytesPerSecond() const;

    // "850 KB/s, about 2 min left"; at a rate of 0 the time left is not guessed.
    static QString text(double bytesPerSecond, std::int64_t bytesLeft);
    static QString rateText(double bytesPerSecond);
    static QString timeLeftText(double seconds);

private:
    std::deque<std::pair<std::int64_t, std::int64_t>> samples_; // time, bytes
};
