// The negotiation before LOGIN as it reads on the wire, on a scripted socket with the ticks called
// by hand: STARTTLS and the capabilities asked again after it, a server that offers no STARTTLS
// where it is required, LOGINDISABLED, bytes slipped in after the STARTTLS go-ahead, a server seen
// over TLS that now offers plain only, and the handshake's failures. No LOGIN line may ever leave
// in the cases that refuse.
#include "form_fixture.h"
#include "session/dialogue.h"
#include "session/line_security.h"
#include "session/security_choice.h"
#include "session/trust_store.h"
#include "test_environment.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using imap::SecurityMode;

Q_DECLARE_METATYPE(SecurityMode)
Q_DECLARE_METATYPE(TlsFailure)
Q_DECLARE_METATYPE(std::string)

namespace {

const std::string PlainOnly = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready.\r\n";
const std::string OffersTls = "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready.\r\n";
const std::string Disabled = "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready.\r\n";
const std::string DisabledOnly = "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready.\r\n";

struct Wire : FormFixture {
    explicit Wire(SecurityMode mode) {
        form->Edit2->setText("127.0.0.1");
        form->Edit3->setText("143");
        form->logEdit4->setText("bob");
        form->passEdit5->setText("secret");
        setSecurityChoice(form->controls(), mode);
    }
    void tick() {
        form->guarded([this] { form->dialogue().Timer2Timer(); });
    }
    void reply(const std::string& bytes) {
        socket.arrive(bytes);
        tick();
        tick();
    }
    QStringList sentNow() {
        const QStringList lines = socket.sentLines();
        socket.sent.clear();
        return lines;
    }
    bool loginEverSent() const { return socket.sent.find("LOGIN") != std::string::npos; }
    std::uint8_t state() { return form->session().sessionState; }
    QString server() const { return TrustStore::serverKey("127.0.0.1", 143); }
};

} // namespace

class TestSecureDialogue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void startTlsThenCapabilitiesAgain_data();
    void startTlsThenCapabilitiesAgain();
    void refusals_data();
    void refusals();
    void capabilitiesAskedWhenTheGreetingNamesNone();
    void bytesAfterTheGoAheadAreRefused();
    void startTlsRefusedByTheServer();
    void seenOverTlsThenPlainOnly();
    void tlsFromTheFirstByte();
    void handshakeFailures_data();
    void handshakeFailures();
};

void TestSecureDialogue::startTlsThenCapabilitiesAgain_data() {
    QTest::addColumn<SecurityMode>("mode");
    QTest::addColumn<std::string>("greeting");
    QTest::newRow("auto") << SecurityMode::Auto << OffersTls;
    QTest::newRow("STARTTLS") << SecurityMode::StartTls << OffersTls;
    QTest::newRow("auto, LOGINDISABLED before TLS") << SecurityMode::Auto << Disabled;
}

void TestSecureDialogue::startTlsThenCapabilitiesAgain() {
    QFETCH(SecurityMode, mode);
    QFETCH(std::string, greeting);
    Wire w(mode);
    w.connectAndAccept();
    // Where TLS is required, "connected" waits for it.
    QCOMPARE(w.form->Label1->text(),
             mode == SecurityMode::StartTls ? QString("connecting...") : QString("connected"));
    QCOMPARE(w.form->Label10->text(), QString("not encrypted"));
    w.reply(greeting);
    QCOMPARE(w.sentNow(), QStringList{"bb2 STARTTLS"});
    w.reply("bb2 OK Begin TLS negotiation now.\r\n");
    QCOMPARE(w.socket.upgrades, 1);
    QVERIFY(w.sentNow().isEmpty());
    w.socket.finishHandshake();
    QCOMPARE(w.form->Label1->text(), QString("connected"));
    QCOMPARE(w.form->Label10->text(), QString("TLS 1.3"));
    // What was offered before TLS is not trusted: asked again.
    QCOMPARE(w.sentNow(), QStringList{"bb3 CAPABILITY"});
    w.reply("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nbb3 OK Pre-login capabilities listed.\r\n");
    QCOMPARE(w.sentNow(), QStringList{"bb4 LOGIN \"bob\" \"secret\""});
    QCOMPARE(w.state(), SessionState::LoginSent);
    QVERIFY(w.form->trustStore().reachedOverTls(w.server()));
    QVERIFY(w.prompts.shown.isEmpty());
    w.form->Button2->click();
    QCOMPARE(w.form->Label10->text(), QString());
}

void TestSecureDialogue::refusals_data() {
    QTest::addColumn<SecurityMode>("mode");
    QTest::addColumn<std::string>("greeting");
    QTest::addColumn<QString>("warning");
    const QString noStartTls = LineSecurity::refusalText(imap::NextStep::RefuseNoStartTls);
    const QString disabled = LineSecurity::refusalText(imap::NextStep::RefuseLoginDisabled);
    QTest::newRow("STARTTLS required, not offered")
        << SecurityMode::StartTls << PlainOnly << noStartTls;
    QTest::newRow("STARTTLS required, LOGINDISABLED")
        << SecurityMode::StartTls << DisabledOnly << noStartTls;
    QTest::newRow("auto, LOGINDISABLED without STARTTLS")
        << SecurityMode::Auto << DisabledOnly << disabled;
    QTest::newRow("none, LOGINDISABLED") << SecurityMode::None << Disabled << disabled;
}

void TestSecureDialogue::refusals() {
    QFETCH(SecurityMode, mode);
    QFETCH(std::string, greeting);
    QFETCH(QString, warning);
    Wire w(mode);
    w.connectAndAccept();
    w.reply(greeting);
    QVERIFY(w.sentNow().isEmpty());
    QVERIFY(!w.loginEverSent());
    QVERIFY(!w.socket.isOpen());
    QCOMPARE(w.state(), SessionState::Offline);
    QCOMPARE(w.prompts.log(), QStringList{"warning: " + warning});
    QVERIFY(w.form->Button1->isEnabled());
}

void TestSecureDialogue::capabilitiesAskedWhenTheGreetingNamesNone() {
    Wire w(SecurityMode::StartTls);
    w.connectAndAccept();
    w.reply("* OK IMAP4rev1 ready\r\n");
    QCOMPARE(w.sentNow(), QStringList{"bb2 CAPABILITY"});
    w.reply("* CAPABILITY IMAP4rev1 LOGINDISABLED\r\nbb2 OK done\r\n");
    QVERIFY(!w.loginEverSent());
    QVERIFY(!w.socket.isOpen());
    QCOMPARE(w.prompts.log(), QStringList{"warning: " + LineSecurity::refusalText(
                                                            imap::NextStep::RefuseNoStartTls)});
}

void TestSecureDialogue::bytesAfterTheGoAheadAreRefused() {
    Wire w(SecurityMode::Auto);
    w.connectAndAccept();
    w.reply(OffersTls);
    QCOMPARE(w.sentNow(), QStringList{"bb2 STARTTLS"});
    // A man in the middle answers for the server and adds a line of his own.
    w.reply("bb2 OK Begin TLS negotiation now.\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n");
    QCOMPARE(w.socket.upgrades, 0);
    QVERIFY(!w.socket.isOpen());
    QVERIFY(!w.loginEverSent());
    QCOMPARE(w.prompts.log(), QStringList{"warning: " + LineSecurity::BytesBeforeHandshakeText});
}

void TestSecureDialogue::startTlsRefusedByTheServer() {
    Wire w(SecurityMode::Auto);
    w.connectAndAccept();
    w.reply(OffersTls);
    w.reply("bb2 NO TLS is broken here\r\n");
    QVERIFY(!w.loginEverSent());
    QVERIFY(!w.socket.isOpen());
    QCOMPARE(w.prompts.log(), QStringList{"warning: The server refused STARTTLS: TLS is broken "
                                          "here. The connection is closed."});
}

void TestSecureDialogue::seenOverTlsThenPlainOnly() {
    Wire w(SecurityMode::Auto);
    QString error;
    QVERIFY2(w.form->trustStore().rememberTls(w.server(), &error), qPrintable(error));
    w.connectAndAccept();
    QCOMPARE(w.form->Label1->text(), QString("connecting..."));
    w.reply(PlainOnly);
    QVERIFY(w.sentNow().isEmpty());
    QVERIFY(!w.socket.isOpen());
    QCOMPARE(w.prompts.log(),
             QStringList{"warning: " + LineSecurity::refusalText(imap::NextStep::RefuseDowngrade)});
    // Another server, or the same host on another port, is not affected.
    w.prompts.clear();
    w.form->Edit3->setText("144");
    w.connectAndAccept();
    w.reply(PlainOnly);
    QCOMPARE(w.sentNow(), QStringList{"bb2 LOGIN \"bob\" \"secret\""});
}

void TestSecureDialogue::tlsFromTheFirstByte() {
    Wire w(SecurityMode::Auto);
    w.form->Edit3->setText("993");
    w.form->Button1->click();
    QCOMPARE(w.socket.transport, imap::Transport::Tls);
    w.socket.accept();
    QCOMPARE(w.form->Label1->text(), QString("connected"));
    QCOMPARE(w.form->Label10->text(), QString("TLS 1.3"));
    // Under TLS from the first byte the greeting's capabilities are the server's own.
    w.reply(PlainOnly);
    QCOMPARE(w.sentNow(), QStringList{"bb2 LOGIN \"bob\" \"secret\""});
    QVERIFY(w.form->trustStore().reachedOverTls(TrustStore::serverKey("127.0.0.1", 993)));
    // "none" on port 993 opens a plain line.
    w.form->Button2->click();
    setSecurityChoice(w.form->controls(), SecurityMode::None);
    w.form->Button1->click();
    QCOMPARE(w.socket.transport, imap::Transport::Plain);
}

void TestSecureDialogue::handshakeFailures_data() {
    QTest::addColumn<bool>("upgrade"); // STARTTLS on an open line, or TLS from the first byte
    QTest::addColumn<TlsFailure>("failure");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("boxes");
    const QStringList reason{"warning: The encrypted connection could not be set up: "
                             "The peer speaks SSL 3 only"};
    QTest::newRow("first byte, refused")
        << false << TlsFailure::CertificateRefused << "certificate refused" << QStringList{};
    QTest::newRow("first byte, library")
        << false << TlsFailure::Handshake << "Can't connect" << reason;
    QTest::newRow("upgrade, refused")
        << true << TlsFailure::CertificateRefused << "certificate refused" << QStringList{};
    QTest::newRow("upgrade, library") << true << TlsFailure::Handshake << "Can't connect" << reason;
}

void TestSecureDialogue::handshakeFailures() {
    QFETCH(bool, upgrade);
    QFETCH(TlsFailure, failure);
    QFETCH(QString, status);
    QFETCH(QStringList, boxes);
    Wire w(upgrade ? SecurityMode::StartTls : SecurityMode::Tls);
    w.form->Button1->click();
    if (upgrade) {
        w.socket.accept();
        w.reply(OffersTls);
        w.reply("bb2 OK Begin TLS negotiation now.\r\n");
        QCOMPARE(w.socket.upgrades, 1);
        QVERIFY(w.socket.isHandshaking());
    }
    w.socket.failHandshake(failure, "The peer speaks SSL 3 only");
    QCOMPARE(w.form->Label1->text(), status);
    QCOMPARE(w.form->Label10->text(), QString());
    QCOMPARE(w.state(), SessionState::Offline);
    QVERIFY(!w.socket.isOpen());
    QVERIFY(!w.socket.errorLeftSet);
    QVERIFY(!w.loginEverSent());
    QCOMPARE(w.prompts.log(), boxes);
    QVERIFY(w.form->Button1->isEnabled());
}

QTEST_MAIN(TestSecureDialogue)
#include "tst_secure_dialogue.moc"
