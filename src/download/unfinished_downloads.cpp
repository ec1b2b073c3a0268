/*
 * Reads and writes the list of stopped downloads as text, checking each field strictly on the way
 * in. Reading goes from load() through parse() and recordOf() to newestPerFile(); writing goes
 * from save() through serialise() and lineOf(). No records are held in memory between calls:
 * remember() and forget() load the file, change the list and save it whole. The order of the list
 * is its age, oldest first, and the limits on count and size rely on that.
 */
#include "download/unfinished_downloads.h"

#include "io/own_folder.h"

#include "io/file_layer.h"
#include "io/regular_file.h"

#include <QFile>
#include <QList>
#include <limits>
#include <optional>
#include <unordered_set>

namespace {

// serialise() writes this header only, so the first save after reading a version 1 file turns it
// into version 2.
constexpr char Header[] = "talviren-unfinished-downloads 2";
// The version before the file's identity was noted: its records are read without one.
constexpr char HeaderWithoutIdentity[] = "talviren-unfinished-downloads 1";
// These counts go with the order of fields in lineOf() and the indexes in recordOf(); all three
// have to change together.
constexpr int FieldCountWithoutIdentity = 11;
constexpr int FieldCount = 13;
// IMAP's UIDs and UIDVALIDITY are 32-bit numbers; anything beyond is not one the server gave.
constexpr std::uint64_t MaxUid = 0xFFFFFFFFu;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The characters toPercentEncoding leaves as they are.
bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// A decimal number up to max, digits only (no sign, no spaces).
std::optional<std::uint64_t> numberAtMost(const QByteArray& field, std::uint64_t max) {
    if (field.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : field) {
        if (!isDigit(c))
            return std::nullopt;
        const auto digit = std::uint64_t(c - '0');
        // Tests for overflow before it can happen. With max 25 and value 2, digit 5 passes as (25
        // - 5) / 10 is 2, while digit 6 fails as (25 - 6) / 10 is 1. The subtraction needs max to
        // be at least 9, or it would wrap around.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The bytes of a field as written by serialise(); nothing when the field holds a byte that the
// encoding would not have left, or a broken escape.
std::optional<QByteArray> decoded(const QByteArray& field) {
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '%') {
            // An escape needs two more bytes after the "%": "%41" passes, "%4" at the end of the
            // field does not.
            if (i + 2 >= field.size() || !isHexDigit(field[i + 1]) || !isHexDigit(field[i + 2]))
                return std::nullopt;
            i += 2;
        } else if (!isUnreserved(field[i])) {
            return std::nullopt;
        }
    }
    return QByteArray::fromPercentEncoding(field);
}

std::optional<std::string> decodedText(const QByteArray& field) {
    const std::optional<QByteArray> bytes = decoded(field);
    if (!bytes)
        return std::nullopt;
    // Bytes that are not UTF-8 would come back as other text: a mailbox that never matches.
    if (QString::fromUtf8(*bytes).toUtf8() != *bytes)
        return std::nullopt;
    return bytes->toStdString();
}

// For fields that need not be UTF-8, such as a path, whose bytes are kept exactly as they were.
std::optional<std::string> decodedBytes(const QByteArray& field) {
    const std::optional<QByteArray> bytes = decoded(field);
    if (!bytes)
        return std::nullopt;
    return bytes->toStdString();
}

// An empty text is refused too, so a record always carries some size text.
bool allDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!isDigit(c))
            return false;
    }
    return true;
}

std::optional<UnfinishedDownload> recordOf(const QByteArray& line, bool withIdentity) {
    const QList<QByteArray> f = line.split('\t');
    // Checked before any index is used. The empty piece after the last line end has one field and
    // is dropped here as well.
    if (f.size() != (withIdentity ? FieldCount : FieldCountWithoutIdentity))
        return std::nullopt;
    std::optional<FileIdentity> file;
    // Both fields empty means the identity is not known, and the record is still read. With just
    // one of them empty, numberAtMost() gives nothing and the whole line is refused.
    if (withIdentity && !(f[11].isEmpty() && f[12].isEmpty())) {
        constexpr auto MaxUint64 = std::numeric_limits<std::uint64_t>::max();
        const std::optional<std::uint64_t> device = numberAtMost(f[11], MaxUint64);
        const std::optional<std::uint64_t> index = numberAtMost(f[12], MaxUint64);
        if (!device || !index)
            return std::nullopt;
        file = FileIdentity{*device, *index};
    }
    const std::optional<std::string> server = decodedText(f[0]);
    const std::optional<std::string> user = decodedBytes(f[1]);
    const std::optional<std::string> mailbox = decodedText(f[2]);
    const std::optional<std::uint64_t> uidValidity = numberAtMost(f[3], MaxUid);
    const std::optional<std::uint64_t> uid = numberAtMost(f[4], MaxUid);
    // Sizes and counts are stored signed, so the bound keeps the casts below from turning a large
    // number negative.
    constexpr auto MaxInt64 = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    const std::optional<std::uint64_t> size = numberAtMost(f[5], MaxInt64);
    const std::optional<std::string> sizeText = decodedBytes(f[6]);
    const std::optional<std::string> path = decodedBytes(f[7]);
    const std::optional<std::uint64_t> bytesOnDisk = numberAtMost(f[8], MaxInt64);
    const std::optional<std::uint64_t> blockSize =
        numberAtMost(f[9], std::uint64_t(std::numeric_limits<std::int32_t>::max()));
    const std::optional<std::uint64_t> messageNumber = numberAtMost(f[10], MaxInt64);
    if (!server || !user || !mailbox || !uidValidity || !uid || !size || !sizeText || !path ||
        !bytesOnDisk || !blockSize || !messageNumber)
        return std::nullopt;
    UnfinishedDownload record;
    record.valid = true;
    record.server = *server;
    record.user = *user;
    record.mailbox = *mailbox;
    record.uidValidity = *uidValidity;
    record.uid = *uid;
    record.size = std::int64_t(*size);
    record.sizeText = *sizeText;
    record.path = *path;
    record.bytesOnDisk = std::int64_t(*bytesOnDisk);
    record.blockSize = std::int32_t(*blockSize);
    record.messageNumber = std::int64_t(*messageNumber);
    record.file = file;
    // Each field can be well formed and the record still make no sense, such as more bytes on disk
    // than the message has.
    if (!UnfinishedDownloads::isWhole(record))
        return std::nullopt;
    return record;
}

QByteArray encodedBytes(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toPercentEncoding();
}

// Percent-encoding leaves no tab or line end in a text field, so the separators written here are
// the only ones in the line.
QByteArray lineOf(const UnfinishedDownload& r) {
    const QList<QByteArray> fields = {encodedBytes(r.server),
                                      encodedBytes(r.user),
                                      encodedBytes(r.mailbox),
                                      QByteArray::number(r.uidValidity),
                                      QByteArray::number(r.uid),
                                      QByteArray::number(r.size),
                                      encodedBytes(r.sizeText),
                                      encodedBytes(r.path),
                                      QByteArray::number(r.bytesOnDisk),
                                      QByteArray::number(r.blockSize),
                                      QByteArray::number(r.messageNumber),
                                      r.file ? QByteArray::number(r.file->device) : QByteArray(),
                                      r.file ? QByteArray::number(r.file->index) : QByteArray()};
    return fields.join('\t') + '\n';
}

// The records with a later one for the same file taking the place of an earlier one, and no more
// than the newest MaxRecords.
std::vector<UnfinishedDownload> newestPerFile(std::vector<UnfinishedDownload> records) {
    std::unordered_set<std::string> seen;
    std::vector<UnfinishedDownload> kept;
    // Walks from the newest back, so the first record met for a path is the one to keep. Paths a,
    // b, a give the later a and then b; the return below turns them round to b, a, oldest first
    // again.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (kept.size() == UnfinishedDownloads::MaxRecords)
            break;
        // The path is copied into the set before the record is moved from.
        if (seen.insert(it->path).second)
            kept.push_back(std::move(*it));
    }
    return {std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend())};
}

QString shown(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace

// Only a reference to the file layer is kept, so it has to outlive this object.
UnfinishedDownloads::UnfinishedDownloads(QString filePath, FileLayer& files)
    : filePath_(std::move(filePath)), files_(files) {}

// remember() checks this before writing and recordOf() after reading, so both sides hold to one
// rule. A UID of 0 is refused, as it could not find the message again, while a uidValidity or
// messageNumber of 0 passes. bytesOnDisk may equal size.
bool UnfinishedDownloads::isWhole(const UnfinishedDownload& r) {
    return r.valid && !r.server.empty() && !r.path.empty() && r.uid != 0 && r.uid <= MaxUid &&
           r.uidValidity <= MaxUid && r.size > 0 && allDigits(r.sizeText) && r.bytesOnDisk >= 0 &&
           r.bytesOnDisk <= r.size && r.blockSize > 0 && r.messageNumber >= 0;
}

QByteArray UnfinishedDownloads::serialise(const std::vector<UnfinishedDownload>& records) {
    QByteArray text = QByteArray(Header) + '\n';
    for (const UnfinishedDownload& record : records)
        text += lineOf(record);
    return text;
}

std::vector<UnfinishedDownload> UnfinishedDownloads::parse(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines) {
        // Accepts a file whose line ends became CR LF. No field loses anything by it, since a
        // carriage return inside a text is written as an escape.
        if (line.endsWith('\r'))
            line.chop(1);
    }
    if (lines.isEmpty() || (lines.first() != Header && lines.first() != HeaderWithoutIdentity))
        return {};
    const bool withIdentity = lines.first() == Header;
    std::vector<UnfinishedDownload> records;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (std::optional<UnfinishedDownload> record = recordOf(lines[i], withIdentity))
            records.push_back(std::move(*record));
    }
    return newestPerFile(std::move(records));
}

// True with no records means the list may be written afresh; false means that a file is there
// whose content is unknown, and callers must not replace it.
bool UnfinishedDownloads::load(std::vector<UnfinishedDownload>* records, QString* error) const {
    records->clear();
    // Without a file path there is nothing to read, which is no error here; save() is where it
    // becomes one.
    if (filePath_.isEmpty())
        return true;
    const RegularFileRead read = readRegularFileUpTo(filePath_, MaxFileBytes);
    switch (read.outcome) {
    case RegularFileRead::Outcome::Read:
        *records = parse(QByteArray::fromStdString(read.bytes));
        return true;
    case RegularFileRead::Outcome::Missing:
    // A file over the limit counts as empty, so the next remember() replaces it.
    case RegularFileRead::Outcome::TooLarge:
        return true;
    case RegularFileRead::Outcome::Failed:
        break;
    }
    *error = read.error;
    return false;
}

// A failed read looks the same as an empty list here. Code that goes on to write uses load()
// instead, to tell the two apart.
std::vector<UnfinishedDownload> UnfinishedDownloads::all() const {
    std::vector<UnfinishedDownload> records;
    QString ignored;
    load(&records, &ignored);
    return records;
}

std::vector<UnfinishedDownload> UnfinishedDownloads::of(const std::string& server,
                                                        const std::string& user,
                                                        const std::string& mailbox) const {
    std::vector<UnfinishedDownload> found;
    for (UnfinishedDownload& record : all()) {
        // Compared byte for byte, so a name that differs only in case does not match.
        if (record.server == server && record.user == user && record.mailbox == mailbox)
            found.push_back(std::move(record));
    }
    return found;
}

bool UnfinishedDownloads::remember(const UnfinishedDownload& record, QString* error) {
    if (!isWhole(record)) {
        *error = QStringLiteral("Cannot remember the download into \"%1\": its details are "
                                "incomplete")
                     .arg(shown(record.path));
        return false;
    }
    std::vector<UnfinishedDownload> records;
    // Saving after a failed read would replace the stored downloads with this single one.
    if (!load(&records, error))
        return false;
    // Erasing before the push moves a download that is already listed to the end, where it counts
    // as the newest and is the last to be dropped.
    std::erase_if(records, [&](const UnfinishedDownload& r) { return r.path == record.path; });
    records.push_back(record);
    if (records.size() > MaxRecords)
        records.erase(records.begin(), records.end() - std::ptrdiff_t(MaxRecords));
    // The file stays within what a read takes in: the oldest records give way first.
    std::int64_t total = std::int64_t(qstrlen(Header)) + 1;
    // Adds up the real encoded lines, since an escape takes three bytes for one and the length of
    // the fields would fall short.
    for (const UnfinishedDownload& r : records)
        total += lineOf(r).size();
    std::size_t dropped = 0;
    // Stops before the last record, which is the new one, so making room never drops the download
    // being remembered.
    while (total > MaxFileBytes && dropped + 1 < records.size())
        total -= lineOf(records[dropped++]).size();
    // Only the new record is left by now and it does not fit by itself. Returning before the save
    // leaves the stored list as it was, with the older records still in it.
    if (total > MaxFileBytes) {
        *error = QStringLiteral("Cannot remember the download into \"%1\": its details are too "
                                "long")
                     .arg(shown(record.path));
        return false;
    }
    records.erase(records.begin(), records.begin() + std::ptrdiff_t(dropped));
    return save(records, error);
}

bool UnfinishedDownloads::forget(const std::string& path, QString* error) {
    std::vector<UnfinishedDownload> records;
    if (!load(&records, error))
        return false;
    // Nothing matched, so the file already says what is wanted and is not written again.
    if (std::erase_if(records, [&](const UnfinishedDownload& r) { return r.path == path; }) == 0)
        return true;
    return save(records, error);
}

bool UnfinishedDownloads::save(const std::vector<UnfinishedDownload>& records, QString* error) {
    if (filePath_.isEmpty()) {
        *error = QStringLiteral("No folder to save \"%1\" in").arg(fileName());
        return false;
    }
    // The folder has to be there before the file layer can put a file in it.
    if (!makeOwnFolderFor(filePath_, error))
        return false;
    const QByteArray text = serialise(records);
    std::string reason;
    // The view points into text, which therefore has to live until the call returns.
    if (!files_.replaceWhole(QFile::encodeName(filePath_).toStdString(),
                             std::string_view(text.constData(), std::size_t(text.size())),
                             &reason)) {
        *error = QString::fromLocal8Bit(reason.c_str());
        return false;
    }
    return true;
}
