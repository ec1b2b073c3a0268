// The Dovecot fixture that the other end-to-end tests and the demo server stand on: it listens on
// the loopback interface, serves the stored bytes, logs in users with awkward passwords, keeps
// unread messages unread, runs side by side with another fixture, and leaves nothing behind.
#include "dovecot_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <array>

namespace {

// The limit for connecting, for the greeting and for each command separately, not for a whole
// conversation.
constexpr int WaitMs = 5000;

// A hand-driven IMAP conversation, so the test controls every byte sent.
class RawImap {
public:
    // Connects and returns the greeting line (empty on failure or time-out).
    QByteArray open(const QString& host, quint16 port) {
        socket_.connectToHost(host, port);
        if (!socket_.waitForConnected(WaitMs))
            return {};
        const QDeadlineTimer deadline(WaitMs);
        // The greeting may come in several pieces, so this waits for a whole line; the short waits
        // let the deadline be checked in between.
        while (!socket_.canReadLine() && !deadline.hasExpired())
            socket_.waitForReadyRead(50);
        return socket_.readLine();
    }
    // Sends "tag command" and returns everything up to and including the tagged reply line
    // (empty on time-out).
    QByteArray command(const QByteArray& tag, const QByteArray& command) {
        socket_.write(tag + ' ' + command + "\r\n");
        QByteArray reply;
        // The tag counts only at the start of a line, so the same letters in the middle of a line
        // don't end the reply.
        const QByteArray taggedStart = "\r\n" + tag + ' ';
        const QDeadlineTimer deadline(WaitMs);
        while (!deadline.hasExpired()) {
            socket_.waitForReadyRead(50);
            reply += socket_.readAll();
            const qsizetype at = reply.startsWith(tag + ' ') ? 0 : reply.indexOf(taggedStart);
            // The answer is complete only when the tagged line has its own CR LF. In "* OK x\r\na1
            // OK done\r\n" the match is at 6, the tag starts at 8 and the closing CR LF is found
            // at 18; searching from 6 would find the CR LF before the tag and stop too early.
            if (at >= 0 && reply.indexOf("\r\n", at + 2) >= 0)
                return reply;
        }
        return {};
    }
    // The tagged reply line of a command's answer.
    static QByteArray taggedLine(const QByteArray& reply, const QByteArray& tag) {
        // The match begins at the CR LF before the tag, hence the 2. An empty reply, as after a
        // time-out, gives an empty line, so a caller's check for OK fails.
        const qsizetype at =
            reply.startsWith(tag + ' ') ? 0 : reply.indexOf("\r\n" + tag + ' ') + 2;
        return reply.mid(at).trimmed();
    }

private:
    QTcpSocket socket_;
};

// Every line gets its CR LF, the last one too, and an empty string makes the blank line between
// header and body: "Subject: x", "", "b" becomes "Subject: x\r\n\r\nb\r\n".
std::string crlf(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (const std::string_view line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

const DovecotUser Demo{"demo", "secret"};
// The password itself reads p a"ss\w: a space, a quote and a backslash, the characters that need
// care in an IMAP quoted string.
const DovecotUser Bob{"bob", "p a\"ss\\w"};

// The tests name these messages by number and count on the flags: 1 is read, 2 and 3 are not. The
// bytes are the same on each call, so a test can build the mailbox again to compare.
std::vector<TestMessage> smallMailbox() {
    return {
        {crlf({"From: one@example.org", "Subject: first, already read", "", "body one"}), false},
        {crlf({"From: two@example.org", "Subject: second, unread", "", "body two"}), true},
        {crlf({"From: three@example.org", "Subject: third, unread", "", "body", "three"}), true},
    };
}

// True if a CR has no LF after it or an LF no CR before it. A CR as the last byte and an LF as the
// first count as bare, and testing those ends first keeps the index inside the string.
bool hasBareCrOrLf(const std::string& raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && (i + 1 == raw.size() || raw[i + 1] != '\n'))
            return true;
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
            return true;
    }
    return false;
}

} // namespace

// Most tests share one server that runs from initTestCase to cleanupTestCase. Those that need
// other mailboxes, other users or a password change start a fixture of their own, so the shared
// one keeps its state. Qt Test runs the slots in the order declared, and a slot ending in _data
// supplies the rows for the slot of the same name.
class TestDovecotFixture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void greetingArrivesOnLoopback();
    void curlFetchesStoredBytes_data();
    void curlFetchesStoredBytes();
    void login_data();
    void login();
    void storedFlagsAreServed();
    void peekLeavesMessageUnread();
    void sampleMailboxIsServedWhole_data();
    void sampleMailboxIsServedWhole();
    void sampleLargeMessageHoldsEveryByte();
    void secondFixtureRunsBesideAndStopCleansUp();
    void passwordChangesOnTheRunningServer();
    void listedNameIsModifiedUtf7_data();
    void listedNameIsModifiedUtf7();
    void mailboxesBesideTheInbox();
    void mailboxNameWithADotIsRefused();

private:
    // Serves smallMailbox() to Demo and Bob; message 2 must stay unread in it.
    std::unique_ptr<DovecotFixture> server_;
    // Empty until the first row of sampleMailboxIsServedWhole starts it; the later rows use the
    // same server.
    std::unique_ptr<DovecotFixture> sample_;
};

void TestDovecotFixture::listedNameIsModifiedUtf7_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("listed");
    QTest::newRow("ASCII") << QStringLiteral("Archive") << QByteArray("Archive");
    // Each level is encoded by itself and the "/" between levels stays plain.
    QTest::newRow("Cyrillic, two levels")
        << QStringLiteral("Входящие/Архив")
        << QByteArray("&BBIERQQ+BDQETwRJBDgENQ-/&BBAEQARFBDgEMg-");
    // Between "&" and "-" stands the base64 of the UTF-16 bytes, high byte first, without padding
    // and with "," in place of "/". 台北 is 53 F0 53 17, which gives "U,BTFw".
    QTest::newRow("RFC 3501's example") << QStringLiteral("~peter/mail/台北/日本語")
                                        << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-");
    // Since "&" opens an encoded run, a plain ampersand is written as "&-".
    QTest::newRow("ampersand") << QStringLiteral("Tom & Jerry") << QByteArray("Tom &- Jerry");
}

void TestDovecotFixture::listedNameIsModifiedUtf7() {
    QFETCH(QString, name);
    QFETCH(QByteArray, listed);
    QCOMPARE(DovecotFixture::listedName(name), listed);
}

// Mailboxes beside the inbox, named in any script: the server lists them in modified UTF-7 with
// "/" between levels, a level without a mailbox of its own as \Noselect, and serves their messages.
void TestDovecotFixture::mailboxesBesideTheInbox() {
    const std::vector<TestMessage> archived{
        {crlf({"From: a@example.org", "Subject: archived", "", "kept for later"}), false}};
    const std::vector<TestMessage> photos{{crlf({"Subject: one", "", "1"}), false},
                                          {crlf({"Subject: two", "", "22"}), true}};
    DovecotFixture server(smallMailbox());
    server.addMailbox(QStringLiteral("Входящие/Архив"), archived);
    // The emoji lies beyond 16 bits, so it is encoded as the surrogate pair D83D DE00, "2D3eAA".
    // The space is plain ASCII and splits the name into two encoded runs.
    server.addMailbox(QStringLiteral("Фото 😀"), photos);
    // Added without messages: an empty mailbox must be listed as well.
    server.addMailbox(QStringLiteral("Sent"));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    RawImap imap;
    QVERIFY(imap.open(server.host(), server.port()).startsWith("* OK"));
    QVERIFY(RawImap::taggedLine(imap.command("a1", "LOGIN demo secret"), "a1").startsWith("a1 OK"));
    const QByteArray list = imap.command("a2", "LIST \"\" \"*\"");
    QVERIFY2(RawImap::taggedLine(list, "a2").startsWith("a2 OK"), list.constData());
    QList<QByteArray> lines = list.split('\n');
    // The reply ends with a line feed, so split leaves an empty piece after the tagged line. Two
    // pieces have to go before only the LIST lines remain.
    lines.removeLast(); // the tagged line
    lines.removeLast();
    for (QByteArray& line : lines)
        line = line.trimmed();
    // In byte order \HasNoChildren comes before \Noselect, and among the names a quote comes
    // before "&", which comes before the letters. The expected list below follows that order.
    std::sort(lines.begin(), lines.end());
    // Dovecot quotes a name with a space; the lines sorted, since the order is the server's own.
    QCOMPARE(lines, (QList<QByteArray>{
                        "* LIST (\\HasNoChildren) \"/\" \"&BCQEPgRCBD4- &2D3eAA-\"",
                        "* LIST (\\HasNoChildren) \"/\" &BBIERQQ+BDQETwRJBDgENQ-/&BBAEQARFBDgEMg-",
                        "* LIST (\\HasNoChildren) \"/\" INBOX",
                        "* LIST (\\HasNoChildren) \"/\" Sent",
                        "* LIST (\\Noselect \\HasChildren) \"/\" &BBIERQQ+BDQETwRJBDgENQ-",
                    }));

    const QByteArray select = imap.command("a3", "SELECT \"&BCQEPgRCBD4- &2D3eAA-\"");
    QVERIFY2(select.contains("* 2 EXISTS"), select.constData());
    QVERIFY2(RawImap::taggedLine(imap.command("a4", "SELECT \"&BBIERQQ+BDQETwRJBDgENQ-\""), "a4")
                 .startsWith("a4 NO"),
             "the parent level is no mailbox");
    // The fixture takes the name as it was given to addMailbox, not in its listed form.
    const QByteArray fromArchive =
        server.curlFetchFrom(QStringLiteral("Входящие/Архив"), 1, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(fromArchive, QByteArray::fromStdString(archived[0].raw));
    // Message numbers count within one mailbox, so this is the second photo, whatever the other
    // mailboxes hold.
    const QByteArray fromPhotos = server.curlFetchFrom(QStringLiteral("Фото 😀"), 2, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(fromPhotos, QByteArray::fromStdString(photos[1].raw));
    // The added mailboxes must leave the inbox and its numbering alone.
    QCOMPARE(server.curlFetch(1, &error), QByteArray::fromStdString(smallMailbox()[0].raw));
}

void TestDovecotFixture::mailboxNameWithADotIsRefused() {
    DovecotFixture server(smallMailbox());
    server.addMailbox(QStringLiteral("Mail.Archive"));
    QString error;
    // The refusal is expected from start(), with the name in the error so that the caller can tell
    // which mailbox is meant.
    QVERIFY(!server.start(&error));
    QVERIFY2(error.contains(QStringLiteral("Mail.Archive")), qPrintable(error));
    QVERIFY(!server.isRunning());
}

void TestDovecotFixture::initTestCase() {
    // The order matters: the rows of curlFetchesStoredBytes pick a user by index, 0 for Demo and 1
    // for Bob.
    server_ = std::make_unique<DovecotFixture>(smallMailbox(), std::vector{Demo, Bob});
    QString error;
    // If this fails, Qt Test runs none of the test functions, so they can rely on a running
    // server.
    QVERIFY2(server_->start(&error), qPrintable(error));
    QCOMPARE(server_->host(), QStringLiteral("127.0.0.1"));
    QVERIFY(server_->port() != 0);
    QVERIFY(server_->dir().startsWith(QStringLiteral("/tmp/")));
}

void TestDovecotFixture::cleanupTestCase() {
    server_.reset();
    sample_.reset();
}

void TestDovecotFixture::greetingArrivesOnLoopback() {
    QTcpSocket socket;
    socket.connectToHost(server_->host(), server_->port());
    // This wait runs the event loop, unlike the blocking waits in RawImap, so the greeting is also
    // seen to arrive the way an event-driven client gets it.
    QTRY_VERIFY_WITH_TIMEOUT(socket.canReadLine(), WaitMs);
    const QByteArray greeting = socket.readLine();
    QVERIFY2(greeting.startsWith("* OK "), greeting.constData());
    QVERIFY(greeting.endsWith("\r\n"));
    QCOMPARE(socket.peerAddress().toString(), QStringLiteral("127.0.0.1"));
}

void TestDovecotFixture::curlFetchesStoredBytes_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("user");
    // Message 2 stays untouched: the unread tests need it.
    QTest::newRow("first message, demo") << 1 << 0;
    QTest::newRow("third message, bob (awkward password)") << 3 << 1;
}

void TestDovecotFixture::curlFetchesStoredBytes() {
    QFETCH(int, number);
    QFETCH(int, user);
    QString error;
    // IMAP numbers messages from 1 and the vector from 0, hence the number less one in the
    // comparison; the user is already an index from 0.
    const QByteArray fetched =
        server_->curlFetch(number, server_->users()[static_cast<std::size_t>(user)], &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(fetched, QByteArray::fromStdString(
                          server_->messages()[static_cast<std::size_t>(number - 1)].raw));
}

void TestDovecotFixture::login_data() {
    QTest::addColumn<QByteArray>("loginArguments");
    QTest::addColumn<QByteArray>("expected");
    // Within an IMAP quoted string a backslash escapes a quote or another backslash, so the server
    // reads p a"ss\w, Bob's password exactly.
    QTest::newRow("quoted password with space, quote, backslash")
        << QByteArray(R"("bob" "p a\"ss\\w")") << QByteArray("a1 OK");
    // Here the server reads p a"ssw. A server set up with a password that had lost its backslash
    // on the way would accept this one.
    QTest::newRow("same password without its backslash")
        << QByteArray(R"("bob" "p a\"ssw")") << QByteArray("a1 NO");
    // The password is right for Bob only, so this row fails if passwords aren't kept per user.
    QTest::newRow("another user's password")
        << QByteArray(R"("demo" "p a\"ss\\w")") << QByteArray("a1 NO");
    QTest::newRow("demo user") << QByteArray("demo secret") << QByteArray("a1 OK");
}

void TestDovecotFixture::login() {
    QFETCH(QByteArray, loginArguments);
    QFETCH(QByteArray, expected);
    RawImap imap;
    QVERIFY(imap.open(server_->host(), server_->port()).startsWith("* OK"));
    const QByteArray reply = imap.command("a1", "LOGIN " + loginArguments);
    // Tells a server that never answered from one that answered with the wrong result.
    QVERIFY2(!reply.isEmpty(), "no answer to LOGIN");
    const QByteArray tagged = RawImap::taggedLine(reply, "a1");
    // The added space makes the status a whole word.
    QVERIFY2(tagged.startsWith(expected + ' '), tagged.constData());
}

void TestDovecotFixture::storedFlagsAreServed() {
    QString error;
    // The comparison is with an optional that holds a value, so a query that yields none can't
    // pass for "unread".
    QCOMPARE(server_->isSeen(1, Demo, &error), std::optional<bool>(true));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(server_->isSeen(2, Demo, &error), std::optional<bool>(false));
    QCOMPARE(server_->isSeen(2, Bob, &error), std::optional<bool>(false));
}

void TestDovecotFixture::peekLeavesMessageUnread() {
    RawImap imap;
    QVERIFY(imap.open(server_->host(), server_->port()).startsWith("* OK"));
    QVERIFY(RawImap::taggedLine(imap.command("a1", "LOGIN demo secret"), "a1").startsWith("a1 OK"));
    // SELECT opens the mailbox for writing, where a fetch could set \Seen; under the read-only
    // EXAMINE the test would prove nothing.
    const QByteArray select = imap.command("a2", "SELECT INBOX");
    QVERIFY2(select.contains("* 3 EXISTS"), select.constData());
    const QByteArray peek = imap.command("a3", "FETCH 2 BODY.PEEK[]");
    QVERIFY2(RawImap::taggedLine(peek, "a3").startsWith("a3 OK"), peek.constData());
    const std::string& raw = server_->messages()[1].raw;
    // A literal is its size in braces, CR LF, then exactly that many bytes. Message 2 has lines of
    // 23, 25, 2 and 10 bytes with their CR LF, so the reply must hold {60} and then the message.
    QVERIFY(peek.contains("{" + QByteArray::number(raw.size()) + "}\r\n" +
                          QByteArray::fromStdString(raw)));
    QVERIFY2(!peek.contains("\\Seen"), peek.constData());
    const QByteArray flags = imap.command("a4", "FETCH 2 FLAGS");
    QVERIFY2(flags.contains("* 2 FETCH (FLAGS ("), flags.constData());
    QVERIFY2(!flags.contains("\\Seen"), flags.constData());
    imap.command("a5", "LOGOUT");
    QString error;
    // Asked again after the logout, so the flag is also checked once this session is over.
    QCOMPARE(server_->isSeen(2, Demo, &error), std::optional<bool>(false));
}

void TestDovecotFixture::sampleMailboxIsServedWhole_data() {
    QTest::addColumn<int>("number");
    // One row for each message, numbered from 1, so a failure names the message it concerns.
    const std::size_t count = DovecotFixture::sampleMailbox().size();
    for (std::size_t n = 1; n <= count; ++n)
        QTest::addRow("message %zu", n) << static_cast<int>(n);
}

void TestDovecotFixture::sampleMailboxIsServedWhole() {
    QFETCH(int, number);
    // Started by whichever row runs first, so running a single row works too.
    if (!sample_) {
        sample_ = std::make_unique<DovecotFixture>(DovecotFixture::sampleMailbox());
        QString error;
        QVERIFY2(sample_->start(&error), qPrintable(error));
    }
    const std::string& raw = sample_->messages()[static_cast<std::size_t>(number - 1)].raw;
    QVERIFY(!hasBareCrOrLf(raw));
    QString error;
    const QByteArray fetched = sample_->curlFetch(number, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The served form may differ from the stored bytes, but not in length.
    QCOMPARE(fetched.size(), qsizetype(raw.size()));
    // Compared with QVERIFY because a failed QCOMPARE would try to print the contents, and one of
    // these messages is over 3 million bytes long.
    QVERIFY(fetched == DovecotFixture::servedForm(raw));
}

void TestDovecotFixture::sampleLargeMessageHoldsEveryByte() {
    const std::vector<TestMessage> box = DovecotFixture::sampleMailbox();
    QVERIFY(std::any_of(box.begin(), box.end(), [](const TestMessage& m) { return m.unread; }));
    QVERIFY(std::any_of(box.begin(), box.end(), [](const TestMessage& m) { return !m.unread; }));
    const std::string& raw =
        box.at(static_cast<std::size_t>(DovecotFixture::sampleLargeMessageNumber() - 1)).raw;
    QVERIFY(raw.size() >= 3u * 1024 * 1024);
    // The first blank line ends the header. The count of byte values starts 4 bytes further on, so
    // header text can't make up for a value the body lacks.
    const std::size_t bodyStart = raw.find("\r\n\r\n");
    QVERIFY(bodyStart != std::string::npos);
    // One flag for each byte value. The cast to unsigned char below keeps the index within 0 to
    // 255 where char is signed.
    std::array<bool, 256> seen{};
    for (std::size_t i = bodyStart + 4; i < raw.size(); ++i)
        seen[static_cast<unsigned char>(raw[i])] = true;
    QVERIFY(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
    // Bytes 13 and 10 are among the values the body must hold, and they may appear only as a CR LF
    // pair.
    QVERIFY(!hasBareCrOrLf(raw));
    // The same bytes every time.
    QVERIFY(DovecotFixture::sampleMailbox()
                .at(static_cast<std::size_t>(DovecotFixture::sampleLargeMessageNumber() - 1))
                .raw == raw);
}

void TestDovecotFixture::secondFixtureRunsBesideAndStopCleansUp() {
    DovecotFixture other({{crlf({"Subject: other", "", "other body"}), false}},
                         {{"carol", "c\\a r\"ol"}});
    QString error;
    QVERIFY2(other.start(&error), qPrintable(error));
    QVERIFY(other.port() != server_->port());
    QVERIFY(other.dir() != server_->dir());
    QCOMPARE(other.curlFetch(1, &error), QByteArray("Subject: other\r\n\r\nother body\r\n"));
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Kept from before the stop, since the checks after it need to know where the server was.
    const QString dir = other.dir();
    const quint16 port = other.port();
    other.stop();
    other.stop(); // twice is harmless
    QVERIFY(!other.isRunning());
    QVERIFY(!QDir(dir).exists());
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, WaitMs);
    // Refused, not merely timed out: nothing listens on the port any more.
    QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);

    // The first server is untouched.
    QVERIFY(server_->isRunning());
    QCOMPARE(server_->curlFetch(1, &error), QByteArray::fromStdString(server_->messages()[0].raw));
}

void TestDovecotFixture::passwordChangesOnTheRunningServer() {
    const DovecotUser before{"erin", "old pass"};
    // The same length as the old one: the server must notice the change all the same.
    const DovecotUser after{"erin", "n\\w \"pas"};
    // Both are 8 characters long, so the length can't give the change away.
    QCOMPARE(after.password.size(), before.password.size());
    DovecotFixture own({{crlf({"Subject: erin's", "", "body"}), false}}, {before});
    QString error;
    QVERIFY2(own.start(&error), qPrintable(error));
    const QByteArray expected = QByteArray::fromStdString(own.messages()[0].raw);
    // The old password is used successfully first, so the server has already accepted it once when
    // it changes.
    QCOMPARE(own.curlFetch(1, before, &error), expected);

    QVERIFY2(own.setPassword("erin", after.password, &error), qPrintable(error));
    QCOMPARE(own.user().password, after.password);
    // Emptied before each call that must fail, so that a text found afterwards comes from that
    // call.
    error.clear();
    QVERIFY(own.curlFetch(1, before, &error).isEmpty());
    QVERIFY(!error.isEmpty());
    error.clear();
    // No user is given, so the fixture has to supply the new password itself.
    QCOMPARE(own.curlFetch(1, &error), expected);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // And straight back: the old one works again, the new one no more.
    QVERIFY2(own.setPassword("erin", before.password, &error), qPrintable(error));
    QCOMPARE(own.curlFetch(1, before, &error), expected);
    error.clear();
    QVERIFY(own.curlFetch(1, after, &error).isEmpty());
    QVERIFY(!error.isEmpty());

    // Refused changes leave everything as it was.
    error.clear();
    // A name that isn't among the users is refused, not added.
    QVERIFY(!own.setPassword("nobody-here", "x", &error));
    QVERIFY(!error.isEmpty());
    error.clear();
    // A password with a colon is refused.
    QVERIFY(!own.setPassword("erin", "a:b", &error));
    QVERIFY(!error.isEmpty());
    // Both sides are checked: the password the fixture holds, then the one the server accepts.
    QCOMPARE(own.user().password, before.password);
    QCOMPARE(own.curlFetch(1, before, &error), expected);
}

// Sets up a QCoreApplication without a GUI, so the tests run without a display and the sockets
// still have an event loop. The moc file is included after it because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestDovecotFixture)
#include "tst_dovecot_fixture.moc"
