// The router hands each byte of the line to the exchange whose command it answers, wherever the
// reads are cut, and never takes a status line inside a literal for the end of a reply.
#include "session/exchange.h"
#include "session/reply_router.h"

#include <QtTest>

#include <string>
#include <vector>

namespace {

class Recorder : public Exchange {
public:
    void read(std::string_view bytes) override { got += bytes; }
    std::string got;
};

struct Routed {
    Recorder a;
    Recorder b;
    ReplyRouter router;
    // Every byte that went to an exchange, in order, with its name: "a" or "b".
    std::string order;
    void route(std::string_view bytes) {
        router.route(bytes, [this](Exchange& to, std::string_view piece) {
            to.read(piece);
            order += std::string(&to == &a ? "a" : "b") + "[" + std::string(piece) + "]";
        });
    }
};

} // namespace

class TestReplyRouter : public QObject {
    Q_OBJECT
private slots:
    void splitsWhereTheReplyEnds_data();
    void splitsWhereTheReplyEnds();
    void commandsInFlightFollowTheStatusLines();
    void lineBeyondTheBoundGoesToTheHolder();
    void resetDuringDeliveryDropsTheRest();
    void oneExchangeGetsItsPartInOnePiece();
};

void TestReplyRouter::splitsWhereTheReplyEnds_data() {
    // "a" sent bb1, then "b" sent bb2. The stream arrives cut into pieces of `piece` bytes
    // (0: whole).
    QTest::addColumn<std::string>("stream");
    QTest::addColumn<int>("piece");
    QTest::addColumn<std::string>("toA");
    QTest::addColumn<std::string>("toB");
    const std::string reply1 = "* 1 EXISTS\r\nbb1 OK done\r\n";
    const std::string after = "* 2 EXISTS\r\nbb2 OK done\r\n";
    for (int piece : {0, 1, 5, 13}) {
        QTest::addRow("status line ends it, cut %d", piece)
            << reply1 + after << piece << reply1 << after;
        // In a literal a line with the tag is the message's text, not a status line.
        const std::string literal = "* 1 FETCH (BODY[] {13}\r\nbb1 OK fake\r\n)\r\n";
        QTest::addRow("status line in a literal, cut %d", piece)
            << literal + reply1 + after << piece << literal + reply1 << after;
        QTest::addRow("tag in another case, cut %d", piece)
            << std::string("BB1 ok done\r\n") + after << piece << std::string("BB1 ok done\r\n")
            << after;
        // A tagged line without a status word ends nothing; nor does another command's tag.
        QTest::addRow("no status word, cut %d", piece)
            << std::string("bb1 FOO\r\nbb12 OK x\r\n") + reply1 + after << piece
            << std::string("bb1 FOO\r\nbb12 OK x\r\n") + reply1 << after;
    }
}

void TestReplyRouter::splitsWhereTheReplyEnds() {
    QFETCH(std::string, stream);
    QFETCH(int, piece);
    QFETCH(std::string, toA);
    QFETCH(std::string, toB);
    Routed r;
    r.router.reset(&r.a);
    r.router.sent("bb1", r.a);
    r.router.sent("bb2", r.b);
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t n = piece > 0 ? std::size_t(piece) : stream.size();
        const std::string_view part = std::string_view(stream).substr(at, n);
        at += part.size();
        r.route(part);
    }
    QCOMPARE(r.a.got, toA);
    QCOMPARE(r.b.got, toB);
    QCOMPARE(r.router.inFlight(), std::size_t(0));
}

void TestReplyRouter::commandsInFlightFollowTheStatusLines() {
    Routed r;
    r.router.reset(&r.a);
    // The greeting is the first holder's.
    r.route("* OK ready\r\n");
    QCOMPARE(r.a.got, std::string("* OK ready\r\n"));
    r.router.sent("bb2", r.b);
    r.router.sent("bb3", r.b);
    QVERIFY(r.router.othersInFlight(r.a));
    QVERIFY(!r.router.othersInFlight(r.b));
    // Status lines may come in any order; each ends its own command.
    r.route("bb3 OK x\r\n");
    QCOMPARE(r.router.inFlight(), std::size_t(1));
    r.route("bb2 NO y\r\n");
    r.route("* BYE\r\n");
    QCOMPARE(r.router.inFlight(), std::size_t(0));
    QVERIFY(!r.router.othersInFlight(r.a));
    // Words after the last reply are the last sender's.
    QCOMPARE(r.b.got, std::string("bb3 OK x\r\nbb2 NO y\r\n* BYE\r\n"));
    QCOMPARE(r.order, std::string("a[* OK ready\r\n]b[bb3 OK x\r\n]b[bb2 NO y\r\n]b[* BYE\r\n]"));
}

void TestReplyRouter::lineBeyondTheBoundGoesToTheHolder() {
    Routed r;
    r.router.reset(&r.a);
    r.router.sent("bb1", r.b);
    const std::string longLine = "* " + std::string(imap::MaxLineBytes + 10, 'x');
    r.route(longLine);
    // Nothing after it can be read: not even a status line ends the reply; the holder gets it
    // all and closes the line with its own words.
    r.route("\r\nbb1 OK done\r\n");
    QCOMPARE(r.router.inFlight(), std::size_t(1));
    QCOMPARE(r.b.got, longLine + "\r\nbb1 OK done\r\n");
    QVERIFY(r.a.got.empty());
}

void TestReplyRouter::resetDuringDeliveryDropsTheRest() {
    Recorder a;
    Recorder b;
    ReplyRouter router;
    router.reset(&a);
    router.sent("bb1", a);
    router.sent("bb2", b);
    std::vector<std::string> pieces;
    router.route("bb1 OK done\r\n* 1 EXISTS\r\n", [&](Exchange& to, std::string_view piece) {
        to.read(piece);
        pieces.emplace_back(piece);
        // The exchange closed the line on reading its reply.
        router.reset(nullptr);
    });
    QCOMPARE(pieces, std::vector<std::string>{"bb1 OK done\r\n"});
    QCOMPARE(router.holder(), nullptr);
}

// Two replies of one exchange and what follows them, in one read: the exchange gets the read in
// one piece, so nothing it lets in meanwhile (a box runs the event loop) can come between its
// parts. Both commands are answered before it reads.
void TestReplyRouter::oneExchangeGetsItsPartInOnePiece() {
    Routed r;
    r.router.reset(&r.a);
    r.router.sent("bb1", r.a);
    r.router.sent("bb2", r.a);
    std::vector<std::size_t> inFlightWhenRead;
    int pieces = 0;
    r.router.route("bb1 OK x\r\n* 1 EXISTS\r\nbb2 NO y\r\n* 2 EXISTS\r\n",
                   [&](Exchange& to, std::string_view piece) {
                       ++pieces;
                       inFlightWhenRead.push_back(r.router.inFlight());
                       to.read(piece);
                   });
    QCOMPARE(pieces, 1);
    QCOMPARE(inFlightWhenRead, std::vector<std::size_t>{0});
    QCOMPARE(r.a.got, std::string("bb1 OK x\r\n* 1 EXISTS\r\nbb2 NO y\r\n* 2 EXISTS\r\n"));
}

QTEST_MAIN(TestReplyRouter)
#include "tst_reply_router.moc"
