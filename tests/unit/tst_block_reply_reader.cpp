// The block-reply reader against whole server replies, each fed at once, byte by byte and in random
// pieces: only the requested message bytes come out, and the cut never changes the result.
#include "bytes.h"
#include "imap/block_reply_reader.h"
#include "imap/commands.h"

#include <QtTest>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using State = imap::BlockReplyReader::State;

// Message bytes that are easy to tell apart by position; they hold CR, LF, zero and high bytes.
QByteArray messageBytes(int size, int seed = 0) {
    // As 37 is odd, the values repeat only after 256 bytes. The 200 bytes used in most rows
    // therefore all differ, and a slice taken from the wrong offset cannot match. Another seed
    // shifts the values, which tells the data of two messages or blocks apart.
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 37 + seed * 11 + 13) % 256);
    return out;
}

// The size is taken from the data, so the announced and the real length agree; rows that need them
// to differ write the braces by hand.
QByteArray literal(const QByteArray& data) {
    return "{" + QByteArray::number(data.size()) + "}\r\n" + data;
}

// Closes the list and the line after the items, so a literal passed in sits inside the response
// and the reader has to go on behind it.
QByteArray fetch(int message, const QByteArray& items) {
    return "* " + QByteArray::number(message) + " FETCH (" + items + ")\r\n";
}

// Data must stay above NormalFetch: objects at file level are built in the order they are written,
// and NormalFetch copies these bytes in.
const QByteArray Data = messageBytes(200);
// Carries the tag bb7, so a test that asks under another tag has to write its own status line.
const QByteArray Ok = "bb7 OK Fetch completed.\r\n";
const QByteArray NormalFetch = fetch(2, "BODY[]<0> " + literal(Data));

enum class Cut { Whole, Bytewise, Random };

// Random leaves the switch for the return at the end, so the switch names all values and the
// function still returns on each path.
const char* cutName(Cut cut) {
    switch (cut) {
    case Cut::Whole:
        return "whole";
    case Cut::Bytewise:
        return "byte by byte";
    case Cut::Random:
        break;
    }
    return "random pieces";
}

// Feeds reply cut as asked; the random cut is seeded, so a failure repeats.
void feedCut(imap::BlockReplyReader& reader, const QByteArray& reply, Cut cut, unsigned seed = 1) {
    const std::string_view all = view(reply);
    if (cut == Cut::Whole) {
        reader.feed(all);
        return;
    }
    std::mt19937 random(seed);
    // Pieces of 1 to 40 bytes split a literal of 200 bytes several times, and with the default
    // seed the sizes are the same for each reply.
    std::uniform_int_distribution<std::size_t> pieceSize(1, 40);
    std::size_t at = 0;
    while (at < all.size()) {
        // The minimum keeps the last random piece within the reply, so the position ends exactly
        // at its size.
        const std::size_t n =
            cut == Cut::Bytewise ? 1 : std::min(pieceSize(random), all.size() - at);
        reader.feed(all.substr(at, n));
        at += n;
    }
}

// The default comparison covers all fields, so a field added here is also compared between the
// cuts. The bytes held in memory are left out and checked against a bound instead, since they may
// differ with the cut.
struct Outcome {
    State state = State::Waiting;
    QByteArray body;
    QByteArray statusText;
    std::string error;
    imap::BlockReplyReader::BodyForm form = imap::BlockReplyReader::BodyForm::None;
    std::uint64_t announcedSize = 0;
    std::uint64_t origin = 0;
    std::uint64_t fed = 0;
    bool endsHere = false;

    bool operator==(const Outcome&) const = default;
};

// The values are matched to the fields by position. The announced size, the origin and the bytes
// fed share one type, so swapping two of them would compile without a word.
Outcome outcomeOf(const imap::BlockReplyReader& reader) {
    return {reader.state(),           bytesOf(reader.body()), bytesOf(reader.statusText()),
            reader.errorText(),       reader.bodyForm(),      reader.announcedSize(),
            reader.announcedOrigin(), reader.bytesFed(),      reader.messageEndsHere()};
}

} // namespace

class TestBlockReplyReader : public QObject {
    Q_OBJECT

private slots:
    void readsReply_data();
    void readsReply();
    void staysWaitingUntilStatusLineIsWhole();
    void startsAfreshOnReset();
    void skipsLargeForeignLiteralWithoutHoldingIt();
    void randomBytesKeepMemoryBounded();
    void refusesEmptyRequest();
    void readsByUid_data();
    void readsByUid();
    void buildsRequest_data();
    void buildsRequest();
};

// A row gives the request (tag, message, offset, count), the raw reply and the expected end. The
// state travels as an int and is compared as one. In rows that end in an error, body and status
// text are what the reader still shows then, which need not be empty.
void TestBlockReplyReader::readsReply_data() {
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<qint64>("message");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("statusText");

    const int done = int(State::Done);
    const int refused = int(State::Refused);
    const int error = int(State::ProtocolError);
    const QByteArray words = "Fetch completed.";

    // Replies as a server writes them.
    QTest::newRow("normal") << QByteArray("bb7") << 2LL << 0LL << 200LL << NormalFetch + Ok << done
                            << Data << words;
    QTest::newRow("ok in lower case")
        << QByteArray("bb7") << 2LL << 0LL << 200LL << NormalFetch + "bb7 ok Fetch completed.\r\n"
        << done << Data << words;
    QTest::newRow("Ok in mixed case")
        << QByteArray("bb7") << 2LL << 0LL << 200LL << NormalFetch + "bb7 Ok Fetch completed.\r\n"
        << done << Data << words;
    QTest::newRow("tag in other case")
        << QByteArray("bb7") << 2LL << 0LL << 200LL << NormalFetch + "BB7 OK Fetch completed.\r\n"
        << done << Data << words;
    // The tag bb1 is the beginning of bb17 and bb12. The tag has to be compared up to the space
    // after it, or the first line would end the reply without data and the second could refuse it.
    QTest::newRow("longer tag's status first")
        << QByteArray("bb1") << 2LL << 0LL << 200LL
        << "bb17 OK Fetch completed.\r\nbb12 NO nothing\r\n" + NormalFetch +
               "bb1 OK Fetch completed.\r\n"
        << done << Data << words;
    // A BAD for another command must not refuse this one.
    QTest::newRow("earlier command's status first")
        << QByteArray("bb7") << 2LL << 0LL << 200LL << "bb6 BAD late\r\n" + NormalFetch + Ok << done
        << Data << words;
    QTest::newRow("untagged lines before")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << "* 3 EXISTS\r\n* 1 RECENT\r\n" + NormalFetch + Ok << done << Data << words;
    QTest::newRow("untagged lines after")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << NormalFetch + "* 4 EXISTS\r\n* 2 RECENT\r\n" + Ok << done << Data << words;
    // By the grammar a status response carries text only: its braces announce no literal.
    QTest::newRow("untagged status ending in braces")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << "* OK [ALERT] quota {5}\r\n" + NormalFetch + Ok << done << Data << words;
    QTest::newRow("FLAGS before the literal")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << fetch(2, "FLAGS (\\Seen) BODY[]<0> " + literal(Data)) + Ok << done << Data << words;
    // The response goes on after the literal: the reader must return from counting bytes to
    // reading items until the closing parenthesis.
    QTest::newRow("FLAGS after the literal")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << fetch(2, "BODY[]<0> " + literal(Data) + " FLAGS (\\Seen \\Recent)") + Ok << done << Data
        << words;
    // A FETCH for our message without a body is no answer yet, and no error as long as the data
    // still comes before the status line.
    QTest::newRow("FLAGS in a FETCH of its own")
        << QByteArray("bb7") << 2LL << 0LL << 200LL << fetch(2, "FLAGS (\\Seen)") + NormalFetch + Ok
        << done << Data << words;
    QTest::newRow("names in lower case")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << "* 2 fetch (body[]<0> " + literal(Data) + ")\r\n" + Ok << done << Data << words;
    QTest::newRow("later block") << QByteArray("bb7") << 2LL << 40000LL << 200LL
                                 << fetch(2, "BODY[]<40000> " + literal(Data)) + Ok << done << Data
                                 << words;
    // Nothing follows OK, not even a space; the reply is still complete and its text is empty.
    QTest::newRow("status without words")
        << QByteArray("bb7") << 2LL << 0LL << 200LL << NormalFetch + "bb7 OK\r\n"
        << done << Data << QByteArray();
    QTest::newRow("bare LF line ends")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << "* 1 RECENT\n* 2 FETCH (BODY[]<0> {200}\n" + Data + ")\nbb7 OK Fetch completed.\n"
        << done << Data << words;
    // The rest, down to an unfinished line, must not touch the result, yet it is part of the bytes
    // fed that readsReply compares with the reply's full size.
    QTest::newRow("bytes after the status line")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << NormalFetch + Ok + "* 9 EXISTS\r\n* 2 FETCH (BODY[]<0> {3}\r\nxyz)\r\nno line end"
        << done << Data << words;

    // Data that looks like protocol, in the literal of our message and of another.
    const QByteArray lookalike = "bb7 OK Fetch completed.\r\n)\r\n* 1 FETCH (BODY[]<0> {3}\r\n";
    // The lookalike takes 54 bytes and 146 more fill it up to 200, so the literal still matches
    // the count asked for. A reader that looked for line ends inside the literal would finish at
    // its first line.
    const QByteArray trickyData = lookalike + messageBytes(200 - int(lookalike.size()), 5);
    QTest::newRow("literal holding a status line and a FETCH line")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << fetch(2, "BODY[]<0> " + literal(trickyData)) + Ok << done << trickyData << words;
    QTest::newRow("another message's FETCH with such a literal")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << fetch(5, "BODY[]<0> " + literal(trickyData)) + NormalFetch + Ok << done << Data << words;
    QByteArray everyByte(256, '\0');
    for (int i = 0; i < 256; ++i)
        everyByte[i] = static_cast<char>(i);
    QTest::newRow("every byte value")
        << QByteArray("bb7") << 2LL << 0LL << 256LL
        << fetch(2, "BODY[]<0> " + literal(everyByte)) + Ok << done << everyByte << words;
    // The header section is a BODY item too, but not the one asked for. The quoted date holds a
    // parenthesis, an escaped quote and {3}, none of which may end the list or announce a literal;
    // the three bytes of the second literal hold an open parenthesis and a quote that must not be
    // counted either.
    QTest::newRow("other items with literals and strings before ours")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << fetch(2, "UID 9 BODY[HEADER.FIELDS (SUBJECT)] " + literal("Subject: x\r\n\r\n") +
                        " INTERNALDATE \"a) \\\" {3}\" ENVELOPE (\"d\" " + literal("s(\"") +
                        " NIL ((\"n\" NIL \"m\" \"h\"))) BODY[]<0> " + literal(Data)) +
               Ok
        << done << Data << words;
    // The two bodies have the same origin and size but different bytes, so the result shows that
    // the first one is kept.
    QTest::newRow("second BODY item is skipped")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << NormalFetch + fetch(2, "BODY[]<0> " + literal(messageBytes(200, 9))) + Ok << done << Data
        << words;

    // The message ends before the block does.
    QTest::newRow("short literal")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << fetch(2, "BODY[]<0> " + literal(Data.left(150))) + Ok << done << Data.left(150) << words;
    // Empty data at the offset asked for is an answer: the reply is Done with no bytes, which
    // tells the caller that the message ends here.
    QTest::newRow("empty literal")
        << QByteArray("bb7") << 2LL << 20000LL << 200LL
        << fetch(2, "BODY[]<20000> {0}\r\n FLAGS (\\Seen)") + Ok << done << QByteArray() << words;
    QTest::newRow("NIL") << QByteArray("bb7") << 2LL << 20000LL << 200LL
                         << fetch(2, "BODY[]<20000> NIL") + Ok << done << QByteArray() << words;
    QTest::newRow("empty quoted string")
        << QByteArray("bb7") << 2LL << 40000LL << 5000LL << fetch(2, "BODY[]<40000> \"\"") + Ok
        << done << QByteArray() << words;
    // The escapes are resolved, so the body is the five bytes a, quote, b, backslash, c. Fewer
    // than the 200 asked for, they also mark the end of the message.
    QTest::newRow("quoted string with escapes") << QByteArray("bb7") << 2LL << 0LL << 200LL
                                                << fetch(2, "BODY[]<0> \"a\\\"b\\\\c\" UID 4") + Ok
                                                << done << QByteArray("a\"b\\c") << words;

    // More than asked: only the bytes at D .. D+K-1 of the message, by the announced origin.
    QTest::newRow("larger literal than asked")
        << QByteArray("bb7") << 2LL << 0LL << 100LL << NormalFetch + Ok << done << Data.left(100)
        << words;
    // Without an origin the data counts from byte 0, so the block at 100 of 50 bytes is cut out of
    // the 200 that came.
    QTest::newRow("offset ignored, whole message from byte 0")
        << QByteArray("bb7") << 2LL << 100LL << 50LL << fetch(2, "BODY[] " + literal(Data)) + Ok
        << done << Data.mid(100, 50) << words;
    // The data covers bytes 0 to 119 and the request 100 to 149; they share 100 to 119, so 20
    // bytes come out and the message ends inside the block.
    QTest::newRow("origin before the offset, message ends inside the block")
        << QByteArray("bb7") << 2LL << 100LL << 50LL
        << fetch(2, "BODY[]<0> " + literal(Data.left(120))) + Ok << done << Data.mid(100, 20)
        << words;

    // Several requests in flight: the server may send the parts of other requests before and
    // after ours, all before our status line.
    QTest::newRow("later and earlier blocks around ours")
        << QByteArray("bb7") << 2LL << 200LL << 200LL
        << fetch(2, "BODY[]<400> " + literal(messageBytes(200, 5))) +
               fetch(2, "FLAGS (\\Seen) BODY[]<0> " + literal(messageBytes(200, 6))) +
               fetch(2, "BODY[]<200> " + literal(Data)) + "bb6 OK done\r\n" + Ok
        << done << Data << words;
    // Taken for ours, this NIL would report the end of the message at 200 although the block
    // follows.
    QTest::newRow("NIL for another block")
        << QByteArray("bb7") << 2LL << 200LL << 200LL
        << fetch(2, "BODY[]<400> NIL") + fetch(2, "BODY[]<200> " + literal(Data)) + Ok << done
        << Data << words;
    // The origin is the number before the dot; the length after it does not take part in the
    // choice of the block.
    QTest::newRow("origin with the length echoed")
        << QByteArray("bb7") << 2LL << 200LL << 200LL
        << fetch(2, "BODY[]<400.200> " + literal(messageBytes(200, 5))) +
               fetch(2, "BODY[]<200.200> " + literal(Data)) + Ok
        << done << Data << words;
    // Whole-message data of 200 bytes ends exactly at the offset, which proves that nothing is
    // left: Done with an empty body. With an origin given, the same bytes are only the block
    // before ours, an error in a row further down.
    QTest::newRow("message ends right at the offset, no origin")
        << QByteArray("bb7") << 2LL << 200LL << 100LL << fetch(2, "BODY[] " + literal(Data)) + Ok
        << done << QByteArray() << words;

    // Refusals.
    QTest::newRow("NO") << QByteArray("bb7") << 2LL << 0LL << 200LL
                        << QByteArray("bb7 NO Some messages were also expunged.\r\n") << refused
                        << QByteArray() << QByteArray("Some messages were also expunged.");
    QTest::newRow("BAD")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << QByteArray("* 3 EXISTS\r\nbb7 BAD Error in IMAP command FETCH: Invalid messageset\r\n")
        << refused << QByteArray() << QByteArray("Error in IMAP command FETCH: Invalid messageset");
    // The code in brackets stays part of the text, which begins right after the status word.
    QTest::newRow("no in lower case")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << QByteArray("bb7 no [SERVERBUG] Internal error\r\n") << refused << QByteArray()
        << QByteArray("[SERVERBUG] Internal error");

    // Replies that cannot be made sense of.
    QTest::newRow("OK without data") << QByteArray("bb7") << 2LL << 0LL << 200LL
                                     << fetch(2, "FLAGS (\\Seen)") + "bb7 OK done\r\n"
                                     << error << QByteArray() << QByteArray("done");
    // The status line was read and its text is kept, but OK without data for our message is an
    // error and not an empty block.
    QTest::newRow("data only for another message")
        << QByteArray("bb7") << 2LL << 0LL << 200LL << fetch(3, "BODY[]<0> " + literal(Data)) + Ok
        << error << QByteArray() << words;
    // Another request's part only (its origin after D, or ending at D): no data of our own.
    QTest::newRow("origin after the offset")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << fetch(2, "BODY[]<100> " + literal(Data.left(50))) + Ok << error << QByteArray() << words;
    QTest::newRow("the block before ours only")
        << QByteArray("bb7") << 2LL << 200LL << 200LL
        << fetch(2, "BODY[]<0> " + literal(Data.left(200))) + Ok << error << QByteArray() << words;
    // Data from byte 0 that stops at 200 says nothing about an offset of 1000, unlike data that
    // reaches the offset exactly.
    QTest::newRow("message ends before the offset")
        << QByteArray("bb7") << 2LL << 1000LL << 200LL << fetch(2, "BODY[] " + literal(Data)) + Ok
        << error << QByteArray() << words;
    // The error comes at this line and is final: the good status line behind it is no longer read,
    // so the status text stays empty.
    QTest::newRow("unreadable literal size")
        << QByteArray("bb7") << 2LL << 0LL << 200LL << "* 2 FETCH (BODY[]<0> {2x0}\r\n" + Ok
        << error << QByteArray() << QByteArray();
    QTest::newRow("literal size not at the line end")
        << QByteArray("bb7") << 2LL << 0LL << 200LL << "* 2 FETCH (BODY[]<0> {200} x\r\n" + Data
        << error << QByteArray() << QByteArray();
    // One parenthesis closes the flags and none the response, so the line ends inside the list.
    QTest::newRow("FETCH cut short")
        << QByteArray("bb7") << 2LL << 0LL << 200LL << "* 2 FETCH (FLAGS (\\Seen)\r\n" + Ok << error
        << QByteArray() << QByteArray();
    QTest::newRow("data as a list")
        << QByteArray("bb7") << 2LL << 0LL << 200LL << fetch(2, "BODY[]<0> (a b)") + Ok << error
        << QByteArray() << QByteArray();
    // Twenty nines do not fit into 64 bits. The literal belongs to message 3, but without its size
    // the reader could not tell where it ends, so it is an error here as well.
    QTest::newRow("huge literal size")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << QByteArray("* 3 FETCH (BODY[]<0> {99999999999999999999}\r\n") << error << QByteArray()
        << QByteArray();
    // The data had arrived before the status word proved unknown, so the body still holds it
    // although the state is an error.
    QTest::newRow("unknown tagged status")
        << QByteArray("bb7") << 2LL << 0LL << 200LL << NormalFetch + "bb7 MAYBE later\r\n"
        << error << Data << QByteArray();
    // One byte more than the cap without a line end is enough; otherwise a server that sends no
    // line end could make the reader hold any amount.
    QTest::newRow("line without end beyond the cap")
        << QByteArray("bb7") << 2LL << 0LL << 200LL
        << "* 3 EXISTS\r\n" + QByteArray(int(imap::BlockReplyReader::MaxLineBytes) + 1, 'x')
        << error << QByteArray() << QByteArray();
}

void TestBlockReplyReader::readsReply() {
    QFETCH(QByteArray, tag);
    QFETCH(qint64, message);
    QFETCH(qint64, offset);
    QFETCH(qint64, count);
    QFETCH(QByteArray, reply);
    QFETCH(int, state);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, statusText);

    Outcome first;
    // Whole has to come first, as its outcome is what the other two cuts are compared with.
    for (Cut cut : {Cut::Whole, Cut::Bytewise, Cut::Random}) {
        imap::BlockReplyReader reader;
        reader.reset(view(tag), message, offset, count);
        if (cut == Cut::Bytewise) {
            // On the way, the reader never reports a different end than the final one, and the body
            // only grows at its end.
            for (qsizetype i = 0; i < reply.size(); ++i) {
                // The one-byte array is gone after this statement, so the reader must have copied
                // whatever it shows later.
                reader.feed(view(reply.mid(i, 1)));
                // The final state may be reached before the last byte, for instance when bytes
                // follow the status line, but no other end may show up on the way.
                QVERIFY2(reader.state() == State::Waiting || int(reader.state()) == state,
                         qPrintable(QStringLiteral("early end after %1 bytes").arg(i + 1)));
                // Until the end is reached the body must be a beginning of the expected one; once
                // it is, the comparison after the loop decides.
                QVERIFY(body.startsWith(bytesOf(reader.body())) || int(reader.state()) == state);
                // Holds after each byte, so even a literal larger than the block does not overfill
                // the body for a moment.
                QVERIFY(reader.body().size() <= std::size_t(count));
            }
        } else {
            feedCut(reader, reply, cut);
        }
        const Outcome got = outcomeOf(reader);
        const QByteArray where = cutName(cut);
        QVERIFY2(int(got.state) == state,
                 (where + ": " + QByteArray::fromStdString(got.error)).constData());
        QVERIFY2(got.body == body, where.constData());
        QVERIFY2(got.statusText == statusText, where.constData());
        // An error text goes with a protocol error and with nothing else; a refusal leaves it
        // empty and has its words in the status text.
        QVERIFY2(got.error.empty() == (state != int(State::ProtocolError)), where.constData());
        // Bytes that come after the end or after an error count as well.
        QVERIFY2(got.fed == std::uint64_t(reply.size()), where.constData());
        // A finished reply with fewer bytes than asked marks the end of the message: 150 of 200
        // does, 100 of 100 does not, even if the server sent more. Refusals and errors say nothing
        // about the end.
        QVERIFY2(got.endsHere == (state == int(State::Done) && body.size() < count),
                 where.constData());
        QVERIFY(reader.heldBytes() <= std::size_t(count) + imap::BlockReplyReader::MaxLineBytes);
        if (cut == Cut::Whole)
            first = got;
        else
            QVERIFY2(got == first, (where + ": differs from the reply fed whole").constData());
    }
}

void TestBlockReplyReader::staysWaitingUntilStatusLineIsWhole() {
    // Pieces end inside the literal's size, inside its CR LF, inside the literal and inside the
    // tag.
    const QByteArray reply = NormalFetch + Ok;
    imap::BlockReplyReader reader;
    reader.reset("bb7", 2, 0, 200);
    // The size is cut after its first digit; a reader that took it as it stands would expect 2
    // bytes instead of 200.
    reader.feed("* 2 FETCH (BODY[]<0> {2");
    QVERIFY(!reader.bodyAnnounced());
    reader.feed("00}\r");
    QVERIFY(!reader.bodyAnnounced());
    // The announcement counts only once the LF is there, since the first byte of the literal
    // follows directly after it.
    reader.feed(std::string_view("\n", 1));
    QVERIFY(reader.bodyAnnounced());
    QCOMPARE(reader.announcedSize(), std::uint64_t(200));
    QCOMPARE(reader.bodyExpected(), std::uint64_t(200));
    reader.feed(view(Data.left(120)));
    // The body can be read while the literal is still arriving: 120 bytes now, the other 80 with
    // the next piece.
    QCOMPARE(bytesOf(reader.body()), Data.left(120));
    reader.feed(view(Data.mid(120) + ")\r\nbb"));
    QCOMPARE(bytesOf(reader.body()), Data);
    // All 200 bytes are there, but the reply ends with the tagged status line, of which only "bb"
    // has come.
    QCOMPARE(reader.state(), State::Waiting);
    // A CR alone does not end the line, so the status is not reported yet.
    reader.feed("7 OK Fetch completed.\r");
    QCOMPARE(reader.state(), State::Waiting);
    QVERIFY(!reader.statusArrived());
    reader.feed("\n");
    QCOMPARE(reader.state(), State::Done);
    QCOMPARE(reader.status(), imap::BlockReplyReader::Status::Ok);
    QCOMPARE(reader.bodyForm(), imap::BlockReplyReader::BodyForm::Literal);
    // As many bytes came as were asked for, which leaves open whether the message goes on.
    QVERIFY(!reader.messageEndsHere());
    QCOMPARE(reader.bytesFed(), std::uint64_t(reply.size()));

    // Nothing fed after our status line changes the result, but it is counted.
    reader.feed("bb7 NO changed my mind\r\n");
    QCOMPARE(reader.state(), State::Done);
    QCOMPARE(bytesOf(reader.statusText()), QByteArray("Fetch completed."));
    // The late line is 22 characters and its CR LF.
    QCOMPARE(reader.bytesFed(), std::uint64_t(reply.size()) + 24);
}

void TestBlockReplyReader::startsAfreshOnReset() {
    imap::BlockReplyReader reader;
    reader.reset("bb7", 2, 0, 200);
    reader.feed(view(NormalFetch + Ok));
    QCOMPARE(reader.state(), State::Done);

    const QByteArray next = messageBytes(100, 3);
    // The same reader takes the next request; body, state and byte count begin anew, and the
    // request may use another tag, offset and count.
    reader.reset("bb8", 2, 200, 100);
    QCOMPARE(reader.state(), State::Waiting);
    QVERIFY(reader.body().empty());
    QCOMPARE(reader.bytesFed(), std::uint64_t(0));
    // A reply to the old tag no longer counts.
    reader.feed(view(Ok + fetch(2, "BODY[]<200> " + literal(next))));
    QCOMPARE(reader.state(), State::Waiting);
    reader.feed("bb8 OK done\r\n");
    QCOMPARE(reader.state(), State::Done);
    QCOMPARE(bytesOf(reader.body()), next);
    QCOMPARE(reader.offset(), std::int64_t(200));
    QCOMPARE(reader.count(), std::int64_t(100));

    // A reader after a protocol error is usable again after a reset.
    reader.reset("bb9", 2, 300, 100);
    // OK without any data brings about the error from which the next reset has to recover.
    reader.feed("bb9 OK nothing\r\n");
    QCOMPARE(reader.state(), State::ProtocolError);
    reader.reset("bb10", 2, 300, 100);
    // An empty literal at the offset is enough for Done, and with 0 of 100 bytes it marks the end
    // of the message.
    reader.feed(view(fetch(2, "BODY[]<300> {0}\r\n") + "bb10 OK done\r\n"));
    QCOMPARE(reader.state(), State::Done);
    QVERIFY(reader.messageEndsHere());
}

void TestBlockReplyReader::skipsLargeForeignLiteralWithoutHoldingIt() {
    // Another message's 4 MB literal, then ours: its bytes pass through without being held.
    const QByteArray foreign = messageBytes(4 * 1024 * 1024, 7);
    imap::BlockReplyReader reader;
    reader.reset("bb7", 2, 0, 200);
    reader.feed(view("* 9 FETCH (BODY[] " + literal(foreign.left(1000))));
    std::size_t most = 0;
    for (qsizetype at = 1000; at < foreign.size(); at += 65536) {
        reader.feed(view(foreign.mid(at, 65536)));
        most = std::max(most, reader.heldBytes());
    }
    QVERIFY(most < 1024);
    reader.feed(view(")\r\n" + NormalFetch + Ok));
    QCOMPARE(reader.state(), State::Done);
    QCOMPARE(bytesOf(reader.body()), Data);
}

void TestBlockReplyReader::randomBytesKeepMemoryBounded() {
    // Random mixtures of reply fragments and noise: whatever they hold, the reader neither crashes
    // nor holds more than the block and one capped line, nor yields more than the block.
    const std::vector<QByteArray> fragments = {"* 2 FETCH (",
                                               "* 3 FETCH (",
                                               "BODY[]<0> ",
                                               "BODY[] ",
                                               "{5}\r\n",
                                               "{0}\r\n",
                                               "{70000}\r\n",
                                               "{12",
                                               ")",
                                               "(",
                                               "\"",
                                               "\\",
                                               " ",
                                               "\r\n",
                                               "\n",
                                               "\r",
                                               "NIL",
                                               "FLAGS (\\Seen)",
                                               "bb7 OK x\r\n",
                                               "bb7 no\r\n",
                                               "* 1 EXISTS",
                                               "* OK [x] ",
                                               "bb17 ",
                                               "}"};
    std::mt19937 random(20240607);
    std::uniform_int_distribution<int> byte(0, 255);
    // The four values beyond the last fragment stand for noise, so with 24 fragments about one
    // part in seven is a run of up to 400 random bytes.
    std::uniform_int_distribution<std::size_t> pick(0, fragments.size() + 3);
    std::uniform_int_distribution<int> length(0, 400);
    std::uniform_int_distribution<std::size_t> piece(1, 3000);
    // Far below the 70000 of the largest literal among the fragments, so data beyond the block has
    // to be dropped and not stored.
    const std::int64_t count = 1000;
    int settled = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray reply;
        const int parts = length(random);
        for (int i = 0; i < parts; ++i) {
            const std::size_t k = pick(random);
            if (k < fragments.size()) {
                reply += fragments[k];
            } else {
                for (int n = length(random); n > 0; --n)
                    reply += static_cast<char>(byte(random));
            }
        }
        // Six of the 300 rounds, 0, 50 and so on up to 250, end in a run of twice the line cap
        // without a line end, which the other fragments would hardly produce.
        if (round % 50 == 0)
            reply += QByteArray(int(imap::BlockReplyReader::MaxLineBytes) * 2, 'z');
        imap::BlockReplyReader reader;
        reader.reset("bb7", 2, 0, count);
        const std::string_view all = view(reply);
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t n = std::min(piece(random), all.size() - at);
            reader.feed(all.substr(at, n));
            at += n;
            // Checked after each piece, because a peak in the middle of a reply would be gone
            // again at its end.
            QVERIFY(reader.heldBytes() <=
                    std::size_t(count) + imap::BlockReplyReader::MaxLineBytes);
            QVERIFY(reader.body().size() <= std::size_t(count));
        }
        QCOMPARE(reader.bytesFed(), std::uint64_t(reply.size()));
        // Exactly one of the two holds: the state is a protocol error, or the error text is empty.
        QVERIFY((reader.state() == State::ProtocolError) != reader.errorText().empty());
        if (reader.state() != State::Waiting)
            ++settled;
    }
    // The mixtures reach the reader's ends, not only its waiting.
    QVERIFY(settled > 0);
}

void TestBlockReplyReader::refusesEmptyRequest() {
    imap::BlockReplyReader reader;
    // A request needs at least one byte and an offset of 0 or more. Both calls throw, and the
    // reader is afterwards still one without a request, as the feed below shows.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, reader.reset("bb7", 2, 0, 0));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, reader.reset("bb7", 2, -1, 200));
    // A reader that was never given a request waits forever, whatever arrives.
    reader.feed(view(NormalFetch + Ok + " OK\r\n"));
    QCOMPARE(reader.state(), State::Waiting);
}

// The second number in the angle brackets is a count and not an end: <40000.5000> asks for bytes
// 40000 to 44999. The text has neither tag nor line end.
void TestBlockReplyReader::buildsRequest_data() {
    QTest::addColumn<qint64>("message");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("first block") << 1LL << 0LL << 20000LL << QByteArray("FETCH 1 BODY[]<0.20000>");
    QTest::newRow("later part") << 5LL << 40000LL << 5000LL
                                << QByteArray("FETCH 5 BODY[]<40000.5000>");
    // Message number and offset near the top of a signed 32-bit integer must come out in full,
    // without a sign or a cut.
    QTest::newRow("largest numbers") << 2147483647LL << 2147483646LL << 1LL
                                     << QByteArray("FETCH 2147483647 BODY[]<2147483646.1>");
}

void TestBlockReplyReader::buildsRequest() {
    QFETCH(qint64, message);
    QFETCH(qint64, offset);
    QFETCH(qint64, count);
    QFETCH(QByteArray, command);
    QCOMPARE(QByteArray::fromStdString(imap::blockRequest(message, offset, count)), command);
}

// Blocks asked for by UID (message 2 in the list, UID 57): a response is the message's by its UID
// item, or by its number before any UID item has said otherwise.
void TestBlockReplyReader::readsByUid_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("body");
    const int done = int(State::Done);
    const int error = int(State::ProtocolError);
    QTest::newRow("Dovecot: UID first")
        << fetch(2, "UID 57 BODY[]<0> " + literal(Data)) + Ok << done << Data;
    // The list has moved and the message is now number 1; the UID alone makes the response ours.
    QTest::newRow("number changed, UID the same")
        << fetch(1, "UID 57 BODY[]<0> " + literal(Data)) + Ok << done << Data;
    // The number fits but the UID in front of the body does not, so this data is skipped. The two
    // bodies differ, so picking the wrong one would show.
    QTest::newRow("our number, another UID: passed over")
        << fetch(2, "UID 58 BODY[]<0> " + literal(messageBytes(200, 3))) +
               fetch(5, "UID 57 BODY[]<0> " + literal(Data)) + Ok
        << done << Data;
    // The body comes before the UID, so the number 2 has to decide at first, and the UID then
    // confirms it.
    QTest::newRow("UID after the body, ours")
        << fetch(2, "BODY[]<0> " + literal(Data) + " UID 57") + Ok << done << Data;
    // The data was taken on the strength of the number, and the UID behind it proves that wrong,
    // so the reply ends in an error. The body given in this row is not compared, since readsByUid
    // looks at it only for Done.
    QTest::newRow("UID after the body names another message")
        << fetch(2, "BODY[]<0> " + literal(Data) + " UID 58") + Ok << error << Data;
    QTest::newRow("the message is gone")
        << fetch(3, "FLAGS (\\Seen)") + Ok << error << QByteArray();
}

void TestBlockReplyReader::readsByUid() {
    QFETCH(QByteArray, reply);
    QFETCH(int, state);
    QFETCH(QByteArray, body);
    for (Cut cut : {Cut::Whole, Cut::Bytewise, Cut::Random}) {
        imap::BlockReplyReader reader;
        // The last argument is the UID; with it, the number 2 decides only where no UID has been
        // read yet.
        reader.reset("bb7", 2, 0, 200, 57);
        feedCut(reader, reply, cut);
        QVERIFY2(int(reader.state()) == state, cutName(cut));
        if (state == int(State::Done))
            QCOMPARE(bytesOf(reader.body()), body);
    }
    QCOMPARE(QByteArray::fromStdString(imap::uidBlockRequest(57, 40000, 20000)),
             QByteArray("UID FETCH 57 BODY[]<40000.20000>"));
    // The last argument asks with PEEK, by which IMAP returns the data without setting the \Seen
    // flag.
    QCOMPARE(QByteArray::fromStdString(imap::uidBlockRequest(57, 100, 24, true)),
             QByteArray("UID FETCH 57 BODY.PEEK[]<100.24>"));
}

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestBlockReplyReader)
#include "tst_block_reply_reader.moc"
