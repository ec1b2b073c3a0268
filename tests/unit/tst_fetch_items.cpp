// The FETCH item parser behind the response reader, as the program runs it: every item kind, in
// any order, NIL, refused item lists, and the same items whether the reply comes whole, cut at any
// byte or byte by byte; a literal's bytes are handed on from the read they came in, never gathered.
#include "imap/fetch_items.h"
#include "imap/response_reader.h"

#include <QtTest>

#include <memory>
#include <string>
#include <string_view>

namespace {

// The view borrows the array's bytes, so the array must outlive it and stay unchanged. The size is
// passed along, so a zero byte inside a reply does not end it early.
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

// Makes a copy, so a logged name or value stays readable after the view it came from is gone.
QByteArray bytesOf(std::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

// There is no default case, so a compiler that checks switches can point out an enumerator added
// later. Other leaves the switch and takes the return below it.
const char* whatName(imap::ItemName what) {
    switch (what) {
    case imap::ItemName::Uid:
        return "uid";
    case imap::ItemName::Size:
        return "size";
    case imap::ItemName::Flags:
        return "flags";
    case imap::ItemName::Header:
        return "header";
    case imap::ItemName::Body:
        return "body";
    case imap::ItemName::Other:
        break;
    }
    return "other";
}

// One line per event: "fetch n", "NAME|kind|what[#number][<origin>][ nil]|value", "malformed" or
// "too large". A literal's value is the bytes handed on while it streamed.
class Recorder : public imap::ResponseSink, imap::FetchItemSink {
public:
    Recorder() = default;

    // The piece has to be remembered before the reader runs: the reader calls line() and literal()
    // from inside feed(), and literalBytes() measures what it gets against piece_.
    void feed(std::string_view piece) {
        piece_ = piece;
        reader_.feed(piece, this);
    }

    QList<QByteArray> log;
    bool literalPieceOutsideRead = false; // a literal piece did not lie in the bytes just fed
    bool streamedLiteralHadValue = false; // streamed, a literal item still carried a value

private:
    // The reader reaches these two through the ResponseSink base and they pass everything on to
    // the item parser. The parser answers through the FetchItemSink base, which is private, so
    // only the class's own code can hand itself over as that sink.
    void line(const imap::ReplyLine& line) override { items_.line(line, *this); }
    void literal(std::string_view piece) override { items_.literal(piece, *this); }

    void fetchBegins(std::uint64_t sequence) override {
        log << "fetch " + QByteArray::number(qulonglong(sequence));
    }
    // Starts a new literal: the gathered bytes are cleared, or a second literal in the same reply
    // would begin with the first one's. Name and size are kept for item() to compare with once the
    // literal has ended.
    void literalBegins(const imap::FetchItem& item) override {
        literal_.clear();
        literalName_ = bytesOf(item.name);
        announced_ = item.literalSize;
    }
    // A literal piece must point into the bytes fed last. Both of its ends are compared, so a
    // piece that is a copy held elsewhere sets the flag even when its contents are right. An empty
    // piece at the very end of the read still passes.
    void literalBytes(std::string_view piece) override {
        if (piece.data() < piece_.data() ||
            piece.data() + piece.size() > piece_.data() + piece_.size())
            literalPieceOutsideRead = true;
        // Gathering happens only here in the test, to have one value to compare with the expected
        // log.
        literal_ += bytesOf(piece);
    }
    // Turns a finished item into one log line. For a literal the value comes from the streamed
    // bytes instead of the item, and a wrong length or a changed name replaces it with "<announced
    // n>", which matches no expected row.
    void item(const imap::FetchItem& item) override {
        QByteArray value = bytesOf(item.value);
        if (item.kind == imap::ItemKind::Literal) {
            if (!item.value.empty())
                streamedLiteralHadValue = true;
            value = literal_;
            // The size came with literalBegins, the name stays what it was.
            if (literal_.size() != qsizetype(announced_) || bytesOf(item.name) != literalName_)
                value = "<announced " + QByteArray::number(qulonglong(announced_)) + ">";
        }
        QByteArray what = whatName(item.what);
        // A negative number means that the value is not one. Zero counts as a number, so
        // "RFC822.SIZE 0" logs "size#0" while an atom beyond the bound logs no "#" part.
        if (item.number >= 0)
            what += "#" + QByteArray::number(qlonglong(item.number));
        // The origin has its own flag because 0 is a real origin: "BODY[]<0>" logs "body<0>" and
        // "body[]" logs plain "body".
        if (item.originGiven)
            what += "<" + QByteArray::number(qulonglong(item.origin)) + ">";
        if (item.nil)
            what += " nil";
        // The kind's numeric value picks the letter: A for an atom such as 57, Q for a quoted
        // string, L for a literal, P for a parenthesised list. Reordering the enumerators would
        // change the letters in the log, and a kind numbered 4 would pick the string's closing
        // zero.
        log << bytesOf(item.name) + '|' + "AQLP"[int(item.kind)] + '|' + what + '|' + value;
    }
    void malformed(imap::ItemFault fault) override {
        log << (fault == imap::ItemFault::LiteralTooLarge ? "too large" : "malformed");
    }

    // Reader and parser live as long as the recorder, so a line or literal cut between two feeds
    // is picked up where it stopped.
    imap::ResponseReader reader_;
    imap::FetchItemParser items_{imap::FetchItemParser::Pieces::Streamed};
    std::string_view piece_;
    QByteArray literal_;
    QByteArray literalName_;
    std::uint64_t announced_ = 0;
};

// Writes data in wire form with its byte count in front: "abc" becomes "{3}", a line end, then
// "abc". The count is taken from the data, so the two cannot disagree.
QByteArray literal(const QByteArray& data) {
    return "{" + QByteArray::number(data.size()) + "}\r\n" + data;
}

// Message bytes holding what looks like protocol: a line end, ")", a status line, a zero byte.
const QByteArray Tricky = QByteArray("ab)\r\nbb1 OK x\r\n* 2 FETCH (\0\xFF{3}", 28);
// Ends with the empty line that closes a header; 25 bytes in all, so literal(Header) starts with
// "{25}".
const QByteArray Header = "Subject: a\r\nFrom: b@c\r\n\r\n";

} // namespace

// items() runs once per row of items_data() in streamed mode. The other two tests cover what the
// rows cannot: values as views into one kept buffer, and a parser moved in the middle of a
// literal.
class TestFetchItems : public QObject {
    Q_OBJECT
private slots:
    void items_data();
    void items();
    void oneBuffer();
    void movedWhileStreaming();
};

// A row pairs the bytes of a reply with the exact log the Recorder must produce. Names and values
// are expected as they were sent, so upper and lower case, parentheses and escapes show up
// unchanged.
void TestFetchItems::items_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<QByteArray>>("log");

    // Each kind of item the program reads.
    QTest::newRow("UID and size") << QByteArray("* 3 FETCH (UID 57 RFC822.SIZE 1234)\r\n")
                                  << QList<QByteArray>{"fetch 3", "UID|A|uid#57|57",
                                                       "RFC822.SIZE|A|size#1234|1234"};
    QTest::newRow("FLAGS") << QByteArray("* 1 FETCH (FLAGS (\\Seen \\Recent))\r\n")
                           << QList<QByteArray>{"fetch 1", "FLAGS|P|flags|(\\Seen \\Recent)"};
    // "()" is a value for FLAGS, so an item is logged; an empty item list gives the fetch event
    // alone.
    QTest::newRow("empty FLAGS, empty item list")
        << QByteArray("* 1 FETCH (FLAGS ())\r\n* 2 FETCH ()\r\n")
        << QList<QByteArray>{"fetch 1", "FLAGS|P|flags|()", "fetch 2"};
    // The spaces and parentheses inside the square brackets belong to the name; a name cut at the
    // first space would end at "BODY[HEADER.FIELDS".
    QTest::newRow("header fields literal")
        << "* 4 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] " + literal(Header) + ")\r\n"
        << QList<QByteArray>{"fetch 4",
                             "BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)]|L|header|" + Header};
    QTest::newRow("whole header, peek, origin")
        << "* 4 FETCH (BODY.PEEK[HEADER]<0> " + literal(Header) + ")\r\n"
        << QList<QByteArray>{"fetch 4", "BODY.PEEK[HEADER]<0>|L|header<0>|" + Header};
    QTest::newRow("body with origin")
        << "* 2 FETCH (BODY[]<400> " + literal(Tricky) + ")\r\n"
        << QList<QByteArray>{"fetch 2", "BODY[]<400>|L|body<400>|" + Tricky};
    // Tricky is 28 bytes long, the length echoed after the dot. Only the 400 before the dot
    // becomes the origin, while the name keeps both numbers.
    QTest::newRow("body with the length echoed")
        << "* 2 FETCH (BODY[]<400.28> " + literal(Tricky) + ")\r\n"
        << QList<QByteArray>{"fetch 2", "BODY[]<400.28>|L|body<400>|" + Tricky};
    QTest::newRow("body without origin, names in lower case")
        << "* 2 fetch (body[] " + literal(Tricky) + " uid 9)\r\n"
        << QList<QByteArray>{"fetch 2", "body[]|L|body|" + Tricky, "uid|A|uid#9|9"};
    // A literal of no bytes still gives its item, with an empty value, and the rest of the line
    // goes on to FLAGS.
    QTest::newRow("empty literal")
        << QByteArray("* 2 FETCH (BODY[]<20000> {0}\r\n FLAGS ())\r\n")
        << QList<QByteArray>{"fetch 2", "BODY[]<20000>|L|body<20000>|", "FLAGS|P|flags|()"};
    QTest::newRow("NIL") << QByteArray("* 2 FETCH (BODY[]<20000> NIL UID 8)\r\n")
                         << QList<QByteArray>{"fetch 2", "BODY[]<20000>|A|body<20000> nil|NIL",
                                              "UID|A|uid#8|8"};
    QTest::newRow("nil in lower case")
        << QByteArray("* 2 FETCH (BODY[HEADER] nil)\r\n")
        << QList<QByteArray>{"fetch 2", "BODY[HEADER]|A|header nil|nil"};
    // On the wire the value is "a\"b) \\c" in quotes. The outer quotes go, the backslashes stay,
    // and neither the escaped quote nor the parenthesis inside ends anything.
    QTest::newRow("quoted string, escapes kept")
        << QByteArray("* 2 FETCH (BODY[]<0> \"a\\\"b) \\\\c\")\r\n")
        << QList<QByteArray>{"fetch 2", "BODY[]<0>|Q|body<0>|a\\\"b) \\\\c"};

    // Any order, items the program does not ask for among them.
    QTest::newRow("body first, UID and FLAGS after its literal")
        << "* 7 FETCH (BODY[]<0> " + literal(Tricky) + " UID 12 FLAGS (\\Seen))\r\n"
        << QList<QByteArray>{"fetch 7", "BODY[]<0>|L|body<0>|" + Tricky, "UID|A|uid#12|12",
                             "FLAGS|P|flags|(\\Seen)"};
    QTest::newRow("other items with strings, lists and literals")
        << "* 1 FETCH (INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" BODY[TEXT] " + literal("x)") +
               " ENVELOPE (\"d\" NIL ((\"n\" NIL \"m\" \"h\"))) RFC822.SIZE 9)\r\n"
        << QList<QByteArray>{"fetch 1", "INTERNALDATE|Q|other|17-Jul-1996 02:44:25 -0700",
                             "BODY[TEXT]|L|other|x)",
                             "ENVELOPE|P|other|(\"d\" NIL ((\"n\" NIL \"m\" \"h\")))",
                             "RFC822.SIZE|A|size#9|9"};
    // The item is a list and not a literal, so its streamed value is empty; oneBuffer() expects
    // the full text for the same list. The ")" in the literal "a)b" must not close the list.
    QTest::newRow("a list holding a literal streams no value")
        << "* 1 FETCH (ENVELOPE (\"d\" " + literal("a)b") + " NIL) UID 3)\r\n"
        << QList<QByteArray>{"fetch 1", "ENVELOPE|P|other|", "UID|A|uid#3|3"};
    // Near misses in spelling must come out as "other" without being refused. BODY.PEEK[] is among
    // them although BODY.PEEK[HEADER] above counts as a header. UIDX shows that an unknown item
    // still gets its number.
    QTest::newRow("names that are none of ours")
        << QByteArray("* 1 FETCH (BODY.PEEK[]<0> NIL BODY[]<x> NIL BODY[]0 NIL UIDX 1 BODY[1] "
                      "NIL)\r\n")
        << QList<QByteArray>{"fetch 1",
                             "BODY.PEEK[]<0>|A|other nil|NIL",
                             "BODY[]<x>|A|other nil|NIL",
                             "BODY[]0|A|other nil|NIL",
                             "UIDX|A|other#1|1",
                             "BODY[1]|A|other nil|NIL"};
    // The sequence number here is 2 to the power 32, so it must not be squeezed into 32 bits. The
    // 16-digit UID keeps its text but gets no number, and the list is read on.
    QTest::newRow("a number beyond the bound is no number")
        << QByteArray("* 4294967296 FETCH (UID 1000000000000000 RFC822.SIZE 0)\r\n")
        << QList<QByteArray>{"fetch 4294967296", "UID|A|uid|1000000000000000",
                             "RFC822.SIZE|A|size#0|0"};
    // The status line ends in "{3}" but announces no literal. Taken as one, it would swallow the
    // "* 2" of the next response, and "fetch 2" would be missing.
    QTest::newRow("two responses, other lines around them")
        << "* 3 EXISTS\r\n* 1 FETCH (UID 5)\r\n* OK [ALERT] x {3}\r\n* 2 FETCH (BODY[]<0> " +
               literal("abc") + ")\r\nbb1 OK FETCH (done)\r\n"
        << QList<QByteArray>{"fetch 1", "UID|A|uid#5|5", "fetch 2", "BODY[]<0>|L|body<0>|abc"};
    QTest::newRow("bare LF line ends")
        << QByteArray("* 2 FETCH (UID 4 BODY[]<0> {3}\nabc)\n")
        << QList<QByteArray>{"fetch 2", "UID|A|uid#4|4", "BODY[]<0>|L|body<0>|abc"};

    // Not FETCH responses.
    QTest::newRow("EXISTS, status lines, continuation")
        << QByteArray("* 3 EXISTS\r\n* OK FETCH (UID 1)\r\nbb1 OK FETCH (UID 1)\r\n+ FETCH\r\n")
        << QList<QByteArray>{};
    // Exactly one space is accepted on each side of the number; otherwise the line is passed over
    // without any event, not even "malformed".
    QTest::newRow("FETCH without a number or with two spaces")
        << QByteArray("* FETCH (UID 1)\r\n*  1 FETCH (UID 1)\r\n* 1  FETCH (UID 1)\r\n")
        << QList<QByteArray>{};

    // Item lists refused: what came before stands, nothing after is handed on.
    QTest::newRow("no parenthesis")
        << QByteArray("* 2 FETCH UID 5\r\n") << QList<QByteArray>{"fetch 2", "malformed"};
    // The fetch event comes as soon as the response is recognised, before its item list is
    // checked, so a refused list still logs "fetch 2" first.
    QTest::newRow("nothing after FETCH")
        << QByteArray("* 2 FETCH\r\n") << QList<QByteArray>{"fetch 2", "malformed"};
    QTest::newRow("two spaces between items")
        << QByteArray("* 2 FETCH (UID 5  RFC822.SIZE 9)\r\n")
        << QList<QByteArray>{"fetch 2", "UID|A|uid#5|5", "malformed"};
    QTest::newRow("name without value")
        << QByteArray("* 2 FETCH (UID)\r\n") << QList<QByteArray>{"fetch 2", "malformed"};
    // Without a space or ")" after it the 5 might be only the start of a number, so no UID item is
    // handed on. In the next row the size 12 has its space behind it and stands.
    QTest::newRow("atom broken off by the line end")
        << QByteArray("* 2 FETCH (UID 5\r\n") << QList<QByteArray>{"fetch 2", "malformed"};
    QTest::newRow("list broken off by the line end")
        << QByteArray("* 1 FETCH (RFC822.SIZE 12 FLAGS (\\Seen\r\n")
        << QList<QByteArray>{"fetch 1", "RFC822.SIZE|A|size#12|12", "malformed"};
    QTest::newRow("quoted string over a line end")
        << QByteArray("* 1 FETCH (BODY[]<0> \"ab\r\ncd\")\r\n")
        << QList<QByteArray>{"fetch 1", "malformed"};
    QTest::newRow("quoted string ending in a backslash")
        << QByteArray("* 1 FETCH (BODY[]<0> \"ab\\\r\n")
        << QList<QByteArray>{"fetch 1", "malformed"};
    // Once the item is refused, the bytes of Tricky are read as ordinary lines. The last of them
    // starts like a FETCH response but has no line end, so it adds no event.
    QTest::newRow("literal size not at the line end")
        << "* 2 FETCH (BODY[]<0> {3} x\r\n" + Tricky << QList<QByteArray>{"fetch 2", "malformed"};
    QTest::newRow("literal size with a letter") << QByteArray("* 2 FETCH (BODY[]<0> {2x0}\r\n")
                                                << QList<QByteArray>{"fetch 2", "malformed"};
    // A well-formed size that is too big has a fault of its own, kept apart from the syntax errors
    // around it.
    QTest::newRow("literal size beyond the bound")
        << QByteArray("* 2 FETCH (BODY[]<0> {9999999999999999}\r\n")
        << QList<QByteArray>{"fetch 2", "too large"};
    QTest::newRow("a section that never closes")
        << QByteArray("* 2 FETCH (BODY[HEADER.FIELDS (SUBJECT) {3}\r\nabc)\r\n")
        << QList<QByteArray>{"fetch 2", "malformed"};
    // The UID was complete before the stray "x" came and stays in the log. A refusal ends with its
    // own response: the next FETCH is read as usual.
    QTest::newRow("bytes after the closing parenthesis")
        << QByteArray("* 2 FETCH (UID 5) x\r\n* 3 FETCH (UID 6)\r\n")
        << QList<QByteArray>{"fetch 2", "UID|A|uid#5|5", "malformed", "fetch 3", "UID|A|uid#6|6"};
    QTest::newRow("a quote in a name")
        << QByteArray("* 2 FETCH (UI\"D 5)\r\n") << QList<QByteArray>{"fetch 2", "malformed"};
}

// A reply of n bytes is run n + 2 times: cuts 0 to n feed two pieces, and the last round, n + 1,
// feeds single bytes. Each round has a fresh Recorder, so nothing carries over from one cut to the
// next.
void TestFetchItems::items() {
    QFETCH(QByteArray, reply);
    QFETCH(QList<QByteArray>, log);
    const std::string_view all = view(reply);
    // Whole, then cut in two at every byte, then byte by byte: the same events each time.
    for (std::size_t cut = 0; cut <= all.size() + 1; ++cut) {
        Recorder recorder;
        if (cut <= all.size()) {
            // At cut 0 or at the full length one of the pieces is empty, which covers the whole
            // reply in one read and checks that an empty read does no harm.
            recorder.feed(all.substr(0, cut));
            recorder.feed(all.substr(cut));
        } else {
            for (std::size_t i = 0; i < all.size(); ++i)
                recorder.feed(all.substr(i, 1));
        }
        const QByteArray where = cut <= all.size() ? "cut at " + QByteArray::number(qulonglong(cut))
                                                   : QByteArray("byte by byte");
        QVERIFY2(recorder.log == log, (where + ": " + recorder.log.join(" / ")).constData());
        QVERIFY2(!recorder.literalPieceOutsideRead, where.constData());
        QVERIFY2(!recorder.streamedLiteralHadValue, where.constData());
    }
}

namespace {

// Collects the items of a reply fed whole as the list parsers feed the reply they keep.
class Kept : public imap::ResponseSink, imap::FetchItemSink {
public:
    // The whole parse happens in the constructor. That works because items and parser_ are
    // initialised before its body runs, and the callbacks already reach the overrides of this
    // class. The reader can be local, as nothing is fed later.
    explicit Kept(std::string_view buffer) {
        imap::ResponseReader reader;
        reader.reset({});
        reader.feed(buffer, this);
    }
    // The copied items still hold views into the buffer given to the constructor, so that buffer
    // must outlive this object.
    QList<imap::FetchItem> items;

private:
    void line(const imap::ReplyLine& line) override { parser_.line(line, *this); }
    void literal(std::string_view piece) override { parser_.literal(piece, *this); }
    void item(const imap::FetchItem& item) override { items << item; }
    imap::FetchItemParser parser_{imap::FetchItemParser::Pieces::OneBuffer};
};

} // namespace

void TestFetchItems::oneBuffer() {
    // A kept reply read at once: every value is a view into it, a literal's bytes and a list
    // that holds a literal included.
    const QByteArray reply = "* 1 FETCH (ENVELOPE (\"d\" " + literal("a)b") +
                             " NIL) BODY[HEADER] " + literal(Header) + " BODY[]<0> {0}\r\n)\r\n";
    const std::string_view all = view(reply);
    const Kept kept(all);
    QCOMPARE(kept.items.size(), 3);
    // The list's value is the unbroken stretch of the reply from "(" to ")", so the "{3}" and the
    // line end in front of the literal's bytes are part of it.
    const QList<QByteArray> values{"(\"d\" {3}\r\na)b NIL)", Header, QByteArray()};
    for (qsizetype i = 0; i < kept.items.size(); ++i) {
        const imap::FetchItem& item = kept.items[i];
        QCOMPARE(bytesOf(item.value), values[i]);
        // Equal contents alone would also pass for a copy; comparing the pointers shows that name
        // and value lie inside the reply. The empty literal is held to this too, so its value must
        // point into the reply and not be a null view.
        QVERIFY(item.name.data() >= all.data() &&
                item.name.data() + item.name.size() <= all.data() + all.size());
        QVERIFY(item.value.data() >= all.data() &&
                item.value.data() + item.value.size() <= all.data() + all.size());
    }
    QCOMPARE(bytesOf(kept.items[0].name), QByteArray("ENVELOPE"));
    QCOMPARE(kept.items[1].what, imap::ItemName::Header);
    QCOMPARE(kept.items[2].kind, imap::ItemKind::Literal);
    QCOMPARE(bytesOf(imap::itemBytes(kept.items[1])), Header);
}

// The lines are built by hand, without a ResponseReader, so the test decides when the line's text
// disappears and when the parser moves.
void TestFetchItems::movedWhileStreaming() {
    // The download's readers sit in a queue and may move while a literal streams: the item still
    // carries its name, and the line it was read from may be gone.
    struct Names : imap::FetchItemSink {
        QList<QByteArray> names;
        void literalBegins(const imap::FetchItem& item) override { names << bytesOf(item.name); }
        void item(const imap::FetchItem& item) override { names << bytesOf(item.name); }
    } sink;
    auto first = std::make_unique<imap::FetchItemParser>();
    std::string text = "* 2 FETCH (UID 5 BODY[]<0> {3}";
    imap::ReplyLine line;
    line.text = text;
    line.kind = imap::LineKind::Untagged;
    // Mark and size tell the parser that three literal bytes follow this line; the "{3}" in the
    // text agrees with them.
    line.literal = imap::LiteralMark::Size;
    line.literalSize = 3;
    first->line(line, sink);
    // The same length is written over the old text, so a name kept as a view into the line would
    // now read as a row of "x".
    text.assign(text.size(), 'x');
    imap::FetchItemParser second = std::move(*first);
    // Destroying the moved-from parser makes sure that the second one cannot lean on anything
    // stored inside the first.
    first.reset();
    second.literal("abc", sink);
    imap::ReplyLine rest;
    rest.text = ")";
    // What follows a literal belongs to the same response, so the line is marked Continued and not
    // Untagged.
    rest.kind = imap::LineKind::Continued;
    second.line(rest, sink);
    // UID comes from item(). BODY[]<0> comes once from literalBegins() before the move and once
    // from item() after it, when the name has to be the parser's own copy.
    QCOMPARE(sink.names, (QList<QByteArray>{"UID", "BODY[]<0>", "BODY[]<0>"}));
    QVERIFY(second.closed());
}

QTEST_APPLESS_MAIN(TestFetchItems)
#include "tst_fetch_items.moc"
