// The negotiation before LOGIN as it reads on the wire, on a scripted socket with the ticks called
// by hand: STARTTLS and the capabilities asked again after it, a server that offers no STARTTLS
// where it is required, LOGINDISABLED, bytes slipped in after the STARTTLS go-ahead, a server seen
// over TLS that now offers plain only, the question before "auto" sends the password unencrypted to
// another machine, a file of known servers that can't be read, and the handshake's failures. No
// LOGIN line may ever leave in the cases that refuse.
#include "app/security_choice.h"
#include "bytes.h"
#include "form_fixture.h"
#include "session/dialogue.h"
#include "session/line_security.h"
#include "session/trust_store.h"
#include "test_environment.h"

#include <QComboBox>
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
        setSecurityChoice(*form->ComboBox1, mode);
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
    Dialogue::Step state() { return form->dialogue().step(); }
    QString server() const { return TrustStore::serverKey("127.0.0.1", 143); }
    // The name typed leads to `peer`: another machine unless the test says otherwise.
    void typeRemoteHost(const QString& peer = QStringLiteral("192.0.2.7")) {
        form->Edit2->setText("mail.example.org");
        socket.peer = peer;
    }
    QString remoteServer() const { return TrustStore::serverKey("mail.example.org", 143); }
    QString plainQuestion() const {
        return LineSecurity::plainLoginQuestion("mail.example.org", 143);
    }
};

#ifndef _WIN32
#include <sys/stat.h>
#endif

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
    void plainToAnotherMachineAnsweredNo();
    void plainToAnotherMachineAnsweredYes();
    void plainQuestionDecidesOnTheAddressReached_data();
    void plainQuestionDecidesOnTheAddressReached();
    void unreadableStoreIsSaidAndLeftAlone_data();
    void unreadableStoreIsSaidAndLeftAlone();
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
    QCOMPARE(w.state(), Dialogue::Step::LoginSent);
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
    QCOMPARE(w.state(), Dialogue::Step::Idle);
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
    setSecurityChoice(*w.form->ComboBox1, SecurityMode::None);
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
    QCOMPARE(w.state(), Dialogue::Step::Idle);
    QVERIFY(!w.socket.isOpen());
    QVERIFY(!w.socket.errorLeftSet);
    QVERIFY(!w.loginEverSent());
    QCOMPARE(w.prompts.log(), boxes);
    QVERIFY(w.form->Button1->isEnabled());
}

// "auto" on a plain line to another machine: the question names host and port, and its No (the
// default) closes the line with no LOGIN sent.
void TestSecureDialogue::plainToAnotherMachineAnsweredNo() {
    Wire w(SecurityMode::Auto);
    w.typeRemoteHost();
    w.connectAndAccept();
    QCOMPARE(w.form->Label1->text(), QString("connected"));
    w.reply(PlainOnly);
    QCOMPARE(w.prompts.log(), QStringList{"yesNo: " + w.plainQuestion()});
    QCOMPARE(w.prompts.shown.first().enter, Prompts::EnterGives::No);
    QVERIFY(w.plainQuestion().contains("mail.example.org, port 143"));
    QVERIFY(w.plainQuestion().contains("readable by anyone on the way"));
    QVERIFY(w.sentNow().isEmpty());
    QVERIFY(!w.loginEverSent());
    QVERIFY(!w.socket.isOpen());
    QCOMPARE(w.state(), Dialogue::Step::Idle);
    QCOMPARE(w.form->Label1->text(), QString("DISCONNECTED"));
    QVERIFY(w.form->Button1->isEnabled());
    QVERIFY(!w.form->trustStore().plainAccepted(w.remoteServer()));
    // No is not remembered: the next connect asks again.
    w.prompts.clear();
    w.connectAndAccept();
    w.reply(PlainOnly);
    QCOMPARE(w.prompts.log(), QStringList{"yesNo: " + w.plainQuestion()});
    QVERIFY(!w.loginEverSent());
}

// Yes sends LOGIN and is remembered for host and port: the next connect does not ask, another port
// does, a later offer of STARTTLS is still taken, and after it a plain-only offer is a downgrade.
void TestSecureDialogue::plainToAnotherMachineAnsweredYes() {
    Wire w(SecurityMode::Auto);
    w.typeRemoteHost();
    w.prompts.yesNoAnswers << true;
    w.connectAndAccept();
    w.reply(PlainOnly);
    QCOMPARE(w.prompts.log(), QStringList{"yesNo: " + w.plainQuestion()});
    QCOMPARE(w.sentNow(), QStringList{"bb2 LOGIN \"bob\" \"secret\""});
    QCOMPARE(w.state(), Dialogue::Step::LoginSent);
    QVERIFY(w.form->trustStore().plainAccepted(w.remoteServer()));
    QVERIFY(!w.form->trustStore().reachedOverTls(w.remoteServer()));

    w.prompts.clear();
    w.form->Button2->click();
    w.connectAndAccept();
    w.reply(PlainOnly);
    QVERIFY(w.prompts.shown.isEmpty());
    QCOMPARE(w.sentNow(), QStringList{"bb3 LOGIN \"bob\" \"secret\""});

    // The answer is the file's, not only this run's: a window started afresh keeps it.
    w.form->Button2->click();
    QVERIFY(fileBytes(w.form->trustStore().filePath()).contains("plain mail.example.org:143\n"));

    w.form->Edit3->setText("144");
    w.connectAndAccept();
    w.reply(PlainOnly);
    QCOMPARE(w.prompts.log(),
             QStringList{"yesNo: " + LineSecurity::plainLoginQuestion("mail.example.org", 144)});
    QVERIFY(!w.socket.isOpen());
    w.sentNow();

    w.prompts.clear();
    w.form->Edit3->setText("143");
    w.connectAndAccept();
    w.reply(OffersTls);
    QCOMPARE(w.sentNow(), QStringList{"bb4 STARTTLS"});
    w.reply("bb4 OK Begin TLS negotiation now.\r\n");
    w.socket.finishHandshake();
    QCOMPARE(w.sentNow(), QStringList{"bb5 CAPABILITY"});
    w.reply("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nbb5 OK done\r\n");
    QCOMPARE(w.sentNow(), QStringList{"bb6 LOGIN \"bob\" \"secret\""});
    QVERIFY(w.form->trustStore().reachedOverTls(w.remoteServer()));

    w.form->Button2->click();
    w.connectAndAccept();
    w.reply(PlainOnly);
    QVERIFY(w.sentNow().isEmpty());
    QCOMPARE(w.prompts.log(),
             QStringList{"warning: " + LineSecurity::refusalText(imap::NextStep::RefuseDowngrade)});
}

void TestSecureDialogue::plainQuestionDecidesOnTheAddressReached_data() {
    QTest::addColumn<SecurityMode>("mode");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("asks");
    QTest::newRow("another machine") << SecurityMode::Auto << "mail.example.org"
                                     << "192.0.2.7" << true;
    QTest::newRow("another machine, IPv6") << SecurityMode::Auto << "mail.example.org"
                                           << "2001:db8::7" << true;
    // A name that reads like this machine is no proof: the address reached decides.
    QTest::newRow("localhost leading elsewhere") << SecurityMode::Auto << "localhost"
                                                 << "192.0.2.7" << true;
    QTest::newRow("::2") << SecurityMode::Auto << "mail.example.org"
                         << "::2" << true;
    QTest::newRow("127.0.0.1") << SecurityMode::Auto << "mail.example.org"
                               << "127.0.0.1" << false;
    QTest::newRow("127.255.0.1") << SecurityMode::Auto << "mail.example.org"
                                 << "127.255.0.1" << false;
    QTest::newRow("::1") << SecurityMode::Auto << "mail.example.org"
                         << "::1" << false;
    QTest::newRow("::ffff:127.0.0.1") << SecurityMode::Auto << "mail.example.org"
                                      << "::ffff:127.0.0.1" << false;
    // "none" is the user's own choice of a plain line: it is never asked about.
    QTest::newRow("none, another machine") << SecurityMode::None << "mail.example.org"
                                           << "192.0.2.7" << false;
}

void TestSecureDialogue::plainQuestionDecidesOnTheAddressReached() {
    QFETCH(SecurityMode, mode);
    QFETCH(QString, typed);
    QFETCH(QString, peer);
    QFETCH(bool, asks);
    Wire w(mode);
    w.form->Edit2->setText(typed);
    w.socket.peer = peer;
    w.connectAndAccept();
    w.reply(PlainOnly);
    if (asks) {
        QCOMPARE(w.prompts.log(),
                 QStringList{"yesNo: " + LineSecurity::plainLoginQuestion(typed, 143)});
        QVERIFY(!w.loginEverSent());
    } else {
        QVERIFY(w.prompts.shown.isEmpty());
        QCOMPARE(w.sentNow(), QStringList{"bb2 LOGIN \"bob\" \"secret\""});
        QVERIFY(!w.form->trustStore().plainAccepted(TrustStore::serverKey(typed, 143)));
    }
}

// A file of known servers that is a pipe or too large is refused with a word and not waited on;
// the connect goes on as if it held nothing, and it is not written over.
void TestSecureDialogue::unreadableStoreIsSaidAndLeftAlone_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("pipe") << "pipe"
                          << "it is not a regular file (a pipe or a device, say)";
    QTest::newRow("too large")
        << "large" << QString("it is larger than %1 bytes").arg(TrustStore::MaxFileBytes);
}

void TestSecureDialogue::unreadableStoreIsSaidAndLeftAlone() {
#ifdef _WIN32
    QSKIP("no FIFOs here");
#else
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    Wire w(SecurityMode::Auto);
    const QString path = w.form->trustStore().filePath();
    QByteArray large;
    if (kind == "pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        // The pin of the server stands first, where a read of the first MiB would find it.
        large = "pin 127.0.0.1:143 " + QByteArray(64, 'a') + "\n" +
                QByteArray(TrustStore::MaxFileBytes, '#') + "\n";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(large), large.size());
    }
    w.connectAndAccept();
    const QString cannot = kind == "pipe" ? "Cannot open" : "Cannot read";
    QCOMPARE(w.prompts.log(), QStringList{"warning: " + LineSecurity::StoreUnreadableText +
                                          QString("%1 file \"%2\": %3").arg(cannot, path, reason)});
    w.reply(OffersTls);
    w.reply("bb2 OK Begin TLS negotiation now.\r\n");
    w.socket.finishHandshake();
    w.reply("* CAPABILITY IMAP4rev1\r\nbb3 OK done\r\n");
    QCOMPARE(w.sentNow().last(), QString("bb4 LOGIN \"bob\" \"secret\""));
    QVERIFY(!w.form->trustStore().reachedOverTls(w.server()));
    QVERIFY(!w.form->trustStore().pinned(w.server()));
    QString error;
    QVERIFY(!w.form->trustStore().rememberTls(w.server(), &error));
    QVERIFY(error.contains(reason));
    const QFileInfo after(path);
    if (kind == "pipe") {
        QVERIFY(!after.isFile());
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == large);
    }
#endif
}

QTEST_MAIN(TestSecureDialogue)
#include "tst_secure_dialogue.moc"
