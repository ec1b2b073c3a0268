// What one response says: the greeting test and the items of a FETCH response, with replies
// shaped like Dovecot 2.3's. Where responses begin and end is tested with the response reader.
#include "bytes.h"
#include "imap/imap_reply.h"
#include "imap/response_reader.h"
#include "random_reply.h"

#include <QtTest>

#include <random>
#include <string>

// The greeting table covers two questions asked of a growing buffer: whether an OK is in it and
// whether the line has ended. The FETCH table checks how one response splits into named items with
// their raw values, and quotedAndNilItems() how itemBytes() turns a raw value into content.
// randomBytes() joins the response reader and the item parser on mixed-up input.
class TestImapReply : public QObject {
    Q_OBJECT
private slots:
    void greeting_data();
    void greeting();
    void fetchResponse_data();
    void fetchResponse();
    void quotedAndNilItems();
    void randomBytes();
};

void TestImapReply::greeting_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<bool>("hasOk");
    QTest::addColumn<bool>("complete");
    QTest::newRow("Dovecot") << QByteArray("* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID "
                                           "ENABLE IDLE LITERAL+ AUTH=PLAIN AUTH=LOGIN] Dovecot "
                                           "(Debian) ready.\r\n")
                             << true << true;
    // The OK is found before the line ends, so a true `hasOk` says nothing about the greeting
    // being complete.
    QTest::newRow("first piece only") << QByteArray("* OK [CAPABIL") << true << false;
    QTest::newRow("lower case") << QByteArray("* ok ready\r\n") << true << true;
    // Positions count from 1: the 'o' may stand at the ninth byte at the latest. One byte further,
    // in the next row, it no longer counts.
    QTest::newRow("ok at position 9") << QByteArray("12345678ok\r\n") << true << true;
    QTest::newRow("ok at position 10") << QByteArray("123456789ok\r\n") << false << true;
    QTest::newRow("BYE") << QByteArray("* BYE Too many connections\r\n") << false << true;
    QTest::newRow("empty") << QByteArray() << false << false;
}

void TestImapReply::greeting() {
    QFETCH(QByteArray, buffer);
    QFETCH(bool, hasOk);
    QFETCH(bool, complete);
    QCOMPARE(imap::greetingHasOk(view(buffer)), hasOk);
    QCOMPARE(imap::isGreetingComplete(view(buffer)), complete);
}

void TestImapReply::fetchResponse_data() {
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("isFetch");
    QTest::addColumn<int>("sequence");
    // Each item as name, kind letter (A atom, Q quoted, L literal, P list) and value, '|' between.
    QTest::addColumn<QList<QByteArray>>("items");

    QTest::newRow("size") << QByteArray("* 12 FETCH (RFC822.SIZE 3456)\r\n") << true << 12
                          << QList<QByteArray>{"RFC822.SIZE|A|3456"};
    // The keyword matches in any case. The list value keeps its own parentheses.
    QTest::newRow("several items")
        << QByteArray("* 1 fetch (UID 7 RFC822.SIZE 130 FLAGS (\\Seen))\r\n") << true << 1
        << QList<QByteArray>{"UID|A|7", "RFC822.SIZE|A|130", "FLAGS|P|(\\Seen)"};
    // The literal's 22 bytes are 11 for the From line, 9 for the To line and 2 for the empty line.
    // The size decides where it ends, not the line breaks.
    QTest::newRow("FLAGS before the literal")
        << QByteArray("* 2 FETCH (FLAGS (\\Seen \\Recent) BODY[HEADER.FIELDS (SUBJECT FROM TO "
                      "DATE)] {22}\r\nFrom: x@y\r\nTo: z@w\r\n\r\n)\r\n")
        << true << 2
        << QList<QByteArray>{"FLAGS|P|(\\Seen \\Recent)",
                             "BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)]|L|From: x@y\r\nTo: "
                             "z@w\r\n\r\n"};
    // The ')' after "Subject: a" lies within the 15 counted bytes, so it must not close the item
    // list; otherwise FLAGS would be lost.
    QTest::newRow("FLAGS after the literal")
        << QByteArray("* 2 FETCH (BODY.PEEK[HEADER.FIELDS (SUBJECT)] {15}\r\nSubject: a)\r\n\r\n "
                      "FLAGS (\\Seen))\r\n")
        << true << 2
        << QList<QByteArray>{"BODY.PEEK[HEADER.FIELDS (SUBJECT)]|L|Subject: a)\r\n\r\n",
                             "FLAGS|P|(\\Seen)"};
    QTest::newRow("partial body") << QByteArray("* 3 FETCH (BODY[]<0> {5}\r\nab\r\nc)\r\n") << true
                                  << 3 << QList<QByteArray>{"BODY[]<0>|L|ab\r\nc"};
    // The nested literal is three bytes, "a)b". A search for brackets that did not skip literals
    // would end the list there and lose the size after it.
    QTest::newRow("list holding a literal")
        << QByteArray("* 4 FETCH (ENVELOPE (\"d\" {3}\r\na)b NIL) RFC822.SIZE 9)\r\n") << true << 4
        << QList<QByteArray>{"ENVELOPE|P|(\"d\" {3}\r\na)b NIL)", "RFC822.SIZE|A|9"};
    // The unfinished FLAGS item is dropped and the response still counts as a FETCH.
    QTest::newRow("list that never closes keeps what came before")
        << QByteArray("* 1 FETCH (RFC822.SIZE 12 FLAGS (\\Seen\r\n") << true << 1
        << QList<QByteArray>{"RFC822.SIZE|A|12"};
    QTest::newRow("EXISTS") << QByteArray("* 3 EXISTS\r\n") << false << 0 << QList<QByteArray>{};
    // Message numbers start at 1, so 0 names no message.
    QTest::newRow("sequence number 0")
        << QByteArray("* 0 FETCH (RFC822.SIZE 1)\r\n") << false << 0 << QList<QByteArray>{};
    // 4294967296 is 2^32, which would wrap to 0 if it were cut to 32 bits.
    QTest::newRow("sequence number beyond 32 bits")
        << QByteArray("* 4294967296 FETCH (RFC822.SIZE 1)\r\n") << false << 0
        << QList<QByteArray>{};
    // The word FETCH is there, but the line starts with a tag instead of "*".
    QTest::newRow("tagged line") << QByteArray("bb5 OK FETCH (done)\r\n") << false << 0
                                 << QList<QByteArray>{};
}

void TestImapReply::fetchResponse() {
    QFETCH(QByteArray, response);
    QFETCH(bool, isFetch);
    QFETCH(int, sequence);
    QFETCH(QList<QByteArray>, items);

    const auto fetch = imap::parseFetchResponse(view(response));
    QCOMPARE(fetch.has_value(), isFetch);
    if (!fetch)
        return;
    QCOMPARE(int(fetch->sequence), sequence);
    QList<QByteArray> got;
    for (const imap::FetchItem& item : fetch->items) {
        // The enum value indexes this string, so Atom must be 0, Quoted 1, the literal kind 2 and
        // the list kind 3. Reordering ItemKind means changing the letters too.
        const char kind = "AQLP"[int(item.kind)];
        got << bytesOf(item.name) + '|' + kind + '|' + bytesOf(item.value);
    }
    QCOMPARE(got, items);
}

void TestImapReply::quotedAndNilItems() {
    // On the wire the quoted value has two escaped quotes and one doubled backslash, each of which
    // must come out as a single byte.
    const std::string text = "* 5 FETCH (BODY[HEADER.FIELDS (SUBJECT)] \"Subject: \\\"hi\\\" "
                             "a\\\\b\" BODY[HEADER.FIELDS (DATE)] NIL)\r\n";
    const auto fetch = imap::parseFetchResponse(text);
    QVERIFY(fetch);
    // QCOMPARE leaves the function when it fails, so the indexing below never runs on a shorter
    // vector.
    QCOMPARE(fetch->items.size(), std::size_t(2));
    QCOMPARE(fetch->items[0].kind, imap::ItemKind::Quoted);
    QCOMPARE(bytesOf(imap::itemBytes(fetch->items[0])), QByteArray("Subject: \"hi\" a\\b"));
    // NIL is parsed as an atom, but itemBytes() gives no bytes for it, so the word never appears
    // as content.
    QCOMPARE(fetch->items[1].kind, imap::ItemKind::Atom);
    QCOMPARE(bytesOf(imap::itemBytes(fetch->items[1])), QByteArray());
}

void TestImapReply::randomBytes() {
    // Pieces of real replies and stray bytes in random order, cut into responses by the reader:
    // whatever a server sends, the item parser never reads outside the response and never stalls.
    std::mt19937 random(20240601);
    int items = 0;
    for (int round = 0; round < 3000; ++round) {
        // Half the rounds open with a FETCH response, so that the item parser gets real work.
        std::string buffer = round % 2 == 0 ? "* 1 FETCH (" : "";
        buffer += randomReply(random);
        // The responses are views into `buffer`, which must stay unchanged while the loop runs.
        for (const std::string_view response : imap::readReply(buffer, {}).responses) {
            const auto fetch = imap::parseFetchResponse(response);
            if (!fetch)
                continue;
            QVERIFY(fetch->sequence > 0);
            for (const imap::FetchItem& item : fetch->items) {
                // The views must point into the response itself: the name starts no earlier than
                // it, and the value ends no later.
                QVERIFY(item.name.data() >= response.data());
                QVERIFY(item.value.data() + item.value.size() <= response.data() + response.size());
                // Removing escapes can shorten a value but never lengthen it.
                QVERIFY(imap::itemBytes(item).size() <= item.value.size());
                // Counted so that the check after the loops can fail if no round produced an item,
                // when all the checks above would have been skipped.
                ++items;
            }
        }
        (void)imap::parseFetchResponse(buffer);
    }
    // The mixtures reach the item parser, not only its refusals.
    QVERIFY(items > 0);
}

QTEST_APPLESS_MAIN(TestImapReply)
#include "tst_imap_reply.moc"
