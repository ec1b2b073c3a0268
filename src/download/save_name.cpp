/*
 * Cleans a message subject into a file name and joins it to a folder that lasts from one save to
 * the next. The helpers each handle one rule, and their order in fileNameForMessage matters, since
 * a later step can undo what an earlier one ensured. SaveProposal holds the only state, the
 * folder, which chosen() sets and propose() reads.
 */
#include "download/save_name.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextBoundaryFinder>

namespace {

bool isForbidden(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
        return true;
    return QStringView(u"\\/:*?\"<>|").contains(c);
}

bool isLoose(QChar c) {
    return c == u'.' || c == u' ';
}

QString trimmedEnds(const QString& text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isLoose(text[from]))
        ++from;
    while (to > from && isLoose(text[to - 1]))
        --to;
    return text.sliced(from, to - from);
}

// Windows opens a device for these names, with any extension after them.
bool isDeviceName(QStringView stem) {
    static const char* const names[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* name : names)
        if (stem.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0)
            return true;
    if (stem.size() == 4 && (stem.first(3).compare(u"COM", Qt::CaseInsensitive) == 0 ||
                             stem.first(3).compare(u"LPT", Qt::CaseInsensitive) == 0)) {
        const char16_t digit = stem[3].unicode();
        // Windows counts the superscript digits as device numbers too.
        return (digit >= '0' && digit <= '9') || digit == u'\u00b9' || digit == u'\u00b2' ||
               digit == u'\u00b3';
    }
    return false;
}

// The longest start of `text` of at most `limit` UTF-16 units that ends between two characters
// as the user sees them (no surrogate pair or accent torn from its letter).
QString cutAt(const QString& text, qsizetype limit) {
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(limit);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    // When the first visible character alone is longer than the limit, the boundary before it is 0
    // and the result is empty.
    return text.first(std::max<qsizetype>(finder.position(), 0));
}

} // namespace

QString fileNameForMessage(const QString& subject, std::int64_t number) {
    QString name = subject.simplified();
    for (QChar& c : name)
        if (isForbidden(c))
            c = u'_';
    // Trimming first keeps leading dots from using up the limit; trimming again removes a space or
    // dot the cut left at the end.
    name = trimmedEnds(cutAt(trimmedEnds(name), MaxFileNameLength));
    if (name.isEmpty())
        return QStringLiteral("message ") + QString::number(number);
    const qsizetype dot = name.indexOf(u'.');
    const qsizetype stemEnd = dot < 0 ? name.size() : dot;
    // The stem ends at the first dot: "con.txt" has stemEnd 3 and becomes "con_.txt". Coming after
    // the cut, this can make the name one unit longer than MaxFileNameLength.
    if (isDeviceName(QStringView(name).first(stemEnd).trimmed()))
        name.insert(stemEnd, u'_');
    return name;
}

QString SaveProposal::propose(const QString& subject, std::int64_t number) const {
    QString folder = folder_;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QDir(folder).filePath(fileNameForMessage(subject, number));
}

void SaveProposal::chosen(const QString& path) {
    folder_ = QFileInfo(path).absolutePath();
}
