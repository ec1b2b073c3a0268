/*
 * Lays out the message list as text, either as an aligned table or as tab-separated lines. Both
 * forms first pass each cell through oneField(), so a cell can't break its row. The table then
 * measures cells in terminal columns, not in characters, and pads them to the widest in each
 * column.
 */
#include "cli/list_text.h"

#include <algorithm>
#include <array>

namespace cli {

namespace {

// The sender column stops here, so that the subject still fits on a usual terminal.
constexpr int MostFromWidth = 32;

bool isWide(char32_t c) {
    // U+303F lies inside a wide range but takes one column, so it is left out.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

// The text cut to `width` columns, with "..." where it was cut.
QString cutTo(const QString& text, int width) {
    if (terminalWidth(text) <= width)
        return text;
    QString out;
    int used = 0;
    // Going by whole code points keeps surrogate pairs together. Three columns are held back for
    // the dots: at width 32, seventeen wide characters (34 columns) are cut to fourteen (28),
    // since a fifteenth would reach 30 and pass 29. The result takes 31 columns.
    for (const char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        const int w = terminalWidth(one);
        if (used + w > width - 3)
            break;
        out += one;
        used += w;
    }
    return out + QStringLiteral("...");
}

QString padRight(const QString& text, int width) {
    // max() keeps the count from going negative when the text is already wider than the column.
    return text + QString(std::max(0, width - terminalWidth(text)), QLatin1Char(' '));
}

QString padLeft(const QString& text, int width) {
    return QString(std::max(0, width - terminalWidth(text)), QLatin1Char(' ')) + text;
}

} // namespace

int terminalWidth(const QString& text) {
    int width = 0;
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
            category == QChar::Other_Format)
            continue;
        width += isWide(c) ? 2 : 1;
    }
    return width;
}

QString oneField(const QString& text) {
    QString out = text;
    // Replaces one for one, so the length stays the same: CR LF becomes two spaces. ESC is a
    // control character too, so it doesn't reach the terminal from a subject.
    for (QChar& c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return out;
}

QString tableText(const std::vector<ListLine>& lines) {
    std::vector<std::array<QString, 6>> cells;
    // The titles are an ordinary first row, so a column is at least as wide as its title.
    cells.push_back({QStringLiteral("NUMBER"), QStringLiteral("UID"), QStringLiteral("SIZE"),
                     QStringLiteral("DATE"), QStringLiteral("FROM"), QStringLiteral("SUBJECT")});
    for (const ListLine& l : lines)
        cells.push_back(
            {oneField(l.number), oneField(l.uid), oneField(l.size), oneField(l.date).trimmed(),
             cutTo(oneField(l.from).trimmed(), MostFromWidth), oneField(l.subject).trimmed()});
    std::array<int, 6> widths{};
    for (const auto& row : cells)
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], terminalWidth(row[c]));
    QString out;
    for (const auto& row : cells) {
        QString line = padLeft(row[0], widths[0]) + QStringLiteral("  ") +
                       padLeft(row[1], widths[1]) + QStringLiteral("  ") +
                       padLeft(row[2], widths[2]) + QStringLiteral("  ") +
                       padRight(row[3], widths[3]) + QStringLiteral("  ") +
                       padRight(row[4], widths[4]) + QStringLiteral("  ") + row[5];
        // An empty subject would otherwise leave the padding of the sender column at the line's
        // end.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out;
}

QString tsvText(const std::vector<ListLine>& lines) {
    QString out = QStringLiteral("number\tuid\tsize\tdate\tfrom\tsubject\n");
    // The sender is not cut here, unlike in the table. An empty list still gives the header line.
    for (const ListLine& l : lines)
        out += QStringList{oneField(l.number),         oneField(l.uid),
                           oneField(l.size),           oneField(l.date).trimmed(),
                           oneField(l.from).trimmed(), oneField(l.subject).trimmed()}
                   .join(QLatin1Char('\t')) +
               QLatin1Char('\n');
    return out;
}

} // namespace cli
