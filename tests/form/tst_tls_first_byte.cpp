// TLS from the first byte where the server does not speak it, and "auto" where the server speaks
// nothing else: on a scripted socket and a test clock. A handshake that meets a plain IMAP server
// says so and what to choose; "auto" on a plain line that gets no greeting within
// Connection::GreetingWait tries TLS from the first byte on a new line once, with the checks of any
// TLS connect, and remembers the host and port for it; a file of known servers from before reads
// as it did.
#include "app/security_choice.h"
#include "bytes.h"
#include "form_fixture.h"
#include "session/certificate_check.h"
#include "session/connection.h"
#include "session/dialogue.h"
#include "session/trust_store.h"
#include "test_environment.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using imap::SecurityMode;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(SecurityMode)
Q_DECLARE_METATYPE(std::string)

namespace {

const std::string Greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready.\r\n";
const QString Login = QStringLiteral("bb2 LOGIN \"bob\" \"secret\"");
const QString LibraryWords = QStringLiteral("error:0A00010B:SSL routines::wrong version number");

struct Wire : FormFixture {
    Wire(SecurityMode mode, int port) {
        form->Edit2->setText("127.0.0.1");
        form->Edit3->setText(QString::number(port));
        form->logEdit4->setText("bob");
        form->passEdit5->setText("secret");
        setSecurityChoice(*form->ComboBox1, mode);
    }
    void reply(const std::string& bytes) {
        socket.arrive(bytes);
        form->guarded([this] { form->dialogue().Timer2Timer(); });
    }
    QStringList sentNow() {
        const QStringList lines = socket.sentLines();
        socket.sent.clear();
        return lines;
    }
    QString status() const { return form->Label1->text(); }
    QString server(int port) const { return TrustStore::serverKey("127.0.0.1", port); }
    // The status line's words fit its three lines above the progress bar.
    bool statusFits() const {
        const QLabel* label = form->Label1;
        return label->fontMetrics()
                   .boundingRect(QRect(0, 0, label->width(), 1000), Qt::TextWordWrap, label->text())
                   .height() <= label->height();
    }
    // "auto" on a port that speaks TLS from the first byte: the plain line stays silent until
    // the wait is over, and the TLS line follows.
    void silentUntilTheSwitch() {
        connectAndAccept();
        clock.advance(Connection::GreetingWait);
    }
};

CertificateFacts selfSigned(int port) {
    return {.host = "127.0.0.1",
            .port = port,
            .reasons = {"it is self-signed: no authority this computer trusts vouches for it"},
            .subject = "127.0.0.1",
            .issuer = "127.0.0.1",
            .validFrom = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC),
            .validTo = QDateTime(QDate(2036, 1, 1), QTime(0, 0), Qt::UTC),
            .sha256 = QByteArray(32, '\x5a')};
}

} // namespace

class TestTlsFirstByte : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void handshakeMeetingAPlainServer_data();
    void handshakeMeetingAPlainServer();
    void autoTriesTlsAfterSilence();
    void greetingInTimeKeepsThePlainLine_data();
    void greetingInTimeKeepsThePlainLine();
    void otherChoicesNeverSwitch_data();
    void otherChoicesNeverSwitch();
    void atMostOneSwitch_data();
    void atMostOneSwitch();
    void disconnectDuringTheTlsTry();
    void certificateChecksOnTheTlsTry();
    void rememberedTlsFirstOpensTlsAtOnce();
    void storeFromBeforeReadsAsBefore();
};

// What the server says unasked on a plain line decides the words, not the TLS library's: a plain
// IMAP greeting gets the plain-server words with the library's last; a TLS record, silence or
// another protocol keep the words of any failed handshake.
void TestTlsFirstByte::handshakeMeetingAPlainServer_data() {
    QTest::addColumn<SecurityMode>("mode");
    QTest::addColumn<int>("port");
    QTest::addColumn<std::string>("answer");
    QTest::addColumn<bool>("plain");
    const std::string alert("\x15\x03\x03\x00\x02\x02\x46", 7);
    QTest::newRow("SSL/TLS, Dovecot's greeting")
        << SecurityMode::Tls << 143
        << std::string("* OK [CAPABILITY IMAP4rev1 STARTTLS] Dovecot (Debian) ready.\r\n") << true;
    QTest::newRow("SSL/TLS, PREAUTH")
        << SecurityMode::Tls << 143 << std::string("* PREAUTH hi\r\n") << true;
    QTest::newRow("auto on 993, greeting") << SecurityMode::Auto << 993 << Greeting << true;
    QTest::newRow("SSL/TLS, a TLS alert") << SecurityMode::Tls << 993 << alert << false;
    QTest::newRow("auto on 993, a TLS alert") << SecurityMode::Auto << 993 << alert << false;
    QTest::newRow("SSL/TLS, nothing said") << SecurityMode::Tls << 993 << std::string() << false;
    QTest::newRow("SSL/TLS, a web server")
        << SecurityMode::Tls << 443 << std::string("HTTP/1.1 400 Bad Request\r\n") << false;
    QTest::newRow("SSL/TLS, NO instead of a greeting")
        << SecurityMode::Tls << 143 << std::string("* NO not now\r\n") << false;
}

void TestTlsFirstByte::handshakeMeetingAPlainServer() {
    QFETCH(SecurityMode, mode);
    QFETCH(int, port);
    QFETCH(std::string, answer);
    QFETCH(bool, plain);
    Wire w(mode, port);
    w.form->Button1->click();
    QCOMPARE(w.socket.transport, imap::Transport::Tls);
    w.socket.failHandshake(TlsFailure::Handshake, LibraryWords, answer);
    const QString box = plain ? Connection::plainServerWarning(LibraryWords)
                              : "The encrypted connection could not be set up: " + LibraryWords;
    QCOMPARE(w.prompts.log(), QStringList{"warning: " + box});
    QCOMPARE(w.status(), plain ? Connection::PlainServerText : QString("Can't connect"));
    QVERIFY(w.statusFits());
    if (plain) {
        QVERIFY(w.status().contains("choose STARTTLS or none"));
        QVERIFY(box.contains("the server answered without encryption"));
        QVERIFY(box.contains("Choose STARTTLS or none"));
        // The library's words are a detail, at the end.
        QVERIFY(box.endsWith(LibraryWords));
    }
    QVERIFY(!w.socket.errorLeftSet);
    QVERIFY(!w.socket.isOpen());
    QCOMPARE(w.socket.opens, 1);
    QVERIFY(w.form->Button1->isEnabled());
    QVERIFY(w.socket.sent.empty());
}

// No byte within the wait: the plain line goes, without the resets of a disconnect, and a TLS line
// to the same host and port takes its place; once up, the session runs as over any TLS line and
// the host and port are remembered for TLS from the first byte.
void TestTlsFirstByte::autoTriesTlsAfterSilence() {
    Wire w(SecurityMode::Auto, 1993);
    w.connectAndAccept();
    QCOMPARE(w.socket.transport, imap::Transport::Plain);
    QCOMPARE(w.status(), QString("connected"));
    QCOMPARE(w.form->Label10->text(), QString("not encrypted"));
    w.clock.advance(Connection::GreetingWait - 1ms);
    QCOMPARE(w.socket.opens, 1);
    QVERIFY(w.socket.isOpen());
    w.clock.advance(1ms);
    QCOMPARE(w.socket.opens, 2);
    QCOMPARE(w.socket.transport, imap::Transport::Tls);
    QCOMPARE(w.socket.host, QString());
    QCOMPARE(w.socket.address, QString("127.0.0.1"));
    QCOMPARE(w.socket.port, 1993);
    QVERIFY(w.socket.isConnecting());
    QCOMPARE(w.status(), Connection::TryingTlsText);
    QVERIFY(w.statusFits());
    QCOMPARE(w.form->Label10->text(), QString());
    // Still the same connect: nothing offers a new one meanwhile.
    QVERIFY(!w.form->Button1->isEnabled());
    QVERIFY(w.form->Button2->isEnabled());
    QVERIFY(!w.form->ComboBox1->isEnabled());
    QVERIFY(w.prompts.shown.isEmpty());

    w.socket.accept();
    QCOMPARE(w.status(), QString("connected"));
    QCOMPARE(w.form->Label10->text(), QString("TLS 1.3"));
    // The greeting's capabilities came under TLS: no STARTTLS, no second question.
    w.reply(Greeting);
    QCOMPARE(w.sentNow(), QStringList{Login});
    QCOMPARE(w.form->dialogue().step(), Dialogue::Step::LoginSent);
    QVERIFY(w.form->trustStore().speaksTlsFirst(w.server(1993)));
    QVERIFY(w.form->trustStore().reachedOverTls(w.server(1993)));
    QVERIFY(w.prompts.shown.isEmpty());
    // A later silence on the TLS line is the stall limit's, not another switch.
    w.clock.advance(10s);
    QCOMPARE(w.socket.opens, 2);
}

// A plain server that greets late but within the wait keeps its line; so does one whose first
// byte comes in time and the rest later.
void TestTlsFirstByte::greetingInTimeKeepsThePlainLine_data() {
    QTest::addColumn<std::string>("inTime");
    QTest::newRow("whole greeting at 2.9 s") << Greeting;
    QTest::newRow("first byte at 2.9 s") << std::string("*");
}

void TestTlsFirstByte::greetingInTimeKeepsThePlainLine() {
    QFETCH(std::string, inTime);
    Wire w(SecurityMode::Auto, 1993);
    w.connectAndAccept();
    w.clock.advance(2900ms);
    w.reply(inTime);
    w.clock.advance(5s);
    if (inTime != Greeting)
        w.reply(Greeting.substr(inTime.size()));
    w.clock.advance(5s);
    QCOMPARE(w.socket.opens, 1);
    QCOMPARE(w.socket.transport, imap::Transport::Plain);
    QVERIFY(w.socket.isOpen());
    QCOMPARE(w.sentNow(), QStringList{Login});
    QCOMPARE(w.form->Label10->text(), QString("not encrypted"));
    QVERIFY(!w.form->trustStore().speaksTlsFirst(w.server(1993)));
    QVERIFY(w.prompts.shown.isEmpty());
}

// Only "auto" on a plain line switches: "SSL/TLS" and "auto" on 993 are TLS already, STARTTLS
// and none are the user's choice of a plain line. They wait for the stall limit as before.
void TestTlsFirstByte::otherChoicesNeverSwitch_data() {
    QTest::addColumn<SecurityMode>("mode");
    QTest::addColumn<int>("port");
    QTest::addColumn<imap::Transport>("transport");
    QTest::newRow("SSL/TLS") << SecurityMode::Tls << 1993 << imap::Transport::Tls;
    QTest::newRow("STARTTLS") << SecurityMode::StartTls << 1993 << imap::Transport::Plain;
    QTest::newRow("none") << SecurityMode::None << 1993 << imap::Transport::Plain;
    QTest::newRow("auto on 993") << SecurityMode::Auto << 993 << imap::Transport::Tls;
}

void TestTlsFirstByte::otherChoicesNeverSwitch() {
    QFETCH(SecurityMode, mode);
    QFETCH(int, port);
    QFETCH(imap::Transport, transport);
    Wire w(mode, port);
    w.connectAndAccept();
    QCOMPARE(w.socket.transport, transport);
    w.clock.advance(Connection::DefaultStallLimit - 1ms);
    QCOMPARE(w.socket.opens, 1);
    QVERIFY(w.socket.isOpen());
    QCOMPARE(w.socket.transport, transport);
    w.clock.advance(1ms);
    QCOMPARE(w.status(), QString("line stalled"));
    QCOMPARE(w.socket.opens, 1);
    QVERIFY(!w.form->trustStore().speaksTlsFirst(w.server(port)));
}

// The TLS try is the last of the connect: it fails with the words of any failed handshake, or
// stays silent until the stall limit; either way no further line is opened. Only a handshake that
// worked is remembered for TLS from the first byte.
void TestTlsFirstByte::atMostOneSwitch_data() {
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("remembered");
    QTest::newRow("handshake fails")
        << "fails"
        << "Can't connect"
        << QStringList{"warning: The encrypted connection could not be set up: " + LibraryWords}
        << false;
    QTest::newRow("certificate refused") << "refused"
                                         << "certificate refused" << QStringList{} << false;
    // A server slower to greet than the wait: its greeting meets the TLS try.
    QTest::newRow("a late plain greeting")
        << "plain" << Connection::PlainServerText
        << QStringList{"warning: " + Connection::plainServerWarning(LibraryWords)} << false;
    QTest::newRow("nothing answers") << "silent"
                                     << "Can't connect: no answer" << QStringList{} << false;
    QTest::newRow("TLS up, no greeting") << "mute"
                                         << "line stalled" << QStringList{} << true;
}

void TestTlsFirstByte::atMostOneSwitch() {
    QFETCH(QString, then);
    QFETCH(QString, status);
    QFETCH(QStringList, boxes);
    QFETCH(bool, remembered);
    Wire w(SecurityMode::Auto, 1993);
    w.silentUntilTheSwitch();
    QCOMPARE(w.socket.opens, 2);
    if (then == "fails")
        w.socket.failHandshake(TlsFailure::Handshake, LibraryWords);
    else if (then == "refused")
        w.socket.failHandshake(TlsFailure::CertificateRefused);
    else if (then == "plain")
        w.socket.failHandshake(TlsFailure::Handshake, LibraryWords, Greeting);
    else if (then == "mute")
        w.socket.accept();
    w.clock.advance(Connection::DefaultStallLimit);
    QCOMPARE(w.status(), status);
    QCOMPARE(w.prompts.log(), boxes);
    QCOMPARE(w.socket.opens, 2);
    QVERIFY(!w.socket.isOpen());
    QVERIFY(!w.socket.isConnecting());
    QVERIFY(w.form->Button1->isEnabled());
    QCOMPARE(w.form->trustStore().speaksTlsFirst(w.server(1993)), remembered);
    QVERIFY(w.socket.sent.empty());
    // The next connect is a connect of its own: plain first again and its own one switch, or
    // TLS at once where the handshake worked.
    w.prompts.clear();
    w.silentUntilTheSwitch();
    QCOMPARE(w.socket.opens, remembered ? 3 : 4);
    QCOMPARE(w.socket.transport, imap::Transport::Tls);
}

void TestTlsFirstByte::disconnectDuringTheTlsTry() {
    Wire w(SecurityMode::Auto, 1993);
    w.silentUntilTheSwitch();
    QVERIFY(w.socket.isConnecting());
    w.form->Button2->click();
    QCOMPARE(w.status(), QString("DISCONNECTED"));
    QCOMPARE(w.socket.aborts, 1);
    QVERIFY(w.form->Button1->isEnabled());
    QVERIFY(!w.form->Button2->isEnabled());
    QVERIFY(w.form->ComboBox1->isEnabled());
    w.clock.advance(Connection::DefaultStallLimit);
    QCOMPARE(w.socket.opens, 2);
    QCOMPARE(w.status(), QString("DISCONNECTED"));
    QVERIFY(w.prompts.shown.isEmpty());
}

// The TLS try asks about a certificate that fails the checks as any TLS connect does, for the host
// and port typed, and takes a pinned one without a question.
void TestTlsFirstByte::certificateChecksOnTheTlsTry() {
    Wire w(SecurityMode::Auto, 1993);
    w.silentUntilTheSwitch();
    QVERIFY(w.socket.judgeCertificate);
    w.prompts.yesNoAnswers << false;
    QVERIFY(!w.socket.judgeCertificate(selfSigned(1993)));
    QCOMPARE(w.prompts.log(),
             QStringList{"yesNo: " + CertificateCheck::question(selfSigned(1993), false)});
    QVERIFY(!w.form->trustStore().pinned(w.server(1993)));

    w.prompts.clear();
    QString error;
    QVERIFY2(w.form->trustStore().pin(w.server(1993), selfSigned(1993).sha256, &error),
             qPrintable(error));
    QVERIFY(w.socket.judgeCertificate(selfSigned(1993)));
    QVERIFY(w.prompts.shown.isEmpty());
}

// Once found, TLS from the first byte is where "auto" begins for that host and port, at once; the
// other choices, and another port, are as they were.
void TestTlsFirstByte::rememberedTlsFirstOpensTlsAtOnce() {
    Wire w(SecurityMode::Auto, 1993);
    w.silentUntilTheSwitch();
    w.socket.accept();
    w.reply(Greeting);
    QCOMPARE(w.sentNow(), QStringList{Login});
    w.form->Button2->click();
    QVERIFY(fileBytes(w.form->trustStore().filePath()).contains("tls-first 127.0.0.1:1993\n"));

    w.form->Button1->click();
    QCOMPARE(w.socket.opens, 3);
    QCOMPARE(w.socket.transport, imap::Transport::Tls);
    QCOMPARE(w.status(), QString("connecting..."));
    w.socket.accept();
    w.reply(Greeting);
    QCOMPARE(w.sentNow(), QStringList{"bb3 LOGIN \"bob\" \"secret\""});
    QCOMPARE(w.form->Label10->text(), QString("TLS 1.3"));
    w.clock.advance(10s);
    QCOMPARE(w.socket.opens, 3);
    w.form->Button2->click();

    // Another port of the same host is not known.
    w.form->Edit3->setText("1994");
    w.form->Button1->click();
    QCOMPARE(w.socket.transport, imap::Transport::Plain);
    w.form->Button2->click();

    // The user's own choice of a plain line stays plain.
    w.form->Edit3->setText("1993");
    for (const SecurityMode mode : {SecurityMode::StartTls, SecurityMode::None}) {
        setSecurityChoice(*w.form->ComboBox1, mode);
        w.form->Button1->click();
        QCOMPARE(w.socket.transport, imap::Transport::Plain);
        w.form->Button2->click();
    }
}

// A file written before TLS from the first byte was remembered: every line reads as it did, none
// of its servers is taken for TLS from the first byte, and a write keeps its lines, one of a kind
// not known included.
void TestTlsFirstByte::storeFromBeforeReadsAsBefore() {
    Wire w(SecurityMode::Auto, 143);
    const QString path = w.form->trustStore().filePath();
    const QByteArray digest(32, '\x11');
    const QByteArray before = "pin 127.0.0.1:993 " + digest.toHex() +
                              "\ntls 127.0.0.1:143\nplain mail.example.org:143\n"
                              "later-kind 127.0.0.1:143 something\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), before.size());
    }
    TrustStore& store = w.form->trustStore();
    QCOMPARE(store.pinned(w.server(993)), std::optional<QByteArray>(digest));
    QVERIFY(store.reachedOverTls(w.server(143)));
    QVERIFY(store.plainAccepted(TrustStore::serverKey("mail.example.org", 143)));
    for (const QString& server : {w.server(993), w.server(143), QString("mail.example.org:143")})
        QVERIFY(!store.speaksTlsFirst(server));

    // Reached over TLS by STARTTLS is no TLS from the first byte: "auto" opens plain, as before.
    w.connectAndAccept();
    QCOMPARE(w.socket.transport, imap::Transport::Plain);
    QCOMPARE(w.status(), QString("connecting..."));
    w.form->Button2->click();

    QString error;
    QVERIFY2(store.rememberTlsFirst(TrustStore::serverKey("mail.example.org", 1993), &error),
             qPrintable(error));
    QCOMPARE(fileBytes(path), before + "tls-first mail.example.org:1993\n");
    QVERIFY(store.speaksTlsFirst(TrustStore::serverKey("Mail.Example.org ", 1993)));
    QVERIFY(!store.speaksTlsFirst(TrustStore::serverKey("mail.example.org", 143)));
    QCOMPARE(store.pinned(w.server(993)), std::optional<QByteArray>(digest));
    // Twice is once.
    QVERIFY(store.rememberTlsFirst(TrustStore::serverKey("mail.example.org", 1993), &error));
    QCOMPARE(fileBytes(path), before + "tls-first mail.example.org:1993\n");
}

QTEST_MAIN(TestTlsFirstByte)
#include "tst_tls_first_byte.moc"
