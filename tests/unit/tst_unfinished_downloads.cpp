// The list of unfinished downloads kept between runs: its text read line by line (a bad line
// costs only itself), any bytes of a path or a mailbox carried through, and saves that replace
// the file whole, leave it as it was when they fail and never hang on something that is not a
// file.
#include "app/user_config_dir.h"
#include "download/unfinished_downloads.h"
#include "folder_entries.h"
#include "io/file_layer.h"

#include "bytes.h"
#include "faulty_file_layer.h"
#include "refusing_file_layer.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using Records = std::vector<UnfinishedDownload>;
// QTest::addColumn() and QFETCH carry row values in a QVariant, which needs both types declared as
// metatypes. The macro specialises a template of Qt's global namespace, so it can't move into the
// unnamed namespace below.
Q_DECLARE_METATYPE(Records)
Q_DECLARE_METATYPE(UnfinishedDownload)

namespace {

// The first line of a list decides how the rest is read: 13 fields a line under 2, 11 under 1, and
// no records at all under any other heading.
const QByteArray Header = "talviren-unfinished-downloads 2\n";
// The version before the file's identity was noted.
const QByteArray HeaderWithoutIdentity = "talviren-unfinished-downloads 1\n";

// A record with nothing wrong in it, from which the rows depart one detail at a time, so that a
// failure points at that detail. sampleLine() spells out the same values by hand, so the two have
// to be changed together.
UnfinishedDownload sample() {
    UnfinishedDownload r;
    r.valid = true;
    r.server = "mail.example.org:993";
    r.user = "ivan";
    r.mailbox = "INBOX";
    r.uidValidity = 1700000000;
    r.uid = 42;
    r.size = 1000000;
    // Kept as text beside the number because the digits themselves must survive: the row with
    // "0001" and size 1 expects its zeros back.
    r.sizeText = "1000000";
    r.path = "/tmp/msg.eml";
    r.bytesOnDisk = 20000;
    r.blockSize = 20000;
    r.messageNumber = 7;
    // Device and index of the file, the last two fields of a line. They are there together or not
    // at all.
    r.file = FileIdentity{2049, 131};
    return r;
}

// The path is what tells records apart. Different paths make different records, while the same
// path with another bytesOnDisk makes a later state of the same one.
UnfinishedDownload withPath(std::string path, std::int64_t bytesOnDisk = 20000) {
    UnfinishedDownload r = sample();
    r.path = std::move(path);
    r.bytesOnDisk = bytesOnDisk;
    return r;
}

// The sample's line as serialise() writes it, with one field put in place of its own.
QByteArray sampleLine(int field = -1, const QByteArray& value = {}) {
    // Fields 0 to 12 in file order, already escaped. A value passed in goes into the line as it
    // stands, so a row can plant a broken escape or a raw byte that serialise() would not write.
    QList<QByteArray> fields = {
        "mail.example.org%3A993", "ivan",  "INBOX", "1700000000", "42",   "1000000", "1000000",
        "%2Ftmp%2Fmsg.eml",       "20000", "20000", "7",          "2049", "131"};
    if (field >= 0)
        fields[field] = value;
    return fields.join('\t') + '\n';
}

// The sample's line as the version before the file's identity wrote it.
QByteArray lineWithoutIdentity() {
    QList<QByteArray> fields = sampleLine().chopped(1).split('\t');
    // Fields 0 to 10 stay, so the line ends with the message number 7 and the identity's two
    // fields go.
    return fields.mid(0, 11).join('\t') + '\n';
}

UnfinishedDownload withoutIdentity(UnfinishedDownload r) {
    r.file.reset();
    return r;
}

// A second good line, so that a row shows the bad line costs only itself.
QByteArray otherLine() {
    // The path must differ from the sample's, or the two lines would count as one file and the
    // later would push out the earlier.
    return sampleLine(7, "%2Ftmp%2Fother.eml");
}

QString describe(const Records& records) {
    return QString::fromLatin1(UnfinishedDownloads::serialise(records));
}

// A folder of one test, with the list's place in a folder not made yet.
struct Place {
    // Members are initialised in the order they are declared, and each path here is built from the
    // one before, so the order must stay. The folder on disk goes with root when the Place does.
    QTemporaryDir root;
    QString folder = root.filePath(QStringLiteral("config/talviren-imap-downloader"));
    QString file = folder + QLatin1Char('/') + UnfinishedDownloads::fileName();
};

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data fills the rows
// for its namesake. The parse and round-trip tests work on text in memory; those that save use a
// Place of their own, so no list passes from one to the next.
class TestUnfinishedDownloads : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void roundTrip_data();
    void roundTrip();
    void parseKeepsTheNewestThousand();
    void rememberReplaceForget();
    void forgetOfNothingWritesNothing();
    void incompleteRecordIsRefused();
    void otherVersionIsWrittenAfresh();
    void fileOverTheLimitHoldsNothing();
    void rememberKeepsTheFileWithinTheLimit();
    void theThousandAndFirstDropsTheOldest();
    void failedSaveLeavesTheFile_data();
    void failedSaveLeavesTheFile();
    void fifoIsRefusedWithoutHanging();
    void pathBesideTheTrustStore();
};

void TestUnfinishedDownloads::parse_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Records>("expected");
    const UnfinishedDownload one = sample();
    const UnfinishedDownload other = withPath("/tmp/other.eml");

    QTest::newRow("one record") << Header + sampleLine() << Records{one};
    QTest::newRow("two records") << Header + sampleLine() + otherLine() << Records{one, other};
    QTest::newRow("header only") << Header << Records{};
    QTest::newRow("empty file") << QByteArray() << Records{};
    // replace() changes a byte array in place, hence the copies. The heading gets CR LF too, so it
    // has to be recognised with either line end.
    QTest::newRow("CRLF line ends")
        << QByteArray(Header).replace("\n", "\r\n") + QByteArray(sampleLine()).replace("\n", "\r\n")
        << Records{one};
    QTest::newRow("no line end at the end") << Header + sampleLine().chopped(1) << Records{one};
    QTest::newRow("blank lines passed over")
        << Header + "\n" + sampleLine() + "\r\n\n" + otherLine() << Records{one, other};
    QTest::newRow("other version")
        << "talviren-unfinished-downloads 3\n" + sampleLine() << Records{};
    // Records of the version before the identity was noted are read, without one.
    QTest::newRow("older version: no identity")
        << HeaderWithoutIdentity + lineWithoutIdentity() << Records{withoutIdentity(one)};
    // The number of fields must match the heading exactly: a good 13-field line is a bad one under
    // heading 1, just as an 11-field line is under heading 2.
    QTest::newRow("older version: a line of the newer one passed over")
        << HeaderWithoutIdentity + sampleLine() + lineWithoutIdentity()
        << Records{withoutIdentity(one)};
    // sampleLine() changes one field only, so the index is emptied by the replace. Both fields
    // empty mean an unknown identity; one of them empty makes the line bad, as the rows further
    // down show.
    QTest::newRow("identity not known")
        << Header + sampleLine(11, "").replace("\t131\n", "\t\n") << Records{withoutIdentity(one)};
    // 18446744073709551615 is 2^64 - 1, the last value that fits; the bad rows below try one more.
    QTest::newRow("largest identity")
        << Header + sampleLine(11, "18446744073709551615").replace("\t131\n", "\t1\n") << [&] {
               UnfinishedDownload r = one;
               r.file = FileIdentity{std::numeric_limits<std::uint64_t>::max(), 1};
               return Records{r};
           }();
    // The first line is taken for the heading whatever it holds, so without one even good record
    // lines count for nothing.
    QTest::newRow("header missing") << sampleLine() + otherLine() << Records{};
    QTest::newRow("header with a space more")
        << "talviren-unfinished-downloads 2 \n" + sampleLine() << Records{};
    // The later record wins and also takes the later place: lines msg, other, msg give other
    // first, then msg with 30000 bytes.
    QTest::newRow("same file twice: the later one")
        << Header + sampleLine() + otherLine() + sampleLine(8, "30000")
        << Records{other, withPath("/tmp/msg.eml", 30000)};

    // Every kind of line that can't be read, each between two good ones.
    const struct {
        const char* name;
        // Each line brings its own line feed. Without it the text would run on into otherLine()
        // and spoil that record as well.
        QByteArray line;
    } bad[] = {
        {"a field short", sampleLine().left(sampleLine().lastIndexOf('\t')) + "\n"},
        {"identity missing", lineWithoutIdentity()},
        {"device of the identity only", sampleLine(12, "")},
        {"index of the identity only", sampleLine(11, "")},
        {"identity not a number", sampleLine(11, "20x9")},
        {"identity beyond 64 bits", sampleLine(12, "18446744073709551616")},
        {"a field more", sampleLine().chopped(1) + "\t1\n"},
        {"spaces for tabs", QByteArray(sampleLine()).replace('\t', ' ')},
        {"negative size", sampleLine(5, "-1000000")},
        {"plus sign", sampleLine(5, "+1000000")},
        {"space before a number", sampleLine(4, " 42")},
        {"letter in a number", sampleLine(8, "2000O")},
        {"empty number", sampleLine(9, "")},
        {"size overflows", sampleLine(5, "9223372036854775808")},
        {"size far too long", sampleLine(5, "123456789012345678901234567890")},
        {"uid beyond 32 bits", sampleLine(4, "4294967296")},
        {"uidvalidity beyond 32 bits", sampleLine(3, "4294967296")},
        {"block size beyond 32 bits", sampleLine(9, "2147483648")},
        {"negative message number", sampleLine(10, "-7")},
        {"uid 0", sampleLine(4, "0")},
        {"size 0", sampleLine(5, "0")},
        {"bytes on disk beyond size", sampleLine(8, "1000001")},
        {"block size 0", sampleLine(9, "0")},
        {"empty path", sampleLine(7, "")},
        {"empty server", sampleLine(0, "")},
        {"size text not digits", sampleLine(6, "1%20000%20000")},
        {"size text empty", sampleLine(6, "")},
        {"broken escape", sampleLine(7, "%2Ftmp%G1")},
        {"escape cut at the end", sampleLine(7, "%2Ftmp%2")},
        {"raw space in a path", sampleLine(7, "%2Ftmp%2Fa b")},
        {"raw byte 0xFF", sampleLine(7, "%2Ftmp%2F\xFF")},
        {"mailbox not UTF-8", sampleLine(2, "%FF%FE")},
    };
    // Several numbers lie just past their bound: 9223372036854775808 is 2^63, 4294967296 is 2^32,
    // 2147483648 is 2^31, and 1000001 bytes on disk is one more than the size. The first good line
    // gets the path /first so that it isn't merged with the bad line or the last one.
    for (const auto& row : bad) {
        QTest::newRow(row.name) << Header + sampleLine(7, "%2Ffirst") + row.line + otherLine()
                                << Records{withPath("/first"), other};
    }
}

void TestUnfinishedDownloads::parse() {
    QFETCH(QByteArray, text);
    QFETCH(Records, expected);
    const Records got = UnfinishedDownloads::parse(text);
    QVERIFY2(got == expected, qPrintable(describe(got)));
}

void TestUnfinishedDownloads::roundTrip_data() {
    QTest::addColumn<UnfinishedDownload>("record");
    UnfinishedDownload r = sample();
    QTest::newRow("plain") << r;

    // Each row starts from a fresh sample, so that a change made for one row doesn't leak into the
    // next.
    r = sample();
    // The path holds text that looks like an escape. Unless the percent sign is itself escaped,
    // %41 would come back as the letter A.
    r.path = "/tmp/a\tb\nc\r\n%41%%.eml\xFF\xFE";
    QTest::newRow("tab, line ends, percent and 0xFF in the path") << r;

    r = sample();
    r.mailbox = "Входящие/Отчёты\t2024\n";
    // These bytes are not valid UTF-8 and must still come back unchanged. The mailbox is stricter:
    // a line whose mailbox is not UTF-8 is refused.
    r.user = "\xC8\xE2\xE0\xED"; // "Иван" in Windows-1251
    QTest::newRow("Cyrillic mailbox and user") << r;

    r = sample();
    // User and mailbox may be empty, unlike the server and the path, whose empty rows are among
    // the bad lines.
    r.user.clear();
    r.mailbox.clear();
    QTest::newRow("empty user and mailbox") << r;

    r = sample();
    // The length is given because a plain C string would end at the zero byte: 9 characters, the
    // zero and 4 more make 14.
    r.path = std::string("/tmp/zero\0byte", 14);
    QTest::newRow("zero byte in the path") << r;

    r = sample();
    // The top of each range: 2^32 - 1 for the two unsigned numbers, 2^63 - 1 for sizes and the
    // message number, 2^31 - 1 for the block. Bytes on disk may equal the size, though not exceed
    // it.
    r.uid = 4294967295u;
    r.uidValidity = 4294967295u;
    r.size = std::numeric_limits<std::int64_t>::max();
    r.sizeText = "9223372036854775807";
    r.bytesOnDisk = r.size;
    r.blockSize = std::numeric_limits<std::int32_t>::max();
    r.messageNumber = std::numeric_limits<std::int64_t>::max();
    QTest::newRow("largest numbers") << r;

    r = sample();
    r.file.reset();
    QTest::newRow("identity not known") << r;

    r = sample();
    // Zero is allowed in these three fields, while uid, size and block size must be at least 1.
    r.uidValidity = 0;
    r.bytesOnDisk = 0;
    r.messageNumber = 0;
    r.size = 1;
    r.sizeText = "0001";
    QTest::newRow("smallest numbers") << r;
}

void TestUnfinishedDownloads::roundTrip() {
    QFETCH(UnfinishedDownload, record);
    const QByteArray text = UnfinishedDownloads::serialise({record});
    // One header line and one record line: nothing in the record broke its line or its fields.
    QCOMPARE(text.count('\n'), 2);
    // Thirteen fields have twelve tabs between them and the heading has none. An unknown identity
    // doesn't lower the count, since its two fields are written empty.
    QCOMPARE(text.count('\t'), 12);
    // isWhole() and parse() have to agree: a record that passes the one must come back from the
    // other.
    QVERIFY(UnfinishedDownloads::isWhole(record));
    const Records got = UnfinishedDownloads::parse(text);
    QVERIFY2(got == Records{record}, qPrintable(describe(got)));
}

void TestUnfinishedDownloads::parseKeepsTheNewestThousand() {
    Records records;
    for (int i = 0; i < 1001; ++i)
        records.push_back(withPath("/tmp/" + std::to_string(i)));
    // Of /tmp/0 to /tmp/1000 one is too many, and it is the first, the oldest, that goes.
    const Records got = UnfinishedDownloads::parse(UnfinishedDownloads::serialise(records));
    QCOMPARE(got.size(), std::size_t(1000));
    QCOMPARE(bytesOf(got.front().path), QByteArray("/tmp/1"));
    QCOMPARE(bytesOf(got.back().path), QByteArray("/tmp/1000"));
}

void TestUnfinishedDownloads::rememberReplaceForget() {
    Place p;
    UnfinishedDownloads store(p.file, FileLayer::system());
    // Neither the file nor its folder exists yet, and that reads as an empty list.
    QVERIFY(store.all().empty());

    const UnfinishedDownload a = withPath("/tmp/a");
    const UnfinishedDownload b = withPath("/tmp/b");
    // c, d and e each differ from a in one thing besides the path: mailbox, user, server. A lookup
    // by of() that ignored any of the three would return one of them along with a and b.
    UnfinishedDownload c = withPath("/tmp/c");
    c.mailbox = "Входящие";
    UnfinishedDownload d = withPath("/tmp/d");
    d.user = "olga";
    UnfinishedDownload e = withPath("/tmp/e");
    e.server = "mail.example.org:143";
    QString error;
    for (const UnfinishedDownload& r : {a, b, c, d, e})
        QVERIFY2(store.remember(r, &error), qPrintable(error));
    QVERIFY(store.all() == (Records{a, b, c, d, e}));
    QVERIFY(store.of(a.server, a.user, a.mailbox) == (Records{a, b}));
    QVERIFY(store.of(c.server, c.user, c.mailbox) == Records{c});
    QVERIFY(store.of(a.server, a.user, "Sent").empty());

    // The folder made for the list and the list itself are the user's alone.
    QCOMPARE(modeOf(p.folder), mode_t(0700));
    QCOMPARE(modeOf(p.file), mode_t(0600));
    // Nothing else in the folder means that a save cleans up any file it wrote on the way.
    QCOMPARE(namesBesides(p.folder, UnfinishedDownloads::fileName()), QStringList());

    // The same file again: its record replaced, and now the newest.
    const UnfinishedDownload aLater = withPath("/tmp/a", 60000);
    QVERIFY2(store.remember(aLater, &error), qPrintable(error));
    QVERIFY(store.of(a.server, a.user, a.mailbox) == (Records{b, aLater}));

    // The path alone is enough to forget a record; no server, user or mailbox is asked for.
    QVERIFY2(store.forget("/tmp/b", &error), qPrintable(error));
    QVERIFY(store.all() == (Records{c, d, e, aLater}));
    for (const char* path : {"/tmp/a", "/tmp/c", "/tmp/d", "/tmp/e"})
        QVERIFY2(store.forget(path, &error), qPrintable(error));
    QVERIFY(store.all().empty());
    // Forgetting the last record leaves a file with just the heading, not an absent one.
    QCOMPARE(contentsOf(p.file), Header);
    QCOMPARE(modeOf(p.file), mode_t(0600));
    QCOMPARE(namesBesides(p.folder, UnfinishedDownloads::fileName()), QStringList());
}

void TestUnfinishedDownloads::forgetOfNothingWritesNothing() {
    Place p;
    QString error;
    QVERIFY(UnfinishedDownloads(p.file, FileLayer::system()).remember(sample(), &error));
    const QByteArray before = fileBytes(p.file);
    // A layer that can't write a byte: any write would fail the forget.
    FaultyFileLayer full(0);
    // A second store over the same file sees what the first one saved, because the list lives on
    // disk and not in the object.
    UnfinishedDownloads store(p.file, full);
    QVERIFY2(store.forget("/tmp/not-there", &error), qPrintable(error));
    QCOMPARE(fileBytes(p.file), before);
    // No file at all: nothing to forget either, and no folder made for it.
    Place empty;
    QVERIFY2(UnfinishedDownloads(empty.file, full).forget("/tmp/msg.eml", &error),
             qPrintable(error));
    QVERIFY(!QFileInfo::exists(empty.folder));
}

void TestUnfinishedDownloads::incompleteRecordIsRefused() {
    Place p;
    UnfinishedDownloads store(p.file, FileLayer::system());
    UnfinishedDownload r = sample();
    r.uid = 0;
    QString error;
    QVERIFY(!store.remember(r, &error));
    QCOMPARE(error, QStringLiteral("Cannot remember the download into \"/tmp/msg.eml\": its "
                                   "details are incomplete"));
    // The refusal comes before anything is written, so no list appears.
    QVERIFY(!QFileInfo::exists(p.file));
}

void TestUnfinishedDownloads::otherVersionIsWrittenAfresh() {
    Place p;
    QDir().mkpath(p.folder);
    // The record line is a good one, so it is the heading alone that makes the list read as empty.
    writeBytes(p.file, "talviren-unfinished-downloads 3\n" + sampleLine());
    UnfinishedDownloads store(p.file, FileLayer::system());
    QVERIFY(store.all().empty());
    QString error;
    const UnfinishedDownload r = withPath("/tmp/new");
    QVERIFY2(store.remember(r, &error), qPrintable(error));
    // The whole file is compared: neither the unknown heading nor the line under it may survive
    // the save.
    QCOMPARE(contentsOf(p.file), UnfinishedDownloads::serialise({r}));
}

void TestUnfinishedDownloads::fileOverTheLimitHoldsNothing() {
    Place p;
    QDir().mkpath(p.folder);
    const QByteArray good = Header + sampleLine();
    // Exactly at the limit it is read; one byte more and it is something else.
    const QByteArray padding(UnfinishedDownloads::MaxFileBytes - good.size() - 1, 'x');
    // The heading and record, MaxFileBytes - good.size() - 1 letters and one line feed come to
    // exactly MaxFileBytes. The letters form a single bad line, which is passed over and leaves
    // the sample readable.
    writeBytes(p.file, good + padding + '\n');
    UnfinishedDownloads store(p.file, FileLayer::system());
    QVERIFY(store.all() == Records{sample()});
    writeBytes(p.file, good + padding + "x\n");
    QVERIFY(store.all().empty());
    QString error;
    const UnfinishedDownload r = withPath("/tmp/new");
    // A file too large to be read doesn't block saving: it is replaced by a list with the new
    // record alone.
    QVERIFY2(store.remember(r, &error), qPrintable(error));
    QVERIFY(store.all() == Records{r});
}

void TestUnfinishedDownloads::rememberKeepsTheFileWithinTheLimit() {
    Place p;
    QDir().mkpath(p.folder);
    // Records of long paths that fill the file nearly to its limit.
    Records records;
    // The heading is counted once. serialise() repeats it for every record measured in the loop,
    // so it is taken off each time.
    qsizetype size = Header.size();
    // A line here is about 2100 bytes, so the last one added from below this mark still ends under
    // the limit. The number at the end of each path keeps the records from being merged as one
    // file.
    while (size < UnfinishedDownloads::MaxFileBytes - 3000) {
        records.push_back(withPath("/" + std::string(2000, 'a') + std::to_string(records.size())));
        size += UnfinishedDownloads::serialise({records.back()}).size() - Header.size();
    }
    writeBytes(p.file, UnfinishedDownloads::serialise(records));
    UnfinishedDownloads store(p.file, FileLayer::system());
    QCOMPARE(store.all().size(), records.size());

    // Its line takes over 4000 bytes and at most 3000 are free, so at least one older record has
    // to go.
    const UnfinishedDownload last = withPath("/" + std::string(4000, 'b'));
    QString error;
    QVERIFY2(store.remember(last, &error), qPrintable(error));
    QVERIFY(QFileInfo(p.file).size() <= UnfinishedDownloads::MaxFileBytes);
    const Records got = store.all();
    QVERIFY(got.size() < records.size() + 1);
    QVERIFY(got.back() == last);
    // The oldest gave way: what is left is the newest of the old ones, in order.
    const Records newestOld(records.end() - std::ptrdiff_t(got.size() - 1), records.end());
    // With 10 old records and 9 read back, the 8 before the new one must be the last 8 of the old.
    // A gap or a changed order fails here.
    QVERIFY(Records(got.begin(), got.end() - 1) == newestOld);
}

void TestUnfinishedDownloads::theThousandAndFirstDropsTheOldest() {
    Place p;
    QDir().mkpath(p.folder);
    Records records;
    for (int i = 0; i < 1000; ++i)
        records.push_back(withPath("/tmp/" + std::to_string(i)));
    // Written in one go, since each remember() would save the whole list again, a thousand times
    // over.
    writeBytes(p.file, UnfinishedDownloads::serialise(records));
    UnfinishedDownloads store(p.file, FileLayer::system());
    QCOMPARE(store.all().size(), std::size_t(1000));

    QString error;
    QVERIFY2(store.remember(withPath("/tmp/new"), &error), qPrintable(error));
    Records got = store.all();
    QCOMPARE(got.size(), std::size_t(1000));
    QCOMPARE(bytesOf(got.front().path), QByteArray("/tmp/1"));
    QCOMPARE(bytesOf(got.back().path), QByteArray("/tmp/new"));

    // Remembering one already there again drops nothing.
    QVERIFY2(store.remember(withPath("/tmp/500", 40000), &error), qPrintable(error));
    got = store.all();
    // The old record of the same path has to go before the count is taken. Otherwise there would
    // be 1001 for a moment and /tmp/1 would be dropped for nothing.
    QCOMPARE(got.size(), std::size_t(1000));
    QCOMPARE(bytesOf(got.front().path), QByteArray("/tmp/1"));
    QVERIFY(got.back() == withPath("/tmp/500", 40000));
}

void TestUnfinishedDownloads::failedSaveLeavesTheFile_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("forgetting");
    QTest::addColumn<QString>("reason");
    // The reason is the system's own text for the error, taken from strerror() so that the row
    // holds in any locale.
    QTest::newRow("disk full on remember")
        << "full" << false << QString::fromLocal8Bit(strerror(ENOSPC));
    QTest::newRow("disk full on forget")
        << "full" << true << QString::fromLocal8Bit(strerror(ENOSPC));
    QTest::newRow("rename fails") << "rename" << false << QString::fromLocal8Bit(strerror(EIO));
    QTest::newRow("folder refused")
        << "folder" << false << QString::fromLocal8Bit(strerror(EACCES));
}

void TestUnfinishedDownloads::failedSaveLeavesTheFile() {
    QFETCH(QString, failure);
    QFETCH(bool, forgetting);
    QFETCH(QString, reason);
    Place p;
    QString error;
    UnfinishedDownloads before(p.file, FileLayer::system());
    QVERIFY2(before.remember(withPath("/tmp/a"), &error), qPrintable(error));
    QVERIFY2(before.remember(withPath("/tmp/b"), &error), qPrintable(error));
    const QByteArray bytes = fileBytes(p.file);

    // Ten bytes are fewer than the 32 of the heading, so the write breaks off partway.
    FaultyFileLayer full(10);
    // A megabyte is ample for this list, so the writing succeeds and the failure comes only when
    // the new file is to take the old one's place.
    FaultyFileLayer failingRename(1 << 20);
    failingRename.setFailReplace(true);
    FolderRefusingFileLayer refusing(p.folder);
    // The refused folder is the default, so its row needs no branch below.
    FileLayer* layer = &refusing;
    if (failure == QLatin1String("full"))
        layer = &full;
    else if (failure == QLatin1String("rename"))
        layer = &failingRename;
    UnfinishedDownloads store(p.file, *layer);
    // Cleared so that the text checked below can only come from the save that fails.
    error.clear();
    const bool saved =
        forgetting ? store.forget("/tmp/a", &error) : store.remember(withPath("/tmp/c"), &error);
    QVERIFY(!saved);
    QVERIFY2(error.contains(reason), qPrintable(error));
    // The old list must stand byte for byte, and the next check wants no half-written file left
    // beside it.
    QCOMPARE(fileBytes(p.file), bytes);
    QCOMPARE(namesBesides(p.folder, UnfinishedDownloads::fileName()), QStringList());
}

void TestUnfinishedDownloads::fifoIsRefusedWithoutHanging() {
    Place p;
    QDir().mkpath(p.folder);
    QCOMPARE(::mkfifo(QFile::encodeName(p.file).constData(), 0600), 0);
    UnfinishedDownloads store(p.file, FileLayer::system());
    // An open that waited for a writer would end the test here instead of hanging it.
    ::alarm(20);
    // Reading has no way to report an error here, so a pipe gives an empty list; remember() and
    // forget() are the ones to say why they refuse.
    const bool none = store.all().empty() && store.of(sample().server, "ivan", "INBOX").empty();
    QString error;
    const bool remembered = store.remember(sample(), &error);
    QString forgetError;
    const bool forgot = store.forget("/tmp/msg.eml", &forgetError);
    ::alarm(0);
    // The results are checked only after the alarm is off. A failed QVERIFY returns at once, and
    // an alarm still running would then end the program during a later test.
    QVERIFY(none);
    // Whatever stands at the list's place is not the program's: it is left there, with a word.
    QVERIFY(!remembered);
    QVERIFY(!forgot);
    const QString expected =
        QStringLiteral(
            "Cannot open file \"%1\": it is not a regular file (a pipe or a device, say)")
            .arg(p.file);
    QCOMPARE(error, expected);
    QCOMPARE(forgetError, expected);
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(p.file).constData(), &st), 0);
    // Still a pipe: a save that renamed a new file over this name would have left a regular file
    // here.
    QVERIFY(S_ISFIFO(st.st_mode));
}

void TestUnfinishedDownloads::pathBesideTheTrustStore() {
    QTemporaryDir home;
    // Set before the paths are asked for, so that the list is looked for under the temporary
    // folder and not in the user's own settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    QCOMPARE(unfinishedDownloadsPath(),
             home.path() + QStringLiteral("/talviren-imap-downloader/unfinished-downloads"));
    QCOMPARE(QFileInfo(unfinishedDownloadsPath()).path(), QFileInfo(trustStorePath()).path());
    qunsetenv("XDG_CONFIG_HOME");
}

// The guiless main makes a QCoreApplication only, so the tests run without a display.
QTEST_GUILESS_MAIN(TestUnfinishedDownloads)
#include "tst_unfinished_downloads.moc"
