/*
 * Turns a byte count into one line of text and leaves it to the caller to redraw it in place.
 */
#include "cli/progress_text.h"

#include <algorithm>

namespace cli {

QString progressLine(std::int64_t bytes, std::int64_t size, const QString& rate, int barWidth) {
    // A count above size keeps the bar full at 100 %, while the text still gives bytes as it came.
    const std::int64_t shown = std::clamp<std::int64_t>(bytes, 0, std::max<std::int64_t>(size, 0));
    // Whole percents, rounded down: 100 % only once the last byte is there.
    const int percent = size > 0 ? int(shown * 100 / size) : 0;
    // 50 of 200 bytes on a bar of 24 fill 6 cells and leave 18 dots.
    const int filled = size > 0 ? int(shown * barWidth / size) : 0;
    QString line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                   QString(barWidth - filled, QLatin1Char('.')) + QStringLiteral("] ") +
                   QString::number(bytes) + QStringLiteral(" of ") + QString::number(size) +
                   QStringLiteral("  ") + QString::number(percent) + QLatin1Char('%');
    if (!rate.isEmpty())
        line += QStringLiteral("  ") + rate;
    return line;
}

} // namespace cli
