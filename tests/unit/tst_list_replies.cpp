// The message list's cells from the two replies: digit runs, header field values, the size rows
// and the header cells, with replies shaped like Dovecot 2.3's. Every value must land on the row of
// its own message number, since that position is what a download fetches.
#include "bytes.h"
#include "imap/list_replies.h"
#include "text/cp1251.h"

#include <QtTest>

#include <random>
#include <string>

// Lets QVariant carry the enum, which addColumn and QFETCH need for the `refusal` columns. The
// macro specializes a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(imap::ListRefusal)

namespace {

// The item name a server echoes for the list's header request. It is also the default `section` of
// headerFetch(), so it has to be declared before it.
const QByteArray Fields = "BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)]";

// One untagged FETCH response carrying a header block as a literal, with optional items before
// and after it.
QByteArray headerFetch(int sequence, const QByteArray& block, const QByteArray& before = {},
                       const QByteArray& after = {}, const QByteArray& section = Fields) {
    // The announced size is taken from the block itself, so a block can be edited without
    // recounting, and an empty one gives {0}. `before` has to end with a space and `after` to
    // begin with one, since none is added here.
    return "* " + QByteArray::number(sequence) + " FETCH (" + before + section + " {" +
           QByteArray::number(block.size()) + "}\r\n" + block + after + ")\r\n";
}

// For example, sizeFetch(3, 80) gives "* 3 FETCH (RFC822.SIZE 80)" and a CR LF.
QByteArray sizeFetch(int sequence, int size) {
    return "* " + QByteArray::number(sequence) + " FETCH (RFC822.SIZE " + QByteArray::number(size) +
           ")\r\n";
}

// Size replies end under the tag bb5 and header replies under bb6. A parser given one tag treats
// the other's status line as no end, which some rows make use of.
const QByteArray SizeOk = "bb5 OK Fetch completed (0.001 + 0.000 secs).\r\n";
const QByteArray HeaderOk = "bb6 OK Fetch completed (0.001 + 0.000 secs).\r\n";

// The blocks end with an empty line, as a header section does on the wire; it belongs to the
// literal's counted bytes.
const QByteArray Block1 = "Subject: Hello\r\nFrom: Anna <anna@example.org>\r\nTo: "
                          "bob@example.org\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n";
const QByteArray Block2 = "Subject: Second\r\nFrom: carl@example.org\r\nTo: "
                          "dora@example.org\r\nDate: Tue, 2 Jan 2024 11:00:00 +0000\r\n\r\n";
// The cells of Block1 in the order subject, from, to, date. Each begins with the space that
// follows the colon, because the value is taken from right after it.
const QByteArray Row1 =
    " Hello| Anna <anna@example.org>| bob@example.org| Mon, 1 Jan 2024 10:00:00 +0000";
const QByteArray Row2 =
    " Second| carl@example.org| dora@example.org| Tue, 2 Jan 2024 11:00:00 +0000";
// A cell without a value is one space, not an empty string: four spaces and three bars.
const QByteArray EmptyRow = " | | | ";

// Writes each row as number:size#uid with commas between, so a whole reply compares as one string.
// NoSize leaves the size blank and a UID of 0 drops the "#" part: "1:130#7,2:" is a full row
// followed by one without size or UID.
QByteArray sizeRows(const imap::SizeReply& reply) {
    QByteArray out;
    for (const imap::SizeRow& row : reply.rows)
        out += (out.isEmpty() ? "" : ",") + QByteArray::number(qlonglong(row.number)) + ':' +
               (row.size == imap::NoSize ? QByteArray() : QByteArray::number(qlonglong(row.size))) +
               (row.uid ? "#" + QByteArray::number(qulonglong(row.uid)) : QByteArray());
    return out;
}

// Joins the four cells with bars in the order used by Row1 and Row2. The text stays UTF-16, so a
// wrongly decoded letter shows up as a difference.
QStringList headerRows(const imap::HeaderReply& reply) {
    QStringList out;
    for (const imap::HeaderCells& c : reply.rows)
        out << QString::fromStdU16String(c.subject) + '|' + QString::fromStdU16String(c.from) +
                   '|' + QString::fromStdU16String(c.to) + '|' + QString::fromStdU16String(c.date);
    return out;
}

// Rows written as the Windows-1251 bytes of the text the list shows.
QStringList shownRows(const QList<QByteArray>& rows) {
    // Expected rows are written as single bytes such as "\xC4\xE0" and converted here, to be
    // compared with the UTF-16 of headerRows().
    QStringList out;
    for (const QByteArray& row : rows)
        out << QString::fromStdU16String(cp1251::toUtf16(view(row)));
    return out;
}

// The cells a HeaderReplyParser hands on, as rows of single spaces where none came.
class StreamedCells : public imap::HeaderCellSink {
public:
    // Each cell starts as one space, which is also what parseHeaderReply() leaves for a message
    // without a block, so rows that never arrive compare equal.
    explicit StreamedCells(std::size_t count)
        : rows(count, imap::HeaderCells{u" ", u" ", u" ", u" "}) {}
    void cells(std::size_t row, std::u16string_view subject, std::u16string_view from,
               std::u16string_view to, std::u16string_view date) override {
        // On failure QVERIFY returns from this method, so the write below never goes past the end.
        QVERIFY(row < rows.size());
        // The views are copied into strings, so the kept rows don't depend on how long the parser
        // holds the text behind them.
        rows[row] = {std::u16string(subject), std::u16string(from), std::u16string(to),
                     std::u16string(date)};
        ++calls;
    }
    std::vector<imap::HeaderCells> rows;
    // Counts the rows handed on, to be checked against the number of messages that are not
    // missing. A row handed on twice would leave the same cells but raise this count.
    int calls = 0;
};

// Both replies read by the parsers that take them as they arrive, in reads of `piece` bytes
// (the lengths cycling through `piece`, `piece` + 1, ... when `growing`), set beside the same
// replies read whole.
void compareInPieces(const std::string& buffer, const std::string& tag, int messageCount,
                     std::size_t piece, bool growing = false) {
    // Each call starts a fresh reader on the same bytes, so the two parsers don't affect one
    // another. It returns whether the tagged line was reached, which finish() has to be told.
    const auto feed = [&](imap::ResponseSink& sink) {
        imap::ResponseReader reader;
        reader.reset(tag);
        std::size_t length = piece;
        // The step uses the length set in the body, so the pieces follow each other without gap or
        // overlap. With `piece` 3 and `growing`, the reads start at 0, 3, 9, 16 and 20, with
        // lengths 3, 6, 7, 4 and 3.
        for (std::size_t at = 0; at < buffer.size(); at += length) {
            if (growing)
                length = piece + at % 5;
            // substr() shortens the last piece to what is left of the buffer.
            reader.feed(std::string_view(buffer).substr(at, length), &sink);
        }
        return reader.complete();
    };
    const imap::SizeReply whole = imap::parseSizeReply(buffer, tag, messageCount);
    imap::SizeReplyParser sizes;
    sizes.reset(messageCount);
    // The argument is evaluated before finish() runs, so every byte has been fed by the time the
    // result is asked for.
    const imap::SizeReply streamed = sizes.finish(feed(sizes));
    QCOMPARE(sizeRows(streamed), sizeRows(whole));
    QCOMPARE(streamed.missing, whole.missing);
    QCOMPARE(streamed.refusal, whole.refusal);

    // Rows and messages get the same count here; headerReplyBound() covers the cases where they
    // differ.
    const imap::HeaderReply wholeHeaders =
        imap::parseHeaderReply(buffer, tag, messageCount, messageCount);
    // A negative count cast to std::size_t would ask for an enormous vector, so it is raised to 0
    // first.
    StreamedCells cells(std::size_t(std::max(messageCount, 0)));
    imap::HeaderReplyParser headers;
    headers.reset(messageCount, messageCount, cells);
    const bool complete = feed(headers);
    // finish() gives just the refusal and the missing count; the cells have already gone to the
    // sink.
    const imap::HeaderReplyEnd end = headers.finish(complete);
    QCOMPARE(end.refusal, wholeHeaders.refusal);
    QCOMPARE(end.missing, wholeHeaders.missing);
    // The cells are comparable just for a complete and accepted reply. A sink keeps what it was
    // handed before a refusal or a break, whereas the whole-reply parser returns no rows or blank
    // ones in those cases.
    if (end.refusal == imap::ListRefusal::None && complete) {
        imap::HeaderReply shown;
        shown.rows = cells.rows;
        QCOMPARE(headerRows(shown), headerRows(wholeHeaders));
        // Each message with a block must be handed on exactly once, so three messages with one
        // missing make two calls.
        QCOMPARE(std::size_t(cells.calls), std::size_t(messageCount) - end.missing);
    }
}

} // namespace

// The slots follow the order in which a mailbox is opened: its count and UIDVALIDITY from the
// SELECT reply, then the size rows, then the header cells. The two Bound tables hold the refusals,
// and the plain tables expect none. The InPieces slots put the same kinds of reply through the
// streaming parsers and take the whole-reply parsers as the reference, so a change to one path
// must be matched in the other.
class TestListReplies : public QObject {
    Q_OBJECT
private slots:
    void existsCount_data();
    void existsCount();
    void fieldValue_data();
    void fieldValue();
    void uidValidity_data();
    void uidValidity();
    void sizeReply_data();
    void sizeReply();
    void sizeReplyBound_data();
    void sizeReplyBound();
    void headerReply_data();
    void headerReply();
    void headerReplyBound_data();
    void headerReplyBound();
    void valueTheDecoderCannotReadKeepsTheListGoing();
    void largeReplyLandsEveryRow();
    void randomBytes();
    void repliesInPieces_data();
    void repliesInPieces();
    void randomRepliesInPieces();
};

void TestListReplies::existsCount_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("count");
    const QByteArray selectOk = "bb3 OK [READ-WRITE] Select completed (0.001 + 0.000 secs).\r\n";
    QTest::newRow("Dovecot")
        << "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* OK [PERMANENTFLAGS "
           "(\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags permitted.\r\n* 23 "
           "EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1797303161] UIDs valid\r\n" +
               selectOk
        << 23;
    QTest::newRow("empty mailbox") << "* 0 EXISTS\r\n* 0 RECENT\r\n" + selectOk << 0;
    // A reply without the line gives 0, the same as an empty mailbox; the caller can't tell the
    // two apart from this value.
    QTest::newRow("no EXISTS") << "* 0 RECENT\r\n" + selectOk << 0;
    QTest::newRow("word in lower case") << "* 5 exists\r\n" + selectOk << 5;
    QTest::newRow("words after it") << "* 5 EXISTS now\r\n" + selectOk << 5;
    // The word must end after EXISTS, as it does at a space or a line end in the rows above.
    QTest::newRow("a longer word is not it") << "* 5 EXISTSX\r\n" + selectOk << 0;
    QTest::newRow("the first one counts") << "* 2 EXISTS\r\n* 7 EXISTS\r\n" + selectOk << 2;
    // The literal's 12 bytes are exactly the inner line with its CR LF. Message text that looks
    // like a response must not set the count.
    QTest::newRow("inside a literal it does not count")
        << "* 1 FETCH (BODY[] {12}\r\n* 9 EXISTS\r\n)\r\n* 4 EXISTS\r\n" + selectOk << 4;
    QTest::newRow("largest count") << "* 2147483647 EXISTS\r\n" + selectOk << 2147483647;
    // 2147483648 is one more than an int holds. The line is skipped rather than cut down, and the
    // next usable one supplies the count.
    QTest::newRow("beyond 31 bits is passed over")
        << "* 2147483648 EXISTS\r\n* 6 EXISTS\r\n" + selectOk << 6;
    QTest::newRow("no number") << "* EXISTS\r\n" + selectOk << 0;
    QTest::newRow("lone LF") << QByteArray("* 3 EXISTS\nbb3 OK done\n") << 3;
    // existsCount() is given no tag, so a status line doesn't stop its search.
    QTest::newRow("after the status line") << "bb3 OK done\r\n* 8 EXISTS\r\n" + selectOk << 8;
    // Until the line end arrives the word could still grow into a longer one, so the line doesn't
    // count yet.
    QTest::newRow("line still arriving") << QByteArray("* 5 EXISTS") << 0;
}

void TestListReplies::existsCount() {
    QFETCH(QByteArray, reply);
    QFETCH(int, count);
    QCOMPARE(imap::existsCount(view(reply)), count);
}

void TestListReplies::fieldValue_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("expected");
    // The name is passed in lower case with its colon, while the block may spell it in any case.
    QTest::newRow("leading space kept") << Block1 << QByteArray("subject:") << QByteArray(" Hello");
    QTest::newRow("name in capitals")
        << QByteArray("SUBJECT: Hi\r\n") << QByteArray("subject:") << QByteArray(" Hi");
    QTest::newRow("name in lower case")
        << QByteArray("from: a@b\r\n") << QByteArray("from:") << QByteArray(" a@b");
    QTest::newRow("value at the end of the block")
        << QByteArray("To: z@w") << QByteArray("to:") << QByteArray(" z@w");
    // A lone CR at the end of the block is treated as part of a line end and not as text.
    QTest::newRow("CR at the end of the block")
        << QByteArray("To: z@w\r") << QByteArray("to:") << QByteArray(" z@w");
    // "update:" contains "date:", so a search anywhere in the block would return " tomorrow". A
    // name counts at the start of a line and nowhere else.
    QTest::newRow("update: in a subject is no date")
        << QByteArray("Subject: update: tomorrow\r\nDate: Mon, 1 Jan 2024\r\n")
        << QByteArray("date:") << QByteArray(" Mon, 1 Jan 2024");
    QTest::newRow("update: in a subject, no Date line")
        << QByteArray("Subject: update: tomorrow\r\nFrom: a@b\r\n") << QByteArray("date:")
        << QByteArray();
    // "Reply-To:" ends in "To:" and comes first here, so it would win if the start of the line
    // were not checked.
    QTest::newRow("Reply-To is not To")
        << QByteArray("Reply-To: y@x\r\nTo: z@w\r\n") << QByteArray("to:") << QByteArray(" z@w");
    // A line that starts with a space continues the field above it, so this text belongs to the
    // subject.
    QTest::newRow("name inside a folded line does not count")
        << QByteArray("Subject: a\r\n date: b\r\n") << QByteArray("date:") << QByteArray();
    // Unfolding removes the CR LF and keeps the space after it. That space is what separates the
    // two encoded words here.
    QTest::newRow("folded value unfolded")
        << QByteArray("Subject: =?windows-1251?Q?=C4?=\r\n =?windows-1251?Q?=E0?=\r\nFrom: x\r\n")
        << QByteArray("subject:") << QByteArray(" =?windows-1251?Q?=C4?= =?windows-1251?Q?=E0?=");
    // The pieces are " a", a tab with b, and two spaces with c: the white space that starts a
    // continuation line is kept as it is, neither trimmed nor replaced.
    QTest::newRow("folded with a tab, over three lines")
        << QByteArray("Subject: a\r\n\tb\r\n  c\r\nTo: d\r\n") << QByteArray("subject:")
        << QByteArray(" a\tb  c");
    QTest::newRow("lone LF line ends")
        << QByteArray("Subject: a\nDate: b\n") << QByteArray("date:") << QByteArray(" b");
    // The block is 14 bytes with the zero byte and its value four, so both lengths are given
    // explicitly.
    QTest::newRow("zero byte kept")
        << QByteArray("Subject: a\0b\r\n", 14) << QByteArray("subject:") << QByteArray(" a\0b", 4);
    QTest::newRow("first field wins") << QByteArray("Subject: one\r\nSubject: two\r\n")
                                      << QByteArray("subject:") << QByteArray(" one");
    // An empty field gives the same result as an absent one in the next row.
    QTest::newRow("present but empty")
        << QByteArray("Subject:\r\nTo: z\r\n") << QByteArray("subject:") << QByteArray();
    QTest::newRow("absent") << QByteArray("From: a\r\n") << QByteArray("subject:") << QByteArray();
    // A value of hundreds of megabytes would be decoded and held several times over.
    QTest::newRow("a value beyond the bound is cut there")
        << "Subject: " + QByteArray(70000, 'x') + "\r\nDate: d\r\n"
        << QByteArray("subject:") << " " + QByteArray(int(imap::MaxFieldValueBytes) - 1, 'x');
    // The space and 40000 letters make 40001 bytes and the folding space 40002; the y's fill the
    // rest. The removed CR LF is not counted. The row needs a bound above 40002 and below 80002 to
    // cut inside the y's.
    QTest::newRow("folded, cut by its unfolded length")
        << "Subject: " + QByteArray(40000, 'x') + "\r\n " + QByteArray(40000, 'y') + "\r\n"
        << QByteArray("subject:")
        << " " + QByteArray(40000, 'x') + ' ' +
               QByteArray(int(imap::MaxFieldValueBytes) - 40002, 'y');
    QTest::newRow("empty block") << QByteArray() << QByteArray("date:") << QByteArray();
}

void TestListReplies::fieldValue() {
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytesOf(imap::headerFieldValue(view(block), view(name))), expected);
}

void TestListReplies::sizeReply_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("messageCount");
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<int>("missing");

    QTest::newRow("Dovecot, three messages")
        << sizeFetch(1, 130) + sizeFetch(2, 42) + sizeFetch(3, 80) + SizeOk << 3
        << QByteArray("1:130,2:42,3:80") << 0;
    QTest::newRow("two size lines")
        << sizeFetch(1, 2345) + sizeFetch(2, 17) + SizeOk << 2 << QByteArray("1:2345,2:17") << 0;
    // RECENT and EXISTS lines also start with a number, but it is a count and not a message's
    // position.
    QTest::newRow("RECENT and EXISTS among the size lines move nothing")
        << sizeFetch(1, 2345) + "* 4 RECENT\r\n" + sizeFetch(2, 17) + "* 5 EXISTS\r\n" +
               sizeFetch(3, 9) + SizeOk
        << 3 << QByteArray("1:2345,2:17,3:9") << 0;
    // The flags line carries number 2 but no size, so the size that comes later for message 2 is
    // still the first one.
    QTest::newRow("FETCH with FLAGS only is no row")
        << sizeFetch(1, 10) + "* 2 FETCH (FLAGS (\\Seen))\r\n" + sizeFetch(2, 20) + SizeOk << 2
        << QByteArray("1:10,2:20") << 0;
    // The UID shows up after the size as "#7"; the flags are skipped.
    QTest::newRow("other items beside the size")
        << QByteArray("* 1 FETCH (UID 7 RFC822.SIZE 130 FLAGS (\\Seen))\r\n") + SizeOk << 1
        << QByteArray("1:130#7") << 0;
    // Each row keeps the UID its response gave, wherever the item stands.
    QTest::newRow("UIDs before and after the size")
        << QByteArray("* 1 FETCH (UID 40 RFC822.SIZE 130)\r\n* 2 FETCH (RFC822.SIZE 17 UID "
                      "4294967295)\r\n* 3 FETCH (RFC822.SIZE 9)\r\n") +
               SizeOk
        << 3 << QByteArray("1:130#40,2:17#4294967295,3:9") << 0;
    // 4294967296 is 2^32 and "x1" is no number. Either way the UID is dropped and the size is
    // still used.
    QTest::newRow("UID beyond 32 bits or not a number is none")
        << QByteArray("* 1 FETCH (UID 4294967296 RFC822.SIZE 5)\r\n* 2 FETCH (UID x1 "
                      "RFC822.SIZE 6)\r\n") +
               SizeOk
        << 2 << QByteArray("1:5,2:6") << 0;
    QTest::newRow("line without digits is no row")
        << QByteArray("* OK still here\r\n") + sizeFetch(1, 5) + SizeOk << 1 << QByteArray("1:5")
        << 0;
    // Sizes are numbers: leading zeros don't count, and a size beyond any message's is none.
    QTest::newRow("size with leading zeros")
        << QByteArray("* 1 FETCH (RFC822.SIZE 000130)\r\n") + SizeOk << 1 << QByteArray("1:130")
        << 0;
    // Fifteen nines are the largest size taken; the next row adds one, and its entry is dropped.
    QTest::newRow("largest size") << QByteArray("* 1 FETCH (RFC822.SIZE 999999999999999)\r\n") +
                                         SizeOk
                                  << 1 << QByteArray("1:999999999999999") << 0;
    // Message 1 has no usable size, but message 2 must not move up, so row 1 stays with a blank
    // size and counts as missing.
    QTest::newRow("size beyond any message is no entry")
        << QByteArray("* 1 FETCH (RFC822.SIZE 1000000000000000)\r\n") + sizeFetch(2, 7) + SizeOk
        << 2 << QByteArray("1:,2:7") << 1;
    QTest::newRow("out of order, placed by number")
        << sizeFetch(2, 17) + sizeFetch(1, 2345) + SizeOk << 2 << QByteArray("1:2345,2:17") << 0;
    // Rows are positions: without the blank row 2, the size of message 3 would stand in the place
    // of message 2.
    QTest::newRow("a skipped number keeps its place")
        << sizeFetch(1, 10) + sizeFetch(3, 30) + SizeOk << 3 << QByteArray("1:10,2:,3:30") << 1;
    // Blank rows are made to fill gaps before a later size, not after the last one. Messages 3 and
    // 4 are just counted as missing.
    QTest::newRow("trailing numbers without a size make no row")
        << sizeFetch(1, 10) + sizeFetch(2, 20) + SizeOk << 4 << QByteArray("1:10,2:20") << 2;
    QTest::newRow("number 0 is no entry")
        << QByteArray("* 0 FETCH (RFC822.SIZE 5)\r\n") + sizeFetch(1, 10) + SizeOk << 1
        << QByteArray("1:10") << 0;
    // The first size stays. Two entries for a count of two are still accepted;
    // sizeReplyBound_data() shows where repeats lead to a refusal.
    QTest::newRow("second size for a number ignored")
        << sizeFetch(1, 10) + sizeFetch(1, 99) + SizeOk << 2 << QByteArray("1:10") << 1;
    QTest::newRow("tagged OK alone") << SizeOk << 0 << QByteArray() << 0;
    // A NO ends the reply just as an OK does, and the sizes that came before it are kept.
    QTest::newRow("tagged NO after part of the sizes")
        << sizeFetch(1, 10) + "bb5 NO Some messages were expunged\r\n"
        << 2 << QByteArray("1:10") << 1;
    // Without the tagged line the reply isn't over, so no rows are given and both messages are
    // missing.
    QTest::newRow("tagged line not there yet")
        << sizeFetch(1, 10) + sizeFetch(2, 20) << 2 << QByteArray() << 2;
    QTest::newRow("size line after the tagged line ignored")
        << sizeFetch(1, 10) + SizeOk + sizeFetch(2, 20) << 2 << QByteArray("1:10") << 1;
    // "bb55" begins with "bb5"; the whole tag has to match, or the reply would end one size too
    // early.
    QTest::newRow("another tag's status line does not end the reply")
        << sizeFetch(1, 10) + "bb55 OK other\r\n" + sizeFetch(2, 20) + SizeOk << 2
        << QByteArray("1:10,2:20") << 0;
    // A count of 0 gives no rows and no refusal, even though a size arrived.
    QTest::newRow("count 0") << sizeFetch(1, 10) + SizeOk << 0 << QByteArray() << 0;
    // A declared count costs nothing: the rows come from the responses that arrived.
    QTest::newRow("huge count, one size far out makes no rows")
        << sizeFetch(2147483647, 10) + SizeOk << 2147483647 << QByteArray() << 2147483647;
    // The first two sizes need no blanks and are kept. The third lies too far out, so 2147483647 -
    // 2 messages are missing.
    QTest::newRow("huge count, honest first rows")
        << sizeFetch(1, 10) + sizeFetch(2, 20) + sizeFetch(2000000000, 30) + SizeOk << 2147483647
        << QByteArray("1:10,2:20") << 2147483645;
    // Blank rows are allowed as long as they don't outnumber the sizes: rows 1 and 3 are blank, 2
    // and 4 filled.
    QTest::newRow("empty rows up to as many as sizes")
        << sizeFetch(2, 20) + sizeFetch(4, 40) + SizeOk << 4 << QByteArray("1:,2:20,3:,4:40") << 2;
    // Going up to row 5 would need blanks at 1, 3 and 4 for two sizes. The list ends at row 2
    // instead, with one blank and one size, and four messages are missing.
    QTest::newRow("one empty row more is too many")
        << sizeFetch(2, 20) + sizeFetch(5, 50) + SizeOk << 5 << QByteArray("1:,2:20") << 4;
    // At row 4 there are three blanks to one size, at row 5 three to two, and at row 6 three to
    // three. The list therefore can't be cut at the first row that fails; the furthest row in
    // balance decides.
    QTest::newRow("a later run of sizes brings an early gap in")
        << sizeFetch(4, 40) + sizeFetch(5, 50) + sizeFetch(6, 60) + SizeOk << 6
        << QByteArray("1:,2:,3:,4:40,5:50,6:60") << 3;
    // "First" means first to arrive: 20 stays although the repeat comes after the size of a lower
    // number.
    QTest::newRow("second size ignored also when it arrives out of order")
        << sizeFetch(2, 20) + sizeFetch(1, 10) + sizeFetch(2, 99) + SizeOk << 3
        << QByteArray("1:10,2:20") << 1;
}

void TestListReplies::uidValidity_data() {
    QTest::addColumn<QByteArray>("reply");
    // 0 is the answer for no usable value, so an absent code, "12a" and a number of 2^32 all give
    // it. The column is qulonglong, and uidValidity() casts the result to match it.
    QTest::addColumn<qulonglong>("value");
    const QByteArray ok = "bb3 OK [READ-WRITE] Select completed.\r\n";
    QTest::newRow("Dovecot") << "* 23 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1797303161] UIDs "
                                "valid\r\n* OK [UIDNEXT 24] Predicted next UID\r\n" +
                                    ok
                             << qulonglong(1797303161);
    QTest::newRow("lower case") << "* ok [uidvalidity 7]\r\n" + ok << qulonglong(7);
    QTest::newRow("none") << "* 2 EXISTS\r\n" + ok << qulonglong(0);
    QTest::newRow("not a number") << "* OK [UIDVALIDITY 12a] x\r\n" + ok << qulonglong(0);
    QTest::newRow("beyond 32 bits") << "* OK [UIDVALIDITY 4294967296] x\r\n" + ok << qulonglong(0);
    QTest::newRow("in a literal is no code")
        << "* 1 FETCH (BODY[] {29}\r\n* OK [UIDVALIDITY 5] fake\r\n)\r\n" + ok << qulonglong(0);
}

void TestListReplies::uidValidity() {
    QFETCH(QByteArray, reply);
    QFETCH(qulonglong, value);
    QCOMPARE(qulonglong(imap::uidValidityOf(view(reply))), value);
}

void TestListReplies::sizeReply() {
    QFETCH(QByteArray, buffer);
    QFETCH(int, messageCount);
    QFETCH(QByteArray, rows);
    QFETCH(int, missing);
    const imap::SizeReply reply = imap::parseSizeReply(view(buffer), "bb5", messageCount);
    QCOMPARE(sizeRows(reply), rows);
    QCOMPARE(int(reply.missing), missing);
    // Holds for the whole table, including the rows with missing, repeated or far-out numbers:
    // none of these alone refuses a reply.
    QCOMPARE(reply.refusal, imap::ListRefusal::None);
}

void TestListReplies::sizeReplyBound_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("messageCount");
    QTest::addColumn<int>("rowBound");
    QTest::addColumn<imap::ListRefusal>("refusal");
    QTest::addColumn<QByteArray>("rows");

    // Message i gets the size 10 * i, so sizes(1, 3) lists as "1:10,2:20,3:30".
    const auto sizes = [](int first, int last) {
        QByteArray out;
        for (int i = first; i <= last; ++i)
            out += sizeFetch(i, 10 * i);
        return out;
    };
    // With this count no number and no amount of entries here can exceed it, so a refusal in such
    // a row comes from the row bound.
    const int huge = 2147483647;
    QTest::newRow("sizes up to the bound are listed")
        << sizes(1, 3) + SizeOk << huge << 3 << imap::ListRefusal::None
        << QByteArray("1:10,2:20,3:30");
    // Three entries are within the bound of three, but the number 5 lies past the last allowed
    // row. The blank rows wouldn't prevent it, being two for three sizes, so it is the bound that
    // leaves it out.
    QTest::newRow("a size beyond the bound makes no row")
        << sizes(1, 2) + sizeFetch(5, 50) + SizeOk << 10 << 3 << imap::ListRefusal::None
        << QByteArray("1:10,2:20");
    // The fourth entry refuses the whole reply; the first three are not kept as a shortened list.
    QTest::newRow("more sizes than the bound")
        << sizes(1, 4) + SizeOk << huge << 3 << imap::ListRefusal::BeyondBound << QByteArray();
    QTest::newRow("far more sizes than the bound, a declared count of 2^31 - 1")
        << sizes(1, 5000) + SizeOk << huge << 4000 << imap::ListRefusal::BeyondBound
        << QByteArray();
    // The expected value "5000 rows" is not a row list: sizeReplyBound() recognizes the ending and
    // compares just the number of rows.
    QTest::newRow("the same sizes within the real bound")
        << sizes(1, 5000) + SizeOk << huge << int(imap::MaxListRows) << imap::ListRefusal::None
        << QByteArray("5000 rows");
    // Entries are counted, not distinct numbers, so five sizes for message 1 pass a bound of four
    // although they would fill a single row.
    QTest::newRow("a flood of one number passes the bound too")
        << sizeFetch(1, 10).repeated(5) + SizeOk << huge << 4 << imap::ListRefusal::BeyondBound
        << QByteArray();
    // Four entries can't belong to three messages, even though each number is within the count.
    QTest::newRow("more sizes than the count") << sizes(1, 3) + sizeFetch(3, 99) + SizeOk << 3 << 3
                                               << imap::ListRefusal::BeyondCount << QByteArray();
    QTest::newRow("a second size for the only message")
        << sizeFetch(1, 10) + sizeFetch(1, 99) + SizeOk << 1 << int(imap::MaxListRows)
        << imap::ListRefusal::BeyondCount << QByteArray();
    QTest::newRow("a number beyond the count")
        << sizeFetch(1, 10) + sizeFetch(4, 40) + SizeOk << 1 << int(imap::MaxListRows)
        << imap::ListRefusal::BeyondCount << QByteArray();
    // Two entries stay within both limits, so it is the number 9 against a count of 8 that refuses
    // the reply. A number past the bound but within the count is merely left out, as shown above.
    QTest::newRow("a number beyond the count, the count beyond the bound")
        << sizeFetch(1, 10) + sizeFetch(9, 90) + SizeOk << 8 << 4 << imap::ListRefusal::BeyondCount
        << QByteArray();
    // Lines without a size don't count as entries, and their numbers aren't checked against the
    // count, so the 7 does no harm.
    QTest::newRow("FLAGS-only lines beyond the count are no entries")
        << sizeFetch(1, 10) + "* 7 FETCH (FLAGS (\\Seen))\r\n* 1 FETCH (FLAGS ())\r\n" + SizeOk << 1
        << 1 << imap::ListRefusal::None << QByteArray("1:10");
    // The entries break both limits, but the verdict waits for the tagged line. Until then the
    // result is empty and not refused.
    QTest::newRow("nothing is refused before the tagged line")
        << sizeFetch(1, 10) + sizeFetch(4, 40) + sizes(1, 9) << 1 << 1 << imap::ListRefusal::None
        << QByteArray();
    QTest::newRow("what follows the tagged line is not read")
        << sizes(1, 3) + SizeOk + sizes(1, 9) << 3 << 3 << imap::ListRefusal::None
        << QByteArray("1:10,2:20,3:30");
}

void TestListReplies::sizeReplyBound() {
    QFETCH(QByteArray, buffer);
    QFETCH(int, messageCount);
    QFETCH(int, rowBound);
    QFETCH(imap::ListRefusal, refusal);
    QFETCH(QByteArray, rows);
    const imap::SizeReply reply = imap::parseSizeReply(view(buffer), "bb5", messageCount, rowBound);
    QCOMPARE(reply.refusal, refusal);
    if (rows.endsWith(" rows"))
        QCOMPARE(QByteArray::number(qulonglong(reply.rows.size())) + " rows", rows);
    else
        QCOMPARE(sizeRows(reply), rows);
    // The bound holds for accepted replies as well as for refused ones, which have no rows.
    QVERIFY(reply.rows.size() <= std::size_t(rowBound));
    // A refused reply leaves nothing usable, so every message counts as missing, not just those
    // without a size.
    if (refusal != imap::ListRefusal::None)
        QCOMPARE(reply.missing, std::size_t(messageCount));
}

void TestListReplies::headerReply_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("messageCount");
    QTest::addColumn<QList<QByteArray>>("rows");
    QTest::addColumn<int>("missing");

    // Captured from Dovecot 2.3.19: a subject with an encoded word, "fetch" and a folded
    // "update:", a message without Subject and Date, and a plain one.
    const QByteArray dovecot =
        "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {124}\r\nSubject: "
        "=?windows-1251?B?xOA=?= fetch this\r\n and update: more\r\nFrom: a@b\r\nTo: "
        "c@d\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n)\r\n"
        "* 2 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {22}\r\nFrom: x@y\r\nTo: "
        "z@w\r\n\r\n)\r\n"
        "* 3 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {76}\r\nSubject: plain\r\nFrom: "
        "x@y\r\nTo: z@w\r\nDate: Tue, 2 Jan 2024 10:00:00 +0000\r\n\r\n)\r\n"
        "bb6 OK Fetch completed (0.001 + 0.000 secs).\r\n";
    // In message 1 the encoded word decodes to two letters and the folded line joins with its
    // space. Message 2 has neither Subject nor Date, so those cells are single spaces, yet it
    // isn't missing because its block came.
    QTest::newRow("Dovecot reply")
        << dovecot << 3
        << QList<QByteArray>{" \xC4\xE0 fetch this and update: more| a@b| c@d| Mon, 1 Jan 2024 "
                             "10:00:00 +0000",
                             " | x@y| z@w| ", " plain| x@y| z@w| Tue, 2 Jan 2024 10:00:00 +0000"}
        << 0;

    const QByteArray fetchSubject = "Subject: Re: FETCH results, fetch them\r\nFrom: "
                                    "e@f\r\nTo: g@h\r\nDate: Wed, 3 Jan 2024\r\n\r\n";
    // The word stands twice inside the counted bytes of the literal. Splitting the reply at each
    // "FETCH" would add rows and shift message 3.
    QTest::newRow("fetch inside a value moves no row")
        << headerFetch(1, Block1) + headerFetch(2, fetchSubject) + headerFetch(3, Block2) + HeaderOk
        << 3
        << QList<QByteArray>{Row1, " Re: FETCH results, fetch them| e@f| g@h| Wed, 3 Jan 2024",
                             Row2}
        << 0;
    QTest::newRow("FLAGS before the literal (BODY[] marking read)")
        << headerFetch(1, Block1, "FLAGS (\\Seen \\Recent) ") +
               headerFetch(2, Block2, "FLAGS (\\Seen) ") + HeaderOk
        << 2 << QList<QByteArray>{Row1, Row2} << 0;
    // The block is recognized with PEEK in its name as well, and with items on either side of it.
    QTest::newRow("FLAGS after the literal, BODY.PEEK in the name")
        << headerFetch(1, Block1, {}, " FLAGS (\\Seen)",
                       "BODY.PEEK[HEADER.FIELDS (SUBJECT FROM TO DATE)]") +
               headerFetch(2, Block2, "UID 8 ", " FLAGS ()") + HeaderOk
        << 2 << QList<QByteArray>{Row1, Row2} << 0;
    QTest::newRow("EXISTS and RECENT in between")
        << headerFetch(1, Block1) + "* 3 EXISTS\r\n* 1 RECENT\r\n" + headerFetch(2, Block2) +
               HeaderOk
        << 2 << QList<QByteArray>{Row1, Row2} << 0;
    // The flag line for message 2 comes before its block. It must neither fill row 2 nor turn the
    // real block into a repeat.
    QTest::newRow("flag update without a block in between")
        << headerFetch(1, Block1) + "* 2 FETCH (FLAGS (\\Deleted))\r\n" + headerFetch(2, Block2) +
               HeaderOk
        << 2 << QList<QByteArray>{Row1, Row2} << 0;
    QTest::newRow("out of order, placed by number")
        << headerFetch(2, Block2) + headerFetch(1, Block1) + HeaderOk << 2
        << QList<QByteArray>{Row1, Row2} << 0;
    // From and Date are absent and become single spaces, while the tab in the subject stays a tab.
    QTest::newRow("folded subject")
        << headerFetch(1, "Subject: a long\r\n subject\r\n\tover three lines\r\nTo: x\r\n\r\n") +
               HeaderOk
        << 1 << QList<QByteArray>{" a long subject\tover three lines| | x| "} << 0;
    QTest::newRow("update: in the subject, Date present")
        << headerFetch(1, "Subject: update: the plan\r\nDate: Thu, 4 Jan 2024\r\n\r\n") + HeaderOk
        << 1 << QList<QByteArray>{" update: the plan| | | Thu, 4 Jan 2024"} << 0;
    QTest::newRow("update: in the subject, no Date")
        << headerFetch(1, "Subject: update: the plan\r\nFrom: a@b\r\n\r\n") + HeaderOk << 1
        << QList<QByteArray>{" update: the plan| a@b| | "} << 0;
    QTest::newRow("field names in any case")
        << headerFetch(1, "SUBJECT: A\r\nfrom: b\r\nTO: c\r\ndate: d\r\n\r\n") + HeaderOk << 1
        << QList<QByteArray>{" A| b| c| d"} << 0;
    // 5ME= holds the KOI8-R bytes E4 C1, which become C4 E0, the same two letters as in the
    // subject. The date cell keeps its encoded word as it stands.
    QTest::newRow("encoded words decoded, the date not")
        << headerFetch(1, "Subject: =?windows-1251?Q?=C4=E0?=\r\nFrom: "
                          "=?koi8-r?B?5ME=?=\r\nTo: x\r\nDate: =?windows-1251?Q?=C4?=\r\n\r\n") +
               HeaderOk
        << 1 << QList<QByteArray>{" \xC4\xE0| \xC4\xE0| x| =?windows-1251?Q?=C4?="} << 0;
    // The false status line has the right tag, but it lies inside the literal, so the reply goes
    // on and row 2 is filled.
    QTest::newRow("a line like the tagged line inside a block")
        << headerFetch(1, "Subject: x\r\nbb6 OK fake\r\n\r\n") + headerFetch(2, Block2) + HeaderOk
        << 2 << QList<QByteArray>{" x| | | ", Row2} << 0;
    // Row 2 stays in place with blank cells, so the block of message 3 lands on row 3. Unlike
    // sizes, headers get a row for every message asked for.
    QTest::newRow("message without a block gets spaces")
        << headerFetch(1, Block1) + headerFetch(3, Block2) + HeaderOk << 3
        << QList<QByteArray>{Row1, EmptyRow, Row2} << 1;
    // The server did answer for this message, with nothing in it: the cells are blank, but it
    // doesn't count as missing.
    QTest::newRow("empty literal")
        << headerFetch(1, QByteArray()) + HeaderOk << 1 << QList<QByteArray>{EmptyRow} << 0;
    // The quoted form loses its escapes before the field is read, leaving "q" in plain quotes. NIL
    // counts as an answer, like the empty literal.
    QTest::newRow("block as a quoted string, and NIL")
        << QByteArray("* 1 FETCH (") + Fields + " \"Subject: \\\"q\\\"\")\r\n* 2 FETCH (" + Fields +
               " NIL)\r\n" + HeaderOk
        << 2 << QList<QByteArray>{" \"q\"| | | ", EmptyRow} << 0;
    // The block that did arrive is not shown before the tagged line: both rows are blank and both
    // messages missing.
    QTest::newRow("tagged line not there yet")
        << headerFetch(1, Block1) << 2 << QList<QByteArray>{EmptyRow, EmptyRow} << 2;
    QTest::newRow("count 0") << headerFetch(1, Block1) + HeaderOk << 0 << QList<QByteArray>{} << 0;
}

void TestListReplies::headerReply() {
    QFETCH(QByteArray, buffer);
    QFETCH(int, messageCount);
    QFETCH(QList<QByteArray>, rows);
    QFETCH(int, missing);
    const imap::HeaderReply reply =
        imap::parseHeaderReply(view(buffer), "bb6", messageCount, messageCount);
    QCOMPARE(headerRows(reply), shownRows(rows));
    QCOMPARE(int(reply.missing), missing);
    QCOMPARE(reply.refusal, imap::ListRefusal::None);
}

void TestListReplies::headerReplyBound_data() {
    QTest::addColumn<QByteArray>("buffer");
    // How many rows are wanted, which may be fewer than the messages in the mailbox. Blocks are
    // counted against `rowCount` and their numbers checked against `messageCount`.
    QTest::addColumn<int>("rowCount");
    QTest::addColumn<int>("messageCount");
    QTest::addColumn<imap::ListRefusal>("refusal");
    QTest::addColumn<QList<QByteArray>>("rows");

    // Number 3 is a real message outside the two wanted rows, and two blocks are no more than two
    // rows, so it is passed over without a refusal.
    QTest::newRow("a block beyond the rows is ignored")
        << headerFetch(1, Block1) + headerFetch(3, Block2) + HeaderOk << 2 << 3
        << imap::ListRefusal::None << QList<QByteArray>{Row1, EmptyRow};
    // Block1 stays in row 1, and row 2 is blank because its block never came.
    QTest::newRow("a second block within the rows is ignored")
        << headerFetch(1, Block1) + headerFetch(1, Block2) + HeaderOk << 2 << 2
        << imap::ListRefusal::None << QList<QByteArray>{Row1, EmptyRow};
    // Number 2 is within the count, but two blocks for one row are too many.
    QTest::newRow("more blocks than rows")
        << headerFetch(1, Block1) + headerFetch(2, Block2) + HeaderOk << 1 << 2
        << imap::ListRefusal::BeyondCount << QList<QByteArray>{};
    QTest::newRow("a second block for the only row")
        << headerFetch(1, Block1) + headerFetch(1, Block2) + HeaderOk << 1 << 1
        << imap::ListRefusal::BeyondCount << QList<QByteArray>{};
    // Two blocks fit into three rows; it is the number 4 in a mailbox of three that refuses the
    // reply.
    QTest::newRow("a block beyond the count")
        << headerFetch(1, Block1) + headerFetch(4, Block2) + HeaderOk << 3 << 3
        << imap::ListRefusal::BeyondCount << QList<QByteArray>{};
    // No rows were wanted, so a single block is already one too many, however large the count.
    QTest::newRow("a block with no rows, a count of 2^31 - 1")
        << headerFetch(1, Block1) + HeaderOk << 0 << 2147483647 << imap::ListRefusal::BeyondCount
        << QList<QByteArray>{};
    QTest::newRow("FLAGS-only lines are no entries")
        << headerFetch(1, Block1) + "* 9 FETCH (FLAGS ())\r\n* 1 FETCH (FLAGS ())\r\n" + HeaderOk
        << 1 << 1 << imap::ListRefusal::None << QList<QByteArray>{Row1};
    // There are more blocks than rows, but the reply hasn't ended, so the result is the one blank
    // row and no refusal.
    QTest::newRow("nothing is refused before the tagged line")
        << headerFetch(1, Block1) + headerFetch(2, Block2) << 1 << 1 << imap::ListRefusal::None
        << QList<QByteArray>{EmptyRow};
}

void TestListReplies::headerReplyBound() {
    QFETCH(QByteArray, buffer);
    QFETCH(int, rowCount);
    QFETCH(int, messageCount);
    QFETCH(imap::ListRefusal, refusal);
    QFETCH(QList<QByteArray>, rows);
    const imap::HeaderReply reply =
        imap::parseHeaderReply(view(buffer), "bb6", rowCount, messageCount);
    QCOMPARE(reply.refusal, refusal);
    QCOMPARE(headerRows(reply), shownRows(rows));
}

void TestListReplies::valueTheDecoderCannotReadKeepsTheListGoing() {
    // A broken escape, then a word that never closes: the decoder keeps what it can't read as it
    // stands, and the other cells of that row and every later row are filled.
    const QByteArray broken = "Subject: =?windows-1251?Q?=C4=E?=\r\nFrom: =?windows-1251?Q?=\r\n"
                              "To: x@y\r\nDate: Fri, 5 Jan 2024\r\n\r\n";
    // The damaged block stands between two good ones, so a parser that gave up on it would show in
    // row 3.
    const QByteArray buffer =
        headerFetch(1, Block1) + headerFetch(2, broken) + headerFetch(3, Block2) + HeaderOk;
    const imap::HeaderReply reply = imap::parseHeaderReply(view(buffer), "bb6", 3, 3);
    // In the subject "=C4" is decoded and the cut-off "=E" stays as text; the From word that never
    // closes is shown as it came.
    QCOMPARE(headerRows(reply),
             shownRows({Row1, " \xC4=E| =?windows-1251?Q?=| x@y| Fri, 5 Jan 2024", Row2}));
    QCOMPARE(int(reply.missing), 0);
}

void TestListReplies::largeReplyLandsEveryRow() {
    // 20,000 messages in one reply, as a mailbox of that size answers; each row carries its own
    // number in its subject and size.
    const int count = 20000;
    QByteArray sizes;
    QByteArray headers;
    for (int i = 1; i <= count; ++i) {
        // Message i has the size 1000 + i, so a row shifted by one place gives a wrong size as
        // well as a wrong subject.
        sizes += sizeFetch(i, 1000 + i);
        headers += headerFetch(i, "Subject: message " + QByteArray::number(i) +
                                      "\r\nFrom: a@b\r\nTo: c@d\r\nDate: Sat, 6 Jan 2024\r\n\r\n");
        // Four EXISTS lines fall between the blocks, the first being "* 25000 EXISTS". A parser
        // that took them for entries would shift all rows after them.
        if (i % 5000 == 0)
            headers += "* " + QByteArray::number(count + i) + " EXISTS\r\n";
    }
    // The joined bytes are a temporary that lives to the end of this statement, so the reply must
    // not keep views into it.
    const imap::SizeReply sizeReply = imap::parseSizeReply(view(sizes + SizeOk), "bb5", count);
    const imap::HeaderReply headerReply =
        imap::parseHeaderReply(view(headers + HeaderOk), "bb6", count, count);
    QCOMPARE(int(sizeReply.rows.size()), count);
    QCOMPARE(int(headerReply.rows.size()), count);
    // Neither count can be negative, so the sum is 0 just when both are.
    QCOMPARE(int(sizeReply.missing + headerReply.missing), 0);
    // Checks 11 rows, from message 1 in steps of 1999 up to 19991; the last row is checked after
    // the loop. At i = 2000 the index is 1999, the size 3000 and the subject " message 2000".
    for (int i = 1; i <= count; i += 1999) {
        const auto at = std::size_t(i - 1);
        // The cast is there because QCOMPARE wants both sides to have the same type.
        QCOMPARE(sizeReply.rows[at].number, std::int64_t(i));
        QCOMPARE(sizeReply.rows[at].size, std::int64_t(1000 + i));
        QCOMPARE(QString::fromStdU16String(headerReply.rows[at].subject),
                 " message " + QString::number(i));
    }
    QCOMPARE(QString::fromStdU16String(headerReply.rows.back().subject),
             " message " + QString::number(count));
}

void TestListReplies::randomBytes() {
    // Pieces of real replies and stray bytes in random order: the parsers never crash, never
    // stall, and keep their promises on row counts and captions.
    const std::vector<std::string> pieces = {"* ",
                                             "1",
                                             "2",
                                             "3",
                                             "0",
                                             " FETCH (",
                                             "RFC822.SIZE ",
                                             Fields.toStdString() + " ",
                                             "BODY.PEEK[HEADER.FIELDS (SUBJECT)] ",
                                             "FLAGS (\\Seen) ",
                                             "{",
                                             "}",
                                             "{5}\r\n",
                                             "{0}\r\n",
                                             "{30}\r\n",
                                             "\r\n",
                                             "\n",
                                             "\r",
                                             " ",
                                             ")",
                                             "(",
                                             "\"",
                                             "\\",
                                             "NIL",
                                             "bb5 OK done\r\n",
                                             "Subject:",
                                             "From: =?windows-1251?Q?=C4=E",
                                             "\r\n ",
                                             "Date:",
                                             "=?koi8-r?B?5ME?=",
                                             std::string(1, '\0')};
    std::mt19937 random(1251);
    // Each round joins 0 to 59 parts, about one in five of them a single random byte, and picks a
    // count from 0 to 4. Small counts together with the digits 0 to 3 make matches, gaps, repeats
    // and numbers beyond the count all turn up.
    for (int round = 0; round < 3000; ++round) {
        std::string buffer;
        const int count = int(random() % 60);
        for (int i = 0; i < count; ++i) {
            if (random() % 5 == 0)
                buffer.push_back(char(random() % 256));
            else
                buffer += pieces[random() % pieces.size()];
        }
        const int messageCount = int(random() % 5);

        // Both parsers get the tag bb5, because that is the one status line among the pieces.
        const imap::SizeReply sizes = imap::parseSizeReply(buffer, "bb5", messageCount);
        // The rows never exceed the count, even when the input repeats numbers.
        QVERIFY(int(sizes.rows.size()) <= messageCount);
        if (sizes.refusal != imap::ListRefusal::None)
            QVERIFY(sizes.rows.empty());
        for (std::size_t i = 0; i < sizes.rows.size(); ++i) {
            // Row i belongs to message i + 1 without gaps, which is what lets a row's position be
            // used as its message number.
            QCOMPARE(sizes.rows[i].number, std::int64_t(i + 1));
            QVERIFY(sizes.rows[i].size >= imap::NoSize);
        }
        QVERIFY(sizes.missing <= std::size_t(messageCount));

        const imap::HeaderReply headers =
            imap::parseHeaderReply(buffer, "bb5", messageCount, messageCount);
        // Header replies give one row for each message whether or not the input ever completes; a
        // refusal is the one case without rows.
        QCOMPARE(int(headers.rows.size()),
                 headers.refusal == imap::ListRefusal::None ? messageCount : 0);
        QVERIFY(headers.missing <= std::size_t(messageCount));

        (void)imap::headerFieldValue(buffer, "subject:");
    }
}

void TestListReplies::repliesInPieces_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("messageCount");
    // The 5000 letters spread this block over many reads, and the From word is an emoji, which
    // becomes a surrogate pair in the cell.
    const QByteArray block3 = "Subject: =?koi8-r?B?5ME?= long " + QByteArray(5000, 'z') +
                              "\r\nFrom: =?utf-8?B?8J+YgA==?=\r\n\r\n";
    // Sizes and blocks are mixed, message 3 comes before message 2, and one line carries both.
    // Each parser has to pick out its own items and skip the other's while the text arrives in
    // pieces.
    const QByteArray dovecot =
        "* 1 FETCH (UID 7 RFC822.SIZE 100 " + Fields + " {" + QByteArray::number(Block1.size()) +
        "}\r\n" + Block1 + " FLAGS (\\Seen))\r\n* 4 RECENT\r\n" +
        headerFetch(3, block3, "FLAGS () ") + headerFetch(2, Block2) + sizeFetch(2, 2000) +
        "* 3 FETCH (RFC822.SIZE 5 UID 9)\r\n" + "* 2 FETCH (BODY[HEADER] \"Subject: quoted\")\r\n";
    QTest::newRow("sizes and blocks mixed, out of order") << dovecot + SizeOk << 3;
    // The reader waits for bb5 and this reply ends under bb6, so it never completes. Both ways of
    // reading must agree on that; the streamed cells are not compared in this case.
    QTest::newRow("the same under another tag: nothing ends it") << dovecot + HeaderOk << 3;
    // The first block may reach the sink before the second refuses the reply, so just the refusal
    // and the missing counts are compared.
    QTest::newRow("a block beyond the count refuses it")
        << headerFetch(1, Block1) + headerFetch(4, Block2) + SizeOk << 3;
    QTest::newRow("an empty literal and NIL")
        << headerFetch(1, "") + "* 2 FETCH (" + Fields + " NIL)\r\n" + SizeOk << 2;
    // The literal "b)c" sits inside a list, and its ')' must not close that list even when a read
    // ends right in front of it.
    QTest::newRow("a literal inside a list before the block")
        << "* 1 FETCH (X-LIST (a {3}\r\nb)c) " + Fields + " {" + QByteArray::number(Block2.size()) +
               "}\r\n" + Block2 + ")\r\n" + SizeOk
        << 1;
    // The literal takes "ab" and its CR LF, so no closing parenthesis comes before the text of
    // SizeOk.
    QTest::newRow("an item list that breaks off")
        << headerFetch(1, Block1) + "* 2 FETCH (" + Fields + " {4}\r\nab\r\n" + SizeOk << 2;
}

// Read in reads of one byte, of seven and of lengths that shift against the lines, the replies
// give what they give read whole.
void TestListReplies::repliesInPieces() {
    QFETCH(QByteArray, reply);
    QFETCH(int, messageCount);
    // The lengths 1 and 7 stay fixed. 3 turns on `growing`, so those reads vary from 3 to 7 bytes
    // and their borders drift across the line ends and literal borders.
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(3)})
        compareInPieces(reply.toStdString(), "bb5", messageCount, piece, piece == 3);
}

// The random replies of randomBytes, cut at random: read as they arrive they give what they give
// read whole.
void TestListReplies::randomRepliesInPieces() {
    const std::vector<std::string> pieces = {"* ",
                                             "1",
                                             "2",
                                             "3",
                                             " FETCH (",
                                             "RFC822.SIZE ",
                                             Fields.toStdString() + " ",
                                             "UID ",
                                             "FLAGS (\\Seen) ",
                                             "{5}\r\n",
                                             "{0}\r\n",
                                             "{12}\r\n",
                                             "\r\n",
                                             " ",
                                             ")",
                                             "(",
                                             "\"",
                                             "NIL",
                                             "bb5 OK done\r\n",
                                             "Subject:",
                                             "From: =?windows-1251?Q?=C4=E",
                                             "\r\n ",
                                             "Date:",
                                             "=?koi8-r?B?5ME?="};
    std::mt19937 random(4978);
    for (int round = 0; round < 1500; ++round) {
        std::string buffer;
        const int count = int(random() % 60);
        for (int i = 0; i < count; ++i) {
            if (random() % 6 == 0)
                buffer.push_back(char(random() % 256));
            else
                buffer += pieces[random() % pieces.size()];
        }
        // About half the rounds get a status line at the end, so that complete replies are common.
        // It doesn't guarantee one: a literal still open at that point takes it in as content.
        if (random() % 2 == 0)
            buffer += "bb5 OK done\r\n";
        // The count is 0 to 4 and the base length 1 to 9; with `growing` a read can be up to 13
        // bytes long.
        compareInPieces(buffer, "bb5", int(random() % 5), 1 + random() % 9, random() % 2 == 0);
        // A failed QCOMPARE returns from compareInPieces() but not from this slot, so the loop has
        // to ask. It stops at the first failing round, which keeps one reply in the log instead of
        // many.
        if (QTest::currentTestFailed()) {
            // Percent-encoding makes line breaks, zero bytes and stray bytes visible and keeps the
            // reply on one line that can be turned back into the exact input.
            qWarning("reply: %s", QByteArray::fromStdString(buffer).toPercentEncoding().data());
            return;
        }
    }
}

QTEST_APPLESS_MAIN(TestListReplies)
#include "tst_list_replies.moc"
