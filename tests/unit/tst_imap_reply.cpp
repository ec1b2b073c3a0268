// Reading replies as the server sends them: when the tagged status line of the current command has
// arrived, the greeting test, responses with their literals, and the items of a FETCH response.
// The replies are shaped like Dovecot 2.3's.
#include "imap/imap_reply.h"

#include <QtTest>

#include <random>
#include <string>

namespace {

std::string bytes(const QByteArray& a) {
    return std::string(a.constData(), std::size_t(a.size()));
}
QByteArray qbytes(std::string_view s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

const QByteArray loginOk =
    "bb2 OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT LITERAL+ NOTIFY] "
    "Logged in\r\n";
const QByteArray selectReply =
    "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
    "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags permitted.\r\n"
    "* 3 EXISTS\r\n"
    "* 3 RECENT\r\n"
    "* OK [UNSEEN 2] First unseen.\r\n"
    "* OK [UIDVALIDITY 1797303161] UIDs valid\r\n"
    "* OK [UIDNEXT 4] Predicted next UID\r\n";
const QByteArray selectOk =
    "bb3 OK [READ-WRITE] Select completed (0.009 + 0.000 + 0.008 secs).\r\n";
// A header block whose text holds a line that looks like the tagged status line.
const QByteArray trapBlock = "Subject: results\r\nbb5 OK fake\r\n\r\n";
const QByteArray trapResponse = "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {" +
                                QByteArray::number(trapBlock.size()) + "}\r\n" + trapBlock +
                                ")\r\n";

} // namespace

class TestImapReply : public QObject {
    Q_OBJECT
private slots:
    void taggedStatus_data();
    void taggedStatus();
    void greeting_data();
    void greeting();
    void responsesWithLiterals();
    void fetchResponse_data();
    void fetchResponse();
    void quotedAndNilItems();
    void randomBytes();
};

void TestImapReply::taggedStatus_data() {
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
        << loginOk << QByteArray("bb2") << true << ok
        << QByteArray("[CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT LITERAL+ "
                      "NOTIFY] Logged in")
        << 0;
    const QByteArray capability = "* CAPABILITY IMAP4rev1 LITERAL+ SASL-IR\r\n";
    QTest::newRow("untagged line before the tagged OK")
        << capability + "bb2 OK Logged in\r\n"
        << QByteArray("bb2") << true << ok << QByteArray("Logged in") << int(capability.size());
    QTest::newRow("select reply") << selectReply + selectOk << QByteArray("bb3") << true << ok
                                  << QByteArray("[READ-WRITE] Select completed (0.009 + 0.000 + "
                                                "0.008 secs).")
                                  << int(selectReply.size());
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
    QTest::newRow("select refused, untagged line first")
        << QByteArray("* OK [CLOSED] Previous mailbox closed.\r\nbb8 No Mailbox doesn't "
                      "exist: Archiv\r\n")
        << QByteArray("bb8") << true << no << QByteArray("Mailbox doesn't exist: Archiv") << 40;
    QTest::newRow("status line with nothing after the word")
        << QByteArray("bb4 OK\r\n") << QByteArray("bb4") << true << ok << QByteArray() << 0;
    QTest::newRow("lone LF line ends")
        << QByteArray("* 3 EXISTS\nbb3 OK done\n") << QByteArray("bb3") << true << ok
        << QByteArray("done") << 11;
    QTest::newRow("bb13 is not bb1") << QByteArray("bb13 OK Fetch completed.\r\n")
                                     << QByteArray("bb1") << false << 0 << QByteArray() << 0;
    QTest::newRow("bb1 after bb13") << QByteArray("bb13 OK old\r\nbb1 OK new\r\n")
                                    << QByteArray("bb1") << true << ok << QByteArray("new") << 13;
    QTest::newRow("tag only in the middle of a line")
        << QByteArray("* OK bb5 OK not a status\r\n") << QByteArray("bb5") << false << 0
        << QByteArray() << 0;
    QTest::newRow("a word that only begins with OK")
        << QByteArray("bb5 OKAY\r\n") << QByteArray("bb5") << false << 0 << QByteArray() << 0;
    QTest::newRow("line still arriving") << QByteArray("* 1 FETCH (RFC822.SIZE 130)\r\nbb5 OK Fet")
                                         << QByteArray("bb5") << false << 0 << QByteArray() << 0;
    QTest::newRow("header text inside a literal")
        << trapResponse << QByteArray("bb5") << false << 0 << QByteArray() << 0;
    QTest::newRow("the real line after the literal")
        << trapResponse + "bb5 OK Fetch completed.\r\n"
        << QByteArray("bb5") << true << ok << QByteArray("Fetch completed.")
        << int(trapResponse.size());
    QTest::newRow("literal still arriving")
        << QByteArray("* 2 FETCH (BODY[] {200}\r\nSubject: x\r\nbb5 OK fake\r\n")
        << QByteArray("bb5") << false << 0 << QByteArray() << 0;
    QTest::newRow("literal far longer than the buffer")
        << QByteArray("* 2 FETCH (BODY[] {99999999999999999999999}\r\nbb5 OK fake\r\n")
        << QByteArray("bb5") << false << 0 << QByteArray() << 0;
    QTest::newRow("empty buffer") << QByteArray() << QByteArray("bb2") << false << 0 << QByteArray()
                                  << 0;
    QTest::newRow("empty tag") << QByteArray(" OK x\r\n") << QByteArray() << false << 0
                               << QByteArray() << 0;
}

void TestImapReply::taggedStatus() {
    QFETCH(QByteArray, buffer);
    QFETCH(QByteArray, tag);
    QFETCH(bool, found);
    QFETCH(int, status);
    QFETCH(QByteArray, text);
    QFETCH(int, lineStart);

    const imap::TaggedStatus result = imap::findTaggedStatus(bytes(buffer), bytes(tag));
    QCOMPARE(result.found, found);
    if (!found)
        return;
    QCOMPARE(int(result.status), status);
    QCOMPARE(qbytes(result.text), text);
    QCOMPARE(int(result.lineStart), lineStart);
    QCOMPARE(buffer.at(qsizetype(result.lineEnd) - 1), '\n');
    QVERIFY(buffer.indexOf('\n', lineStart) == qsizetype(result.lineEnd) - 1);
}

void TestImapReply::greeting_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<bool>("hasOk");
    QTest::addColumn<bool>("complete");
    QTest::newRow("Dovecot") << QByteArray("* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID "
                                           "ENABLE IDLE LITERAL+ AUTH=PLAIN AUTH=LOGIN] Dovecot "
                                           "(Debian) ready.\r\n")
                             << true << true;
    QTest::newRow("first piece only") << QByteArray("* OK [CAPABIL") << true << false;
    QTest::newRow("lower case") << QByteArray("* ok ready\r\n") << true << true;
    QTest::newRow("ok at position 9") << QByteArray("12345678ok\r\n") << true << true;
    QTest::newRow("ok at position 10") << QByteArray("123456789ok\r\n") << false << true;
    QTest::newRow("BYE") << QByteArray("* BYE Too many connections\r\n") << false << true;
    QTest::newRow("empty") << QByteArray() << false << false;
}

void TestImapReply::greeting() {
    QFETCH(QByteArray, buffer);
    QFETCH(bool, hasOk);
    QFETCH(bool, complete);
    QCOMPARE(imap::greetingHasOk(bytes(buffer)), hasOk);
    QCOMPARE(imap::isGreetingComplete(bytes(buffer)), complete);
}

void TestImapReply::responsesWithLiterals() {
    // Dovecot's answer to a header request, FLAGS before the literal, then the tagged line.
    const QByteArray first = "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {22}\r\n"
                             "From: x@y\r\nTo: z@w\r\n\r\n)\r\n";
    const QByteArray second = "* 2 FETCH (FLAGS (\\Seen \\Recent) BODY[HEADER.FIELDS (SUBJECT "
                              "FROM TO DATE)] {76}\r\nSubject: plain\r\nFrom: x@y\r\nTo: "
                              "z@w\r\nDate: Tue, 2 Jan 2024 10:00:00 +0000\r\n\r\n)\r\n";
    const QByteArray recent = "* 4 RECENT\r\n";
    const QByteArray tagged = "bb6 OK Fetch completed (0.001 + 0.000 secs).\r\n";
    const QByteArray whole = first + recent + second + tagged;
    const std::string buffer = bytes(whole);

    imap::ResponseScanner scanner(buffer);
    QList<QByteArray> seen;
    while (const auto span = scanner.next())
        seen << qbytes(std::string_view(buffer).substr(span->begin, span->end - span->begin));
    QCOMPARE(seen, (QList<QByteArray>{first, recent, second, tagged}));
    QVERIFY(!scanner.stoppedIncomplete());

    // Cut inside the second literal: the scanner gives what is whole and says it stopped early.
    const std::string cut = buffer.substr(0, std::size_t(first.size() + recent.size() + 90));
    imap::ResponseScanner partial(cut);
    int whole_responses = 0;
    while (partial.next())
        ++whole_responses;
    QCOMPARE(whole_responses, 2);
    QVERIFY(partial.stoppedIncomplete());
}

void TestImapReply::fetchResponse_data() {
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("isFetch");
    QTest::addColumn<int>("sequence");
    // Each item as name, kind letter (A atom, Q quoted, L literal, P list) and value, '|' between.
    QTest::addColumn<QList<QByteArray>>("items");

    QTest::newRow("size") << QByteArray("* 12 FETCH (RFC822.SIZE 3456)\r\n") << true << 12
                          << QList<QByteArray>{"RFC822.SIZE|A|3456"};
    QTest::newRow("several items")
        << QByteArray("* 1 fetch (UID 7 RFC822.SIZE 130 FLAGS (\\Seen))\r\n") << true << 1
        << QList<QByteArray>{"UID|A|7", "RFC822.SIZE|A|130", "FLAGS|P|(\\Seen)"};
    QTest::newRow("FLAGS before the literal")
        << QByteArray("* 2 FETCH (FLAGS (\\Seen \\Recent) BODY[HEADER.FIELDS (SUBJECT FROM TO "
                      "DATE)] {22}\r\nFrom: x@y\r\nTo: z@w\r\n\r\n)\r\n")
        << true << 2
        << QList<QByteArray>{"FLAGS|P|(\\Seen \\Recent)",
                             "BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)]|L|From: x@y\r\nTo: "
                             "z@w\r\n\r\n"};
    QTest::newRow("FLAGS after the literal")
        << QByteArray("* 2 FETCH (BODY.PEEK[HEADER.FIELDS (SUBJECT)] {15}\r\nSubject: a)\r\n\r\n "
                      "FLAGS (\\Seen))\r\n")
        << true << 2
        << QList<QByteArray>{"BODY.PEEK[HEADER.FIELDS (SUBJECT)]|L|Subject: a)\r\n\r\n",
                             "FLAGS|P|(\\Seen)"};
    QTest::newRow("partial body") << QByteArray("* 3 FETCH (BODY[]<0> {5}\r\nab\r\nc)\r\n") << true
                                  << 3 << QList<QByteArray>{"BODY[]<0>|L|ab\r\nc"};
    QTest::newRow("list holding a literal")
        << QByteArray("* 4 FETCH (ENVELOPE (\"d\" {3}\r\na)b NIL) RFC822.SIZE 9)\r\n") << true << 4
        << QList<QByteArray>{"ENVELOPE|P|(\"d\" {3}\r\na)b NIL)", "RFC822.SIZE|A|9"};
    QTest::newRow("list that never closes keeps what came before")
        << QByteArray("* 1 FETCH (RFC822.SIZE 12 FLAGS (\\Seen\r\n") << true << 1
        << QList<QByteArray>{"RFC822.SIZE|A|12"};
    QTest::newRow("EXISTS") << QByteArray("* 3 EXISTS\r\n") << false << 0 << QList<QByteArray>{};
    QTest::newRow("sequence number 0")
        << QByteArray("* 0 FETCH (RFC822.SIZE 1)\r\n") << false << 0 << QList<QByteArray>{};
    QTest::newRow("sequence number beyond 32 bits")
        << QByteArray("* 4294967296 FETCH (RFC822.SIZE 1)\r\n") << false << 0
        << QList<QByteArray>{};
    QTest::newRow("tagged line") << QByteArray("bb5 OK FETCH (done)\r\n") << false << 0
                                 << QList<QByteArray>{};
}

void TestImapReply::fetchResponse() {
    QFETCH(QByteArray, response);
    QFETCH(bool, isFetch);
    QFETCH(int, sequence);
    QFETCH(QList<QByteArray>, items);

    const std::string text = bytes(response);
    const auto fetch = imap::parseFetchResponse(text);
    QCOMPARE(fetch.has_value(), isFetch);
    if (!fetch)
        return;
    QCOMPARE(int(fetch->sequence), sequence);
    QList<QByteArray> got;
    for (const imap::FetchItem& item : fetch->items) {
        const char kind = "AQLP"[int(item.kind)];
        got << qbytes(item.name) + '|' + kind + '|' + qbytes(item.value);
    }
    QCOMPARE(got, items);
}

void TestImapReply::quotedAndNilItems() {
    const std::string text = "* 5 FETCH (BODY[HEADER.FIELDS (SUBJECT)] \"Subject: \\\"hi\\\" "
                             "a\\\\b\" BODY[HEADER.FIELDS (DATE)] NIL)\r\n";
    const auto fetch = imap::parseFetchResponse(text);
    QVERIFY(fetch);
    QCOMPARE(fetch->items.size(), std::size_t(2));
    QCOMPARE(fetch->items[0].kind, imap::ItemKind::Quoted);
    QCOMPARE(qbytes(imap::itemBytes(fetch->items[0])), QByteArray("Subject: \"hi\" a\\b"));
    QCOMPARE(fetch->items[1].kind, imap::ItemKind::Atom);
    QCOMPARE(qbytes(imap::itemBytes(fetch->items[1])), QByteArray());
}

void TestImapReply::randomBytes() {
    // Pieces of real replies and stray bytes in random order: whatever a server sends, the scanner
    // never reads outside the buffer, never stalls, and what it reports holds.
    const std::vector<std::string> pieces = {"* ",
                                             "1",
                                             "23",
                                             "0",
                                             " FETCH (",
                                             "RFC822.SIZE ",
                                             "BODY[HEADER.FIELDS (SUBJECT)] ",
                                             "{",
                                             "}",
                                             "{5}\r\n",
                                             "{0}\r\n",
                                             "{12345678901234567890}\r\n",
                                             "\r\n",
                                             "\n",
                                             "\r",
                                             ")",
                                             "(",
                                             "\"",
                                             "\\",
                                             "bb5 OK done\r\n",
                                             "bb5",
                                             "bb55 ok\r\n",
                                             " ",
                                             "NIL",
                                             "[",
                                             "]",
                                             "<0>",
                                             std::string(1, '\0')};
    std::mt19937 random(20240601);
    for (int round = 0; round < 3000; ++round) {
        std::string buffer;
        const int count = int(random() % 40);
        for (int i = 0; i < count; ++i) {
            if (random() % 5 == 0)
                buffer.push_back(char(random() % 256));
            else
                buffer += pieces[random() % pieces.size()];
        }

        const imap::TaggedStatus status = imap::findTaggedStatus(buffer, "bb5");
        if (status.found) {
            QVERIFY(status.lineStart < status.lineEnd && status.lineEnd <= buffer.size());
            QCOMPARE(buffer[status.lineEnd - 1], '\n');
            QVERIFY(buffer.compare(status.lineStart, 4, "bb5 ") == 0);
        }

        imap::ResponseScanner scanner(buffer);
        std::size_t expectedBegin = 0;
        while (const auto span = scanner.next()) {
            QCOMPARE(span->begin, expectedBegin);
            QVERIFY(span->end > span->begin && span->end <= buffer.size());
            expectedBegin = span->end;
            const std::string_view response(buffer.data() + span->begin, span->end - span->begin);
            if (const auto fetch = imap::parseFetchResponse(response)) {
                QVERIFY(fetch->sequence > 0);
                for (const imap::FetchItem& item : fetch->items) {
                    QVERIFY(item.name.data() >= response.data());
                    QVERIFY(item.value.data() + item.value.size() <=
                            response.data() + response.size());
                    (void)imap::itemBytes(item);
                }
            }
        }
        QCOMPARE(scanner.stoppedIncomplete(), expectedBegin < buffer.size());
        (void)imap::parseFetchResponse(buffer);
    }
}

QTEST_APPLESS_MAIN(TestImapReply)
#include "tst_imap_reply.moc"
