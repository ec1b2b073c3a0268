/*
 * Keeps a sliding window of time and byte count pairs, and works out the rate from its first and
 * last entries alone. The text functions are static and take the rate as an argument, so they do
 * not touch the window.
 */
#include "download/transfer_rate.h"

#include <cmath>

// With a sample each second, the one at 6000 ms drops the one at 0, because the one at 1000
// already covers 5000 ms. Two samples stay even after a long gap, so a rate can still be given.
void TransferRate::sample(std::int64_t nowMs, std::int64_t bytes) {
    samples_.emplace_back(nowMs, bytes);
    // One sample older than the span stays as the span's start.
    while (samples_.size() > 2 && nowMs - samples_[1].first >= SpanMs)
        samples_.pop_front();
}

std::optional<double> TransferRate::bytesPerSecond() const {
    if (samples_.size() < 2)
        return std::nullopt;
    const auto& [firstMs, firstBytes] = samples_.front();
    const auto& [lastMs, lastBytes] = samples_.back();
    const std::int64_t span = lastMs - firstMs;
    if (span < LeastSpanMs)
        return std::nullopt;
    // A byte count that went back gives a rate of 0, not a negative one.
    const std::int64_t bytes = lastBytes > firstBytes ? lastBytes - firstBytes : 0;
    return double(bytes) * 1000.0 / double(span);
}

QString TransferRate::rateText(double bytesPerSecond) {
    constexpr double Kilo = 1024.0;
    constexpr double Mega = Kilo * Kilo;
    if (bytesPerSecond < Kilo)
        return QStringLiteral("%1 B/s").arg(std::llround(bytesPerSecond));
    if (bytesPerSecond < Mega)
        return QStringLiteral("%1 KB/s").arg(std::llround(bytesPerSecond / Kilo));
    if (bytesPerSecond < 10 * Mega)
        return QStringLiteral("%1 MB/s").arg(bytesPerSecond / Mega, 0, 'f', 1);
    return QStringLiteral("%1 MB/s").arg(std::llround(bytesPerSecond / Mega));
}

QString TransferRate::timeLeftText(double seconds) {
    if (seconds < 10)
        return QStringLiteral("a few seconds left");
    // Rounded to steps of 5: 43 s shows as 45, and 58 s as 60.
    if (seconds < 60)
        return QStringLiteral("about %1 s left").arg(std::llround(seconds / 5) * 5);
    const long long minutes = std::llround(seconds / 60);
    if (minutes < 60)
        return QStringLiteral("about %1 min left").arg(minutes);
    const long long hours = minutes / 60;
    if (hours >= 100)
        return QStringLiteral("about %1 h left").arg(hours);
    return QStringLiteral("about %1 h %2 min left").arg(hours).arg(minutes % 60);
}

QString TransferRate::text(double bytesPerSecond, std::int64_t bytesLeft) {
    const QString rate = rateText(bytesPerSecond);
    // Returning here also keeps the division below from dividing by zero.
    if (bytesPerSecond <= 0)
        return rate;
    return rate + QStringLiteral(", ") + timeLeftText(double(bytesLeft) / bytesPerSecond);
}
