// The one reader of the server's replies: when the tagged status line of the current command has
// arrived, which lines open literals, literal bytes handed on as they stream past, the bounds on a
// line and a literal, and that the cut of the stream into reads never changes what comes out. The
// replies are shaped like Dovecot 2.3's.
#include "bytes.h"
#include "imap/response_reader.h"
#include "random_reply.h"

#include <QtTest>

#include <random>
#include <string>

namespace {

using imap::LineKind;
using imap::LiteralMark;

// Every line here is untagged, so the reply completes only once SelectOk is appended. The size of
// this block is then the offset at which the status line must begin.
const QByteArray SelectReply =
    "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
    "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags permitted.\r\n"
    "* 3 EXISTS\r\n"
    "* 3 RECENT\r\n"
    "* OK [UNSEEN 2] First unseen.\r\n"
    "* OK [UIDVALIDITY 1797303161] UIDs valid\r\n"
    "* OK [UIDNEXT 4] Predicted next UID\r\n";
const QByteArray SelectOk =
    "bb3 OK [READ-WRITE] Select completed (0.009 + 0.000 + 0.008 secs).\r\n";
const QByteArray LoginOk =
    "bb2 OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT LITERAL+ NOTIFY] "
    "Logged in\r\n";
// A header block whose text holds a line that looks like the tagged status line.
const QByteArray TrapBlock = "Subject: results\r\nbb5 OK fake\r\n\r\n";
// The literal's size is computed from TrapBlock, here 18 + 13 + 2 = 33 bytes. A wrong count would
// move the literal's end, and the fake status line inside it could then be read as a real one.
const QByteArray TrapResponse = "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {" +
                                QByteArray::number(TrapBlock.size()) + "}\r\n" + TrapBlock +
                                ")\r\n";

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when LineKind grows. Continued leaves through the break to the return at the end, which gives
// the function a value on every path.
const char* kindName(LineKind kind) {
    switch (kind) {
    case LineKind::Tagged:
        return "tagged";
    case LineKind::Untagged:
        return "untagged";
    case LineKind::UntaggedStatus:
        return "untagged status";
    case LineKind::Continuation:
        return "continuation";
    case LineKind::Continued:
        break;
    }
    return "continued";
}

// Everything a reader hands on, one entry per event; the pieces of one literal are joined, so
// that logs of the same stream cut differently compare equal.
class Log : public imap::ResponseSink {
public:
    // Builds one entry as line|kind|ours, then the optional status and literal parts, then the
    // text. A part that does not apply is left out, but the field for "ours" stays even when
    // empty, so "* 3 EXISTS" becomes "line|untagged||* 3 EXISTS" with two bars. The expected
    // strings in the tests depend on this layout.
    void line(const imap::ReplyLine& l) override {
        QByteArray e = QByteArray("line|") + kindName(l.kind) + '|' + (l.ours ? "ours" : "");
        // The number is the enumerator's own value. Expected entries such as "status 0" for OK and
        // "status 2" for BAD therefore break if ReplyStatus is reordered.
        if (l.status)
            e += "|status " + QByteArray::number(int(*l.status));
        if (l.literal == LiteralMark::Size)
            e += "|literal " + QByteArray::number(qulonglong(l.literalSize));
        else if (l.literal == LiteralMark::TooLarge)
            e += "|literal too large";
        entries << e + '|' + bytesOf(l.text);
        // A line ends the run of literal bytes, so a second literal in the same response gets an
        // entry of its own instead of being glued to the first.
        inLiteral_ = false;
    }
    // The first piece after a line or a response end opens a "bytes|" entry and later pieces are
    // appended to it. How many pieces the literal came in is thus lost on purpose; only
    // largestPiece still shows it.
    void literal(std::string_view piece) override {
        if (!inLiteral_)
            entries << "bytes|";
        // The last entry is the open "bytes|" entry here: it was either just added or is still
        // last, since both other callbacks clear inLiteral_ whenever they append.
        entries.back() += bytesOf(piece);
        inLiteral_ = true;
        largestPiece = std::max(largestPiece, piece.size());
    }
    // The two numbers are stream offsets with the end exclusive, so neighbouring responses share a
    // number: "response|0-12" is followed by "response|12-37".
    void responseEnd(std::uint64_t begin, std::uint64_t end) override {
        entries << "response|" + QByteArray::number(qulonglong(begin)) + '-' +
                       QByteArray::number(qulonglong(end));
        inLiteral_ = false;
    }

    QList<QByteArray> entries;
    // Size of the biggest single piece before joining, which shows whether the reader gathered
    // literal bytes over several reads.
    std::size_t largestPiece = 0;

private:
    // True while the last entry is a "bytes|" entry that may still grow.
    bool inLiteral_ = false;
};

// All that one pass over a stream produced, in plain values, so that two passes with different
// cuts can be compared in one QCOMPARE.
struct Run {
    QList<QByteArray> log;
    QByteArray status; // "status|words|begin-end", or empty
    QByteArray error;
    std::uint64_t fed = 0;

    // The defaulted comparison covers every field, so a field added later takes part in the checks
    // without further work.
    bool operator==(const Run&) const = default;
};

// Feeds the stream whole (pieceMost 0), byte by byte (1) or in seeded random pieces of at most
// pieceMost bytes.
Run runReader(const QByteArray& stream, const QByteArray& tag, std::size_t pieceMost,
              unsigned seed = 1) {
    imap::ResponseReader reader;
    reader.reset(view(tag));
    Log log;
    const std::string_view all = view(stream);
    std::mt19937 random(seed);
    std::size_t at = 0;
    // The body runs once even for an empty stream, so that case also goes through feed, with an
    // empty piece.
    do {
        std::size_t n = all.size() - at;
        // While bytes remain a piece holds at least one, so the loop always moves on. For a
        // pieceMost of 9, 1 + random() % 9 gives 1 to 9, cut down to what is left near the end.
        if (pieceMost == 1)
            n = std::min<std::size_t>(1, n);
        else if (pieceMost > 1)
            n = std::min<std::size_t>(1 + random() % pieceMost, n);
        reader.feed(all.substr(at, n), &log);
        at += n;
    } while (at < all.size());
    Run run{log.entries, {}, bytesOf(reader.errorText()), reader.bytesFed()};
    // Without a status the string stays empty, which is how randomBytes tells a completed reply
    // from an unfinished one.
    if (const auto& s = reader.status())
        run.status = "status " + QByteArray::number(int(s->status)) + '|' + bytesOf(s->text) + '|' +
                     QByteArray::number(qulonglong(s->begin)) + '-' +
                     QByteArray::number(qulonglong(s->end));
    return run;
}

} // namespace

// Qt Test runs the private slots, and a slot named with _data fills the table for the slot of the
// same name, which then runs once per row. The tests either check a reader's state directly or
// compare the event lists that Log writes.
class TestResponseReader : public QObject {
    Q_OBJECT
private slots:
    void taggedStatus_data();
    void taggedStatus();
    void lines_data();
    void lines();
    void responsesWithLiterals();
    void literalStreamsPastWithoutBeingHeld();
    void bounds_data();
    void bounds();
    void nothingAfterTheStatusLine();
    void continuationRequestsCounted();
    void randomBytes();
};

// In rows where found is false the status, text and lineStart columns are only fillers, since the
// test stops checking before it reads them. lineStart is the byte offset of the tagged line in the
// buffer.
void TestResponseReader::taggedStatus_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("lineStart");

    const int ok = int(imap::ReplyStatus::Ok);
    const int no = int(imap::ReplyStatus::No);
    const int bad = int(imap::ReplyStatus::Bad);

    QTest::newRow("login accepted, first line")
        << LoginOk << QByteArray("bb2") << true << ok
        << QByteArray("[CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT LITERAL+ "
                      "NOTIFY] Logged in")
        << 0;
    const QByteArray capability = "* CAPABILITY IMAP4rev1 LITERAL+ SASL-IR\r\n";
    QTest::newRow("untagged line before the tagged OK")
        << capability + "bb2 OK Logged in\r\n"
        << QByteArray("bb2") << true << ok << QByteArray("Logged in") << int(capability.size());
    QTest::newRow("select reply") << SelectReply + SelectOk << QByteArray("bb3") << true << ok
                                  << QByteArray("[READ-WRITE] Select completed (0.009 + 0.000 + "
                                                "0.008 secs).")
                                  << int(SelectReply.size());
    QTest::newRow("login refused with NO")
        << QByteArray("bb2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")
        << QByteArray("bb2") << true << no
        << QByteArray("[AUTHENTICATIONFAILED] Authentication failed.") << 0;
    QTest::newRow("BAD for an empty range")
        << QByteArray("bb7 BAD Error in IMAP command FETCH: Invalid messageset (0.001 + 0.000 "
                      "secs).\r\n")
        << QByteArray("bb7") << true << bad
        << QByteArray("Error in IMAP command FETCH: Invalid messageset (0.001 + 0.000 secs).") << 0;
    QTest::newRow("status word in any letter case")
        << QByteArray("bb4 ok Fetch completed.\r\n") << QByteArray("bb4") << true << ok
        << QByteArray("Fetch completed.") << 0;
    QTest::newRow("tag in any letter case")
        << QByteArray("BB4 OK Fetch completed.\r\n") << QByteArray("bb4") << true << ok
        << QByteArray("Fetch completed.") << 0;
    // The offset is the whole untagged line with its CR LF: 38 characters and 2 make 40.
    QTest::newRow("select refused, untagged line first")
        << QByteArray("* OK [CLOSED] Previous mailbox closed.\r\nbb8 No Mailbox doesn't "
                      "exist: Archiv\r\n")
        << QByteArray("bb8") << true << no << QByteArray("Mailbox doesn't exist: Archiv") << 40;
    // The server's words may echo what the user typed; braces at their end open no literal.
    QTest::newRow("refusal whose words end in braces")
        << QByteArray("bb8 NO Mailbox doesn't exist: a{5}\r\n") << QByteArray("bb8") << true << no
        << QByteArray("Mailbox doesn't exist: a{5}") << 0;
    // If the {5} opened a literal, the next five bytes, "bb8 O", would be swallowed and the status
    // line missed. The untagged line is 22 characters and CR LF, hence 24.
    QTest::newRow("untagged status ending in braces before the tagged line")
        << QByteArray("* OK [ALERT] quota {5}\r\nbb8 OK done\r\n") << QByteArray("bb8") << true
        << ok << QByteArray("done") << 24;
    QTest::newRow("status line with nothing after the word")
        << QByteArray("bb4 OK\r\n") << QByteArray("bb4") << true << ok << QByteArray() << 0;
    // Exactly one space separates the status word from the text; anything after it belongs to the
    // server's words.
    QTest::newRow("two spaces after the word keep the second")
        << QByteArray("bb4 OK  two\r\n") << QByteArray("bb4") << true << ok << QByteArray(" two")
        << 0;
    // The offset counts a single byte for the line end, 10 + 1 = 11, so it must come from the
    // bytes seen and not from an assumed CR LF.
    QTest::newRow("lone LF line ends")
        << QByteArray("* 3 EXISTS\nbb3 OK done\n") << QByteArray("bb3") << true << ok
        << QByteArray("done") << 11;
    // The tag has to match as a whole word. A mere prefix comparison would take bb13 for bb1 and
    // end the wrong command.
    QTest::newRow("bb13 is not bb1") << QByteArray("bb13 OK Fetch completed.\r\n")
                                     << QByteArray("bb1") << false << 0 << QByteArray() << 0;
    QTest::newRow("bb1 after bb13") << QByteArray("bb13 OK old\r\nbb1 OK new\r\n")
                                    << QByteArray("bb1") << true << ok << QByteArray("new") << 13;
    QTest::newRow("tag only in the middle of a line")
        << QByteArray("* OK bb5 OK not a status\r\n") << QByteArray("bb5") << false << 0
        << QByteArray() << 0;
    QTest::newRow("a word that only begins with OK")
        << QByteArray("bb5 OKAY\r\n") << QByteArray("bb5") << false << 0 << QByteArray() << 0;
    // A line with our tag but no known status word does not end the command; the reader goes on
    // and finds the real line at 8 + 2 = 10.
    QTest::newRow("a word that only begins with OK, then the real line")
        << QByteArray("bb5 OKAY\r\nbb5 OK real\r\n") << QByteArray("bb5") << true << ok
        << QByteArray("real") << 10;
    // Tag and status word are already there, but without the LF the text may be cut short, so
    // nothing is reported yet.
    QTest::newRow("line still arriving") << QByteArray("* 1 FETCH (RFC822.SIZE 130)\r\nbb5 OK Fet")
                                         << QByteArray("bb5") << false << 0 << QByteArray() << 0;
    QTest::newRow("header text inside a literal")
        << TrapResponse << QByteArray("bb5") << false << 0 << QByteArray() << 0;
    QTest::newRow("the real line after the literal")
        << TrapResponse + "bb5 OK Fetch completed.\r\n"
        << QByteArray("bb5") << true << ok << QByteArray("Fetch completed.")
        << int(TrapResponse.size());
    // Only 25 of the 200 promised bytes follow, so the line that looks like a status is still
    // literal data.
    QTest::newRow("literal still arriving")
        << QByteArray("* 2 FETCH (BODY[] {200}\r\nSubject: x\r\nbb5 OK fake\r\n")
        << QByteArray("bb5") << false << 0 << QByteArray() << 0;
    // The number has more digits than 64 bits can hold. Were it to wrap round to a small value,
    // the literal would seem to end early and the fake line would count.
    QTest::newRow("literal far longer than the buffer")
        << QByteArray("* 2 FETCH (BODY[] {99999999999999999999999}\r\nbb5 OK fake\r\n")
        << QByteArray("bb5") << false << 0 << QByteArray() << 0;
    QTest::newRow("empty buffer") << QByteArray() << QByteArray("bb2") << false << 0 << QByteArray()
                                  << 0;
    // The line starts with the space that would follow a tag, so an empty tag could match it by
    // accident. It must match nothing.
    QTest::newRow("empty tag") << QByteArray(" OK x\r\n") << QByteArray() << false << 0
                               << QByteArray() << 0;
}

void TestResponseReader::taggedStatus() {
    QFETCH(QByteArray, buffer);
    QFETCH(QByteArray, tag);
    QFETCH(bool, found);
    QFETCH(int, status);
    QFETCH(QByteArray, text);
    QFETCH(int, lineStart);

    // Zero stands for the whole buffer in one feed. Pieces of 1 and 7 bytes put cuts inside tags,
    // status words and line ends, and the result must stay the same.
    for (const std::size_t pieces : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
        imap::ResponseReader reader;
        reader.reset(view(tag));
        const std::string_view all = view(buffer);
        std::size_t at = 0;
        while (at < all.size()) {
            const std::size_t n = pieces == 0 ? all.size() : std::min(pieces, all.size() - at);
            reader.feed(all.substr(at, n));
            at += n;
            // A status line is never reported before its LF has arrived.
            if (reader.complete())
                QVERIFY(reader.status()->end <= at);
        }
        QCOMPARE(reader.complete(), found);
        // Holds for unfinished and unmatched replies too, as the count covers what was fed and not
        // what was understood.
        QCOMPARE(reader.bytesFed(), std::uint64_t(buffer.size()));
        if (!found)
            continue;
        const imap::TaggedStatus& got = *reader.status();
        QCOMPARE(int(got.status), status);
        QCOMPARE(bytesOf(got.text), text);
        QCOMPARE(int(got.begin), lineStart);
        QVERIFY(got.end > got.begin);
        // The end lies one past the LF, and that LF is the first one from lineStart on, so begin
        // and end enclose exactly one line.
        QCOMPARE(buffer.at(qsizetype(got.end) - 1), '\n');
        QCOMPARE(buffer.indexOf('\n', lineStart), qsizetype(got.end) - 1);
    }
}

// The expected column is an entry in Log's format. Together the rows fix that braces at a line's
// end open a literal in untagged data, but not in status responses, continuation requests or
// tagged lines.
void TestResponseReader::lines_data() {
    QTest::addColumn<QByteArray>("line"); // fed with CR LF, as the first line of a response
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("EXISTS") << QByteArray("* 3 EXISTS") << QByteArray("bb3")
                            << QByteArray("line|untagged||* 3 EXISTS");
    // A size of zero is still a literal and must be reported as one, distinct from a line that
    // opens none.
    QTest::newRow("FETCH opening a literal")
        << QByteArray("* 2 FETCH (BODY[]<0> {0}") << QByteArray("bb3")
        << QByteArray("line|untagged||literal 0|* 2 FETCH (BODY[]<0> {0}");
    QTest::newRow("status response with braces")
        << QByteArray("* OK [ALERT] quota {5}") << QByteArray("bb3")
        << QByteArray("line|untagged status||* OK [ALERT] quota {5}");
    QTest::newRow("BYE in lower case") << QByteArray("* bye {3}") << QByteArray("bb3")
                                       << QByteArray("line|untagged status||* bye {3}");
    QTest::newRow("PREAUTH") << QByteArray("* PREAUTH ready") << QByteArray("bb3")
                             << QByteArray("line|untagged status||* PREAUTH ready");
    // Without the space this is no status response, so the line counts as data and its braces do
    // open a literal.
    QTest::newRow("no space after the star is data")
        << QByteArray("*OK {0}") << QByteArray("bb3")
        << QByteArray("line|untagged||literal 0|*OK {0}");
    QTest::newRow("continuation request") << QByteArray("+ go ahead {0}") << QByteArray("bb3")
                                          << QByteArray("line|continuation||+ go ahead {0}");
    // Another command's tag gives neither "ours" nor a status, even though a valid status word
    // follows it.
    QTest::newRow("another command's status line")
        << QByteArray("bb2 OK done {0}") << QByteArray("bb3")
        << QByteArray("line|tagged||bb2 OK done {0}");
    QTest::newRow("our status line") << QByteArray("bb3 bad no {0}") << QByteArray("bb3")
                                     << QByteArray("line|tagged|ours|status 2|bb3 bad no {0}");
    QTest::newRow("our tag, no status word") << QByteArray("bb3 MAYBE later") << QByteArray("bb3")
                                             << QByteArray("line|tagged|ours|bb3 MAYBE later");
    // A line that begins with neither a star nor a plus is classed as tagged, and that includes
    // the empty one.
    QTest::newRow("empty line") << QByteArray() << QByteArray("bb3") << QByteArray("line|tagged||");
    QTest::newRow("empty braces") << QByteArray("* 1 FETCH (X {}") << QByteArray("bb3")
                                  << QByteArray("line|untagged||* 1 FETCH (X {}");
    QTest::newRow("not a number in braces") << QByteArray("* 1 FETCH (X {1a}") << QByteArray("bb3")
                                            << QByteArray("line|untagged||* 1 FETCH (X {1a}");
    // Fifteen nines is the largest size accepted. The next row is one more, 1 followed by fifteen
    // zeros, and is marked as too large.
    QTest::newRow("largest literal")
        << QByteArray("* 1 FETCH (X {999999999999999}") << QByteArray("bb3")
        << QByteArray("line|untagged||literal 999999999999999|* 1 "
                      "FETCH (X {999999999999999}");
    QTest::newRow("literal beyond the cap")
        << QByteArray("* 1 FETCH (X {1000000000000000}") << QByteArray("bb3")
        << QByteArray("line|untagged||literal too large|* 1 FETCH (X {1000000000000000}");
}

// Only the first entry is compared, because a line that completes its response is followed by a
// response entry.
void TestResponseReader::lines() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, expected);
    const Run run = runReader(line + "\r\n", tag, 0);
    QVERIFY(!run.log.isEmpty());
    QCOMPARE(run.log.first(), expected);
}

void TestResponseReader::responsesWithLiterals() {
    // Dovecot's answer to a header request, FLAGS before the literal, then the tagged line.
    const QByteArray first = "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {22}\r\n"
                             "From: x@y\r\nTo: z@w\r\n\r\n)\r\n";
    // The 76 bytes are 16 for Subject, 11 for From, 9 for To, 38 for Date and 2 for the empty
    // line, CR LF included each time. Changing a header here means changing the number in the
    // braces.
    const QByteArray second = "* 2 FETCH (FLAGS (\\Seen \\Recent) BODY[HEADER.FIELDS (SUBJECT "
                              "FROM TO DATE)] {76}\r\nSubject: plain\r\nFrom: x@y\r\nTo: "
                              "z@w\r\nDate: Tue, 2 Jan 2024 10:00:00 +0000\r\n\r\n)\r\n";
    const QByteArray recent = "* 4 RECENT\r\n";
    const QByteArray tagged = "bb6 OK Fetch completed (0.001 + 0.000 secs).\r\n";
    const QByteArray whole = first + recent + second + tagged;

    // The responses are views into whole, so whole has to outlive reply. The tagged line is not
    // among them; it comes back through status.
    const imap::Reply reply = imap::readReply(view(whole), "bb6");
    QList<QByteArray> seen;
    for (const std::string_view response : reply.responses)
        seen << bytesOf(response);
    QCOMPARE(seen, (QList<QByteArray>{first, recent, second}));
    // QVERIFY leaves the function on failure, so the status is not dereferenced below when it is
    // missing.
    QVERIFY(reply.status);
    QCOMPARE(int(reply.status->begin), int(whole.size() - tagged.size()));

    // The event log: the literal's bytes between its line and the line that follows it.
    const Run run = runReader(first, "bb6", 0);
    QCOMPARE(run.log,
             (QList<QByteArray>{"line|untagged||literal 22|* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT "
                                "FROM TO DATE)] {22}",
                                "bytes|From: x@y\r\nTo: z@w\r\n\r\n", "line|continued||)",
                                "response|0-" + QByteArray::number(first.size())}));

    // Cut inside the second literal: what is whole is there, and no status.
    const QByteArray cut = whole.left(first.size() + recent.size() + 90);
    const imap::Reply partial = imap::readReply(view(cut), "bb6");
    QCOMPARE(int(partial.responses.size()), 2);
    QVERIFY(!partial.status);

    // Without a tag every whole response is read, the status lines too.
    const imap::Reply untagged = imap::readReply(view(whole), {});
    QCOMPARE(int(untagged.responses.size()), 4);
    QVERIFY(!untagged.status);
}

void TestResponseReader::literalStreamsPastWithoutBeingHeld() {
    // A 4 MB literal in 64 KiB reads: each read's bytes are handed on at once, and the reader
    // holds no more than a line.
    QByteArray data(4 * 1024 * 1024, '\0');
    // As 31 is odd, each run of 256 bytes holds every byte value once, among them CR, LF and the
    // braces. None of them may end the literal or be read as a line.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 31 + 7) % 256);
    const QByteArray stream = "* 9 FETCH (BODY[] {" + QByteArray::number(data.size()) + "}\r\n" +
                              data + " FLAGS (\\Seen))\r\nbb4 OK done\r\n";
    imap::ResponseReader reader;
    reader.reset("bb4");
    Log log;
    std::size_t most = 0;
    // The opening line takes 29 bytes, so the first read ends after 65507 bytes of the literal,
    // and the last one holds the literal's end together with the lines after it.
    for (qsizetype at = 0; at < stream.size(); at += 65536) {
        reader.feed(view(stream.mid(at, 65536)), &log);
        // Sampled after every read, when a reader that kept literal bytes would still be holding
        // tens of kilobytes.
        most = std::max(most, reader.heldBytes());
    }
    QVERIFY(most < 100);
    QVERIFY(log.largestPiece <= 65536);
    QVERIFY(reader.complete());
    // The six are the opening line, the joined bytes, the rest of the line, the response end, the
    // tagged line and its response end. The size is checked first because the indexing below
    // relies on it.
    QCOMPARE(log.entries.size(), 6);
    QVERIFY(log.entries[1] == "bytes|" + data);
    QCOMPARE(log.entries[2], QByteArray("line|continued|| FLAGS (\\Seen))"));
}

void TestResponseReader::bounds_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("error");
    const int cap = int(imap::MaxLineBytes);
    // The bound counts the line's CR but not its LF.
    QTest::newRow("line at the bound") << "* 1 RECENT\r\n* OK " + QByteArray(cap - 6, 'x') + "\r\n"
                                       << QByteArray();
    QTest::newRow("line one byte beyond")
        << "* 1 RECENT\r\n* OK " + QByteArray(cap - 5, 'x') + "\r\n"
        << QByteArray("reply line longer than 65536 bytes");
    // No LF ever comes, so the reader has to fail on length alone instead of buffering until the
    // line ends.
    QTest::newRow("line without end beyond the bound")
        << QByteArray(cap + 1, 'x') << QByteArray("reply line longer than 65536 bytes");
    // 5000 lines of 28 bytes make 140000 bytes, well past the bound for a single line.
    QTest::newRow("the bound holds for each line, not the reply")
        << QByteArray("* 1 FETCH (RFC822.SIZE 10)\r\n").repeated(5000) << QByteArray();
    QTest::newRow("literal beyond the cap")
        << QByteArray("* 2 FETCH (BODY[] {1000000000000000}\r\nabc")
        << QByteArray("unreadable literal size");
    // The first literal is the single x. The oversized one is opened by the rest of the line after
    // it, so the size check must cover continued lines as well.
    QTest::newRow("literal beyond the cap after a literal")
        << QByteArray("* 2 FETCH (BODY[] {1}\r\nx BODY[1] {99999999999999999999}\r\n")
        << QByteArray("unreadable literal size");
    QTest::newRow("a literal's bytes are no line")
        << "* 2 FETCH (BODY[] {" + QByteArray::number(cap * 2) + "}\r\n" +
               QByteArray(cap * 2, 'x') + ")\r\n"
        << QByteArray();
}

void TestResponseReader::bounds() {
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, error);
    const Run whole = runReader(stream, "bb7", 0);
    QCOMPARE(whole.error, error);
    QCOMPARE(whole.fed, std::uint64_t(stream.size()));
    // Once failed, the reader hands on nothing more, whatever follows.
    imap::ResponseReader reader;
    reader.reset("bb7");
    Log log;
    reader.feed(view(stream), &log);
    // The bound on held bytes applies after a failure too, when the overlong line has been met.
    QVERIFY(reader.heldBytes() <= imap::MaxLineBytes);
    const qsizetype before = log.entries.size();
    reader.feed("* 3 EXISTS\r\nbb7 OK done\r\n", &log);
    // Both sides are booleans, so one line covers both kinds of row: after an error the log must
    // not grow, and without one it must, with the status line below completing the reply.
    QCOMPARE(log.entries.size() == before, !error.isEmpty());
    QCOMPARE(reader.complete(), error.isEmpty());
    // Cuts of up to 3000 bytes must give the same entries, error and byte count as one feed, so an
    // error may not depend on how much arrived at once.
    QCOMPARE(runReader(stream, "bb7", 3000, 5), whole);
}

void TestResponseReader::nothingAfterTheStatusLine() {
    imap::ResponseReader reader;
    reader.reset("bb7");
    Log log;
    const std::string_view reply = "* 1 EXISTS\r\nbb7 OK Fetch completed.\r\n";
    const std::string_view after = "* 2 FETCH (BODY[] {3}\r\nabc)\r\n";
    const std::string_view later = "bb7 NO changed my mind\r\n";
    // The status line and the data after it arrive in one feed, so the reader has to stop in the
    // middle of a piece. The joined string is a temporary that is gone after this call, yet the
    // status text is read further down, so it must not point into it.
    reader.feed(std::string(reply) + std::string(after), &log);
    reader.feed(later, &log);
    QVERIFY(reader.complete());
    // The first status line stands; the NO fed afterwards with the same tag does not replace it.
    QCOMPARE(reader.status()->status, imap::ReplyStatus::Ok);
    QCOMPARE(bytesOf(reader.status()->text), QByteArray("Fetch completed."));
    QCOMPARE(log.entries, (QList<QByteArray>{"line|untagged||* 1 EXISTS", "response|0-12",
                                             "line|tagged|ours|status 0|bb7 OK Fetch completed.",
                                             "response|12-37"}));
    // Bytes that arrive after the end are dropped but still counted.
    QCOMPARE(reader.bytesFed(), std::uint64_t(reply.size() + after.size() + later.size()));
    QCOMPARE(reader.heldBytes(), std::size_t(0));

    // A reset forgets it all; the old tag no longer counts.
    reader.reset("bb8");
    QVERIFY(!reader.complete());
    QCOMPARE(reader.bytesFed(), std::uint64_t(0));
    reader.feed("bb7 OK old\r\nbb8 NO new\r\n");
    QCOMPARE(reader.status()->status, imap::ReplyStatus::No);
    // Offsets start again at zero after a reset: "bb7 OK old" and its CR LF are 12 bytes.
    QCOMPARE(int(reader.status()->begin), 12);
}

// The server asks for each literal of a command with a "+" line; a "+" line inside a literal,
// or the rest of a line after one, is no such request. Cut anywhere, the count is the same.
void TestResponseReader::continuationRequestsCounted() {
    // The first and last lines are the two that count. "+ go" with its CR LF fills the literal of
    // 6 bytes, and "+ not one)" is the rest of a line after the two literal bytes "ab".
    const std::string stream = "+ OK\r\n"
                               "* 1 FETCH (BODY[] {6}\r\n+ go\r\n)\r\n"
                               "* 2 FETCH (BODY[] {2}\r\nab+ not one)\r\n"
                               "+ Ready for more\r\n";
    // Both ends are included, so at the first and last cut one of the two feeds is empty.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        imap::ResponseReader reader;
        reader.reset("bb2");
        reader.feed(std::string_view(stream).substr(0, cut));
        // The first line is 6 bytes with its LF last, so any shorter cut leaves it unfinished.
        if (cut < 6)
            QCOMPARE(reader.continuations(), 0); // a line counts once it is whole
        reader.feed(std::string_view(stream).substr(cut));
        QCOMPARE(reader.continuations(), 2);
        QVERIFY(!reader.complete());
        // The server may refuse after asking for literals, so the tagged line must still be
        // recognised once continuation requests have been seen.
        reader.feed("bb2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
        QCOMPARE(reader.status()->status, imap::ReplyStatus::No);
        reader.reset("bb3");
        QCOMPARE(reader.continuations(), 0);
    }
}

void TestResponseReader::randomBytes() {
    // Pieces of real replies and stray bytes in random order, fed whole, byte by byte and in
    // random pieces: the reader never stalls, never reads outside what it was given, and the cut
    // never changes what it hands on.
    std::mt19937 random(20240601);
    int completed = 0;
    for (int round = 0; round < 2000; ++round) {
        const QByteArray stream = bytesOf(randomReply(random));
        const Run whole = runReader(stream, "bb5", 0);
        QCOMPARE(whole.fed, std::uint64_t(stream.size()));
        QCOMPARE(runReader(stream, "bb5", 1), whole);
        // The round serves as the seed, so the cuts differ from round to round but repeat from run
        // to run.
        QCOMPARE(runReader(stream, "bb5", 9, unsigned(round)), whole);
        if (!whole.status.isEmpty())
            ++completed;

        // The whole responses lie end to end from the start, each ending in LF.
        const imap::Reply reply = imap::readReply(view(stream), "bb5");
        // Moves to the end of each response, which is where the next must begin. After the loop
        // its distance from the start of the stream is the offset at which the status line has to
        // begin.
        const char* expected = stream.constData();
        for (const std::string_view r : reply.responses) {
            QCOMPARE(r.data(), expected);
            QVERIFY(!r.empty() && r.back() == '\n');
            expected = r.data() + r.size();
        }
        if (reply.status)
            QCOMPARE(qsizetype(reply.status->begin), expected - stream.constData());
    }
    // If no stream ever reached a status line, the comparisons above would cover unfinished
    // replies only; this makes sure that the generator also yields completed ones.
    QVERIFY(completed > 0);
}

// No application object is created, since the reader is driven by plain calls and needs no event
// loop.
QTEST_APPLESS_MAIN(TestResponseReader)
#include "tst_response_reader.moc"
