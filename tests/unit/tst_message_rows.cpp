// The message list's rows as the list keeps them: numbers per row and the header texts of a whole
// listing in one store. Every text must come back through the model exactly as it went in, whatever
// its script, length or neighbours, and a listing read in pieces must give the rows a listing read
// whole gives; a new listing leaves nothing of the last one behind.
#include "imap/list_replies.h"
#include "imap/response_reader.h"
#include "session/header_texts.h"
#include "session/message_list.h"
#include "session/message_list_model.h"
#include "session/screen.h"

#include <QtTest>

#include <algorithm>
#include <random>
#include <string>

namespace {

const char* const Tag = "bb5";

QString cell(const MessageListModel& rows, int row, int column) {
    return rows.data(rows.index(row, column), Qt::DisplayRole).toString();
}

// Every cell of the list, a row a line.
QStringList cells(const MessageListModel& rows) {
    QStringList out;
    for (int r = 0; r < rows.count(); ++r) {
        QStringList line;
        for (int c = 0; c < MessageListModel::ColumnCount; ++c)
            line << cell(rows, r, c);
        line << QString::number(rows.numbers(r).uid);
        out << line.join(u'|');
    }
    return out;
}

// A text of `units` UTF-16 units that tells its row and field apart from every other, mixing
// scripts: Latin, Cyrillic and a character beyond the BMP (two units).
QString varied(int row, int field, int units) {
    QString text = QStringLiteral(" %1.%2 ").arg(row).arg(field);
    static const QString pieces[] = {QStringLiteral("abc"), QString::fromUtf8("Привет"),
                                     QString::fromUtf8("\U0001F600"), QStringLiteral("xyz ")};
    for (int k = 0; text.size() < units; ++k)
        text += pieces[(row + field + k) % 4];
    return text;
}

std::string headerFetch(int n, const std::string& block) {
    return "* " + std::to_string(n) + " FETCH (UID " + std::to_string(100 + n) +
           " BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {" + std::to_string(block.size()) +
           "}\r\n" + block + ")\r\n";
}

// Feeds `reply` to `sink` through a reader, in pieces of `piece` bytes (0: whole); whether its
// tagged status line came.
bool feedInPieces(const std::string& reply, imap::ResponseSink& sink, std::size_t piece) {
    imap::ResponseReader reader;
    reader.reset(Tag);
    if (piece == 0)
        piece = std::max<std::size_t>(reply.size(), 1);
    for (std::size_t at = 0; at < reply.size(); at += piece)
        reader.feed(std::string_view(reply).substr(at, piece), &sink);
    return reader.complete();
}

} // namespace

class TestMessageRows : public QObject {
    Q_OBJECT
private slots:
    void textsComeBackAsTheyWent_data();
    void textsComeBackAsTheyWent();
    void rowsWithoutTextsShowNone();
    void manyRowsRoundTrip();
    void partOfTheRowsGetNewTexts();
    void listingInPieces_data();
    void listingInPieces();
    void refusedListingInPieces_data();
    void refusedListingInPieces();
    void secondListingReplacesTheFirst();
};

void TestMessageRows::textsComeBackAsTheyWent_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("date");
    const QString longText = QString(int(HeaderTexts::BlockUnits) + 10, u'x') + u'!';
    QTest::newRow("every field empty") << QString("") << QString("") << QString("") << QString("");
    QTest::newRow("absent fields as single spaces") << " "
                                                    << " "
                                                    << " "
                                                    << " ";
    QTest::newRow("some empty") << " Hi" << QString("") << " b@c" << QString("");
    QTest::newRow("Cyrillic") << QString::fromUtf8(" Отчёт за неделю")
                              << QString::fromUtf8(" Иван Петров <ivan@example.ru>")
                              << QString::fromUtf8(" Ольга") << " Mon, 1 Jan 2024 10:00:00 +0300";
    QTest::newRow("beyond the BMP")
        << QString::fromUtf8(" \U0001F600 smile \U0001D11E")
        << QString::fromUtf8("\U0001F4E7 <a@b>") << QString::fromUtf8(" \U00020000") << " x";
    QTest::newRow("a zero character inside") << QString(" a") + QChar(0) + "b"
                                             << " f"
                                             << " t"
                                             << " d";
    QTest::newRow("a subject longer than a block") << longText << " a@b"
                                                   << " c@d"
                                                   << " Tue, 2 Jan 2024 11:00:00 +0000";
    QTest::newRow("every field longer than a block")
        << longText << longText + "f" << longText + "t" << longText + "d";
}

// The row is set between two others, through the listing's store and as rows handed in whole:
// its texts, and theirs, come back unchanged through data(), text() and row().
void TestMessageRows::textsComeBackAsTheyWent() {
    QFETCH(QString, subject);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, date);
    const MessageHeaders before{" before", " b@a", " a@b", " Mon, 1 Jan 2024 10:00:00 +0000"};
    const MessageHeaders row{subject, from, to, date};
    const MessageHeaders after{QString::fromUtf8(" после"), " c", " d", " e"};
    for (const bool whole : {false, true}) {
        MessageListModel rows;
        if (whole) {
            rows.addRows(std::vector<MessageRow>{
                {1, 11, 100, before}, {2, 12, 200, row}, {3, 13, 300, after}});
        } else {
            rows.addRows(std::vector<MessageNumbers>{{1, 11, 100}, {2, 12, 200}, {3, 13, 300}});
            rows.setHeaders({before, row, after});
        }
        QCOMPARE(rows.count(), 3);
        int r = 0;
        for (const MessageHeaders& h : {before, row, after}) {
            QCOMPARE(cell(rows, r, 2), h.subject);
            QCOMPARE(cell(rows, r, 3), h.from);
            QCOMPARE(cell(rows, r, 4), h.to);
            QCOMPARE(cell(rows, r, 5), h.date);
            QCOMPARE(rows.text(r, HeaderTexts::Subject), QStringView(h.subject));
            QCOMPARE(rows.text(r, HeaderTexts::Date), QStringView(h.date));
            const MessageRow copy = rows.row(r);
            QCOMPARE(copy.number, std::int64_t(r + 1));
            QCOMPARE(copy.uid, std::uint64_t(11 + r));
            QCOMPARE(copy.size, std::int64_t(100 * (r + 1)));
            QCOMPARE(copy.headers.subject, h.subject);
            QCOMPARE(copy.headers.from, h.from);
            QCOMPARE(copy.headers.to, h.to);
            QCOMPARE(copy.headers.date, h.date);
            ++r;
        }
        QCOMPARE(cell(rows, 1, 0), QString("2"));
        QCOMPARE(cell(rows, 1, 1), QString("200"));
    }
}

void TestMessageRows::rowsWithoutTextsShowNone() {
    MessageListModel rows;
    rows.addRows(std::vector<MessageNumbers>{{1, 0, imap::NoSize}, {2, 7, 0}});
    for (int column = 2; column < MessageListModel::ColumnCount; ++column) {
        QVERIFY(rows.data(rows.index(0, column), Qt::DisplayRole).toString().isNull());
        QVERIFY(rows.data(rows.index(1, column), Qt::DisplayRole).toString().isNull());
    }
    QVERIFY(rows.text(1, HeaderTexts::To).isNull());
    QVERIFY(cell(rows, 0, 1).isEmpty());
    QCOMPARE(cell(rows, 1, 1), QString("0"));
    QVERIFY(rows.row(1).headers.subject.isNull());
    QCOMPARE(rows.rowOfUid(7), 1);
    QCOMPARE(rows.rowOfUid(8), -1);
}

// Thousands of rows, their texts given in a shuffled order as a server may send its responses,
// of lengths that fill blocks and pass their ends: each comes back through data(), and the store
// holds little beyond the texts themselves.
void TestMessageRows::manyRowsRoundTrip() {
    constexpr int Count = 5000;
    std::vector<int> order(Count);
    for (int i = 0; i < Count; ++i)
        order[std::size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(25));
    HeaderTexts texts;
    texts.reset(Count);
    std::size_t units = 0;
    const auto length = [](int row, int field) { return 1 + (row * 7 + field * 13) % 97; };
    for (const int i : order) {
        QString t[4];
        for (int f = 0; f < 4; ++f) {
            t[f] = varied(i, f, length(i, f));
            units += std::size_t(t[f].size());
        }
        const auto u = [](const QString& s) {
            return std::u16string_view(reinterpret_cast<const char16_t*>(s.constData()),
                                       std::size_t(s.size()));
        };
        texts.set(std::size_t(i), u(t[0]), u(t[1]), u(t[2]), u(t[3]));
    }
    MessageListModel rows;
    std::vector<MessageNumbers> numbers;
    numbers.reserve(Count);
    for (int i = 0; i < Count; ++i)
        numbers.push_back({i + 1, std::uint64_t(5000 + i), 10 * i});
    rows.addRows(std::move(numbers));
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    rows.setTexts(std::move(texts));
    QCOMPARE(changed.size(), 1);
    for (int i = 0; i < Count; ++i)
        for (int f = 0; f < 4; ++f)
            QCOMPARE(cell(rows, i, 2 + f), varied(i, f, length(i, f)));
    QCOMPARE(rows.rowOfUid(5000 + 4321), 4321);
    // The texts, 24 bytes of numbers and 24 of places a row, and what is left of the last block.
    const std::size_t least = units * 2 + std::size_t(Count) * 48;
    QVERIFY2(rows.bytes() >= least, qPrintable(QString::number(rows.bytes())));
    QVERIFY2(rows.bytes() <= least + HeaderTexts::BlockUnits * 2 + 4096,
             qPrintable(QString::number(rows.bytes())));
}

// A store for fewer rows than the list has leaves the rows beyond it as they were.
void TestMessageRows::partOfTheRowsGetNewTexts() {
    MessageListModel rows;
    rows.addRows(std::vector<MessageRow>{
        {1, 0, 1, {" a", " b", " c", " d"}}, {2, 0, 2, {" e", " f", " g", " h"}}, {3, 0, 3, {}}});
    rows.setHeaders({{QString::fromUtf8(" новый"), " n", " m", " o"}});
    QCOMPARE(cells(rows), (QStringList{QString::fromUtf8("1|1| новый| n| m| o|0"),
                                       "2|2| e| f| g| h|0", "3|3|||||0"}));
    QVERIFY(rows.text(2, HeaderTexts::Subject).isNull());
    // Texts beyond the rows are dropped.
    rows.setHeaders({{" 1", " 1", " 1", " 1"},
                     {" 2", " 2", " 2", " 2"},
                     {" 3", " 3", " 3", " 3"},
                     {" 4", " 4", " 4", " 4"}});
    QCOMPARE(rows.count(), 3);
    QCOMPARE(cell(rows, 2, 5), QString(" 3"));
}

void TestMessageRows::listingInPieces_data() {
    QTest::addColumn<int>("piece"); // bytes a read; 0: the reply in one read
    QTest::newRow("one byte a read") << 1;
    QTest::newRow("seven bytes a read") << 7;
    QTest::newRow("whole") << 0;
}

// The size and header replies read in pieces cut anywhere fill the list as the same replies read
// whole, cell for cell: literals, quoted blocks, NIL, items around the block, messages out of
// order or without a block, encoded words in several charsets.
void TestMessageRows::listingInPieces() {
    QFETCH(int, piece);
    constexpr int Count = 40;
    std::string sizes;
    for (int n = Count; n >= 1; --n)
        if (n != 17)
            sizes += "* " + std::to_string(n) + " FETCH (UID " + std::to_string(100 + n) +
                     " RFC822.SIZE " + std::to_string(n * 31) + ")\r\n";
    sizes += "* 3 RECENT\r\nbb5 OK Fetch completed.\r\n";
    std::string headers;
    for (int n = 1; n <= Count; ++n) {
        const std::string i = std::to_string(n);
        if (n % 10 == 3) {
            headers += "* " + i + " FETCH (BODY[HEADER.FIELDS (SUBJECT)] \"Subject: q\\\"uoted " +
                       i + "\")\r\n";
            continue;
        }
        if (n % 10 == 5) {
            headers += "* " + i + " FETCH (FLAGS (\\Seen) BODY[HEADER.FIELDS (SUBJECT)] NIL)\r\n";
            continue;
        }
        if (n % 10 == 7)
            continue; // no block
        std::string block = "Subject: =?windows-1251?B?z/Do4uXy?= " + i +
                            "\r\nFrom: =?koi8-r?B?78zYx8E=?= <olga@example.ru>\r\nTo: "
                            "=?utf-8?B?8J+YgA==?= <s@x>\r\n\tfolded\r\nDate: Mon, " +
                            i + " Jan 2024 10:00:00 +0300\r\n\r\n";
        if (n % 10 == 9)
            block = "Subject: " + std::string(3000, 'L') + i + "\r\n\r\n";
        headers += headerFetch(n, block);
        if (n % 4 == 0)
            headers += "* " + i + " FETCH (FLAGS (\\Seen))\r\n";
    }
    headers += "bb5 OK Fetch completed.\r\n";

    Screen screen(QStringLiteral("idle"));
    MessageListModel wholeRows;
    MessageList whole(screen, wholeRows, imap::MaxListRows);
    QCOMPARE(whole.parseSizeReply(sizes, Tag, Count), imap::ListRefusal::None);
    QCOMPARE(whole.parseHeaderReply(headers, Tag, Count), imap::ListRefusal::None);

    MessageListModel rows;
    MessageList list(screen, rows, imap::MaxListRows);
    list.beginSizes(Count);
    QVERIFY(feedInPieces(sizes, list.sizeSink(), std::size_t(piece)));
    QCOMPARE(list.finishSizes(true), imap::ListRefusal::None);
    list.beginHeaders(Count);
    QVERIFY(feedInPieces(headers, list.headerSink(), std::size_t(piece)));
    QCOMPARE(list.finishHeaders(true), imap::ListRefusal::None);

    QCOMPARE(cells(rows), cells(wholeRows));
    QCOMPARE(rows.count(), Count);
    // The cells themselves, beside the reply read whole.
    QCOMPARE(cell(rows, 0, 2), QString::fromUtf8(" Привет 1"));
    QCOMPARE(cell(rows, 0, 3), QString::fromUtf8(" Ольга <olga@example.ru>"));
    QCOMPARE(cell(rows, 0, 4), QString::fromUtf8(" \U0001F600 <s@x>\tfolded"));
    QCOMPARE(cell(rows, 0, 5), QString(" Mon, 1 Jan 2024 10:00:00 +0300"));
    QCOMPARE(cell(rows, 2, 2), QString(" q\"uoted 3"));
    QCOMPARE(cell(rows, 2, 3), QString(" "));
    QCOMPARE(cell(rows, 4, 2), QString(" "));
    QCOMPARE(cell(rows, 6, 5), QString(" "));
    QCOMPARE(cell(rows, 8, 2), " " + QString(3000, u'L') + "9");
    QCOMPARE(cell(rows, 16, 1), QString());
    QCOMPARE(rows.numbers(16).uid, std::uint64_t(0));
    QCOMPARE(cell(rows, 39, 1), QString("1240"));
    QCOMPARE(rows.numbers(39).uid, std::uint64_t(140));
}

void TestMessageRows::refusedListingInPieces_data() {
    QTest::addColumn<int>("piece");
    QTest::newRow("one byte a read") << 1;
    QTest::newRow("seven bytes a read") << 7;
    QTest::newRow("whole") << 0;
}

// A refusal found in the middle of a reply read in pieces refuses it all, as one read whole.
void TestMessageRows::refusedListingInPieces() {
    QFETCH(int, piece);
    Screen screen(QStringLiteral("idle"));
    MessageListModel rows;
    MessageList list(screen, rows, 3);
    // More sizes than the bound on rows.
    list.beginSizes(5);
    std::string sizes;
    for (int n = 1; n <= 5; ++n)
        sizes += "* " + std::to_string(n) + " FETCH (RFC822.SIZE 9)\r\n";
    QVERIFY(feedInPieces(sizes + "bb5 OK done\r\n", list.sizeSink(), std::size_t(piece)));
    QCOMPARE(list.finishSizes(true), imap::ListRefusal::BeyondBound);
    QCOMPARE(rows.count(), 0);
    // A header block for a number beyond the mailbox, after good ones.
    QCOMPARE(list.parseSizeReply("* 1 FETCH (RFC822.SIZE 9)\r\n* 2 FETCH (RFC822.SIZE 9)\r\n"
                                 "bb5 OK done\r\n",
                                 Tag, 2),
             imap::ListRefusal::None);
    QCOMPARE(rows.count(), 2);
    list.beginHeaders(2);
    const std::string headers = headerFetch(1, "Subject: a\r\n\r\n") +
                                headerFetch(3, "Subject: c\r\n\r\n") + "bb5 OK done\r\n";
    QVERIFY(feedInPieces(headers, list.headerSink(), std::size_t(piece)));
    QCOMPARE(list.finishHeaders(true), imap::ListRefusal::BeyondCount);
    QCOMPARE(rows.count(), 0);
}

// A second listing leaves nothing of the first: not its rows, not its texts, not their memory.
void TestMessageRows::secondListingReplacesTheFirst() {
    Screen screen(QStringLiteral("idle"));
    MessageListModel rows;
    MessageList list(screen, rows, imap::MaxListRows);
    constexpr int First = 3000;
    std::string sizes, headers;
    for (int n = 1; n <= First; ++n) {
        sizes += "* " + std::to_string(n) + " FETCH (RFC822.SIZE 500)\r\n";
        headers += headerFetch(n, "Subject: first listing " + std::string(200, 'a') + "\r\n\r\n");
    }
    QCOMPARE(list.parseSizeReply(sizes + "bb5 OK done\r\n", Tag, First), imap::ListRefusal::None);
    QCOMPARE(list.parseHeaderReply(headers + "bb5 OK done\r\n", Tag, First),
             imap::ListRefusal::None);
    QCOMPARE(rows.count(), First);
    const std::size_t firstBytes = rows.bytes();
    QVERIFY(firstBytes > std::size_t(First) * 400);

    QCOMPARE(list.parseSizeReply("* 1 FETCH (RFC822.SIZE 7)\r\n* 2 FETCH (RFC822.SIZE 8)\r\n"
                                 "bb5 OK done\r\n",
                                 Tag, 2),
             imap::ListRefusal::None);
    // Between the two replies the rows have no texts at all.
    QVERIFY(rows.text(0, HeaderTexts::Subject).isNull());
    QVERIFY(rows.bytes() < 1024);
    QCOMPARE(list.parseHeaderReply(headerFetch(2, "Subject: second\r\n\r\n") + "bb5 OK done\r\n",
                                   Tag, 2),
             imap::ListRefusal::None);
    QCOMPARE(cells(rows), (QStringList{"1|7| | | | |0", "2|8| second| | | |0"}));
    // One block at most, nothing of the first listing's.
    QVERIFY2(rows.bytes() <= HeaderTexts::BlockUnits * 2 + 1024,
             qPrintable(QString::number(rows.bytes())));
    rows.clear();
    QCOMPARE(rows.count(), 0);
    QCOMPARE(rows.bytes(), std::size_t(0));
}

QTEST_GUILESS_MAIN(TestMessageRows)
#include "tst_message_rows.moc"
