// "auto" against a real Dovecot port that speaks TLS from the first byte (not 993): the plain line
// gets no greeting, the program tries TLS from the first byte on a new line, asks about the
// throwaway certificate as any TLS connect does, lists, and the next connect opens TLS at once.
// And on a real socket, what a server says unasked after a failed handshake decides the words.
#include "dovecot_fixture.h"
#include "live_form.h"
#include "scripted_server.h"
#include "session/certificate_check.h"
#include "session/connection.h"
#include "session/message_list_model.h"
#include "session/screen.h"
#include "session/trust_store.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using imap::SecurityMode;

namespace {

std::vector<TestMessage> mailbox() {
    return {{"Subject: one\r\n\r\none\r\n", false}, {"Subject: two\r\n\r\ntwo\r\n", false}};
}

bool offline(LiveForm& f) {
    return f.form->dialogue().step() == Dialogue::Step::Idle && f.form->Button1->isEnabled();
}

// Every text the status line showed, in order.
struct StatusLog {
    explicit StatusLog(LiveForm& f) : screen(f.form->engine().screen()) {
        QObject::connect(&screen, &Screen::changed, &screen, [this](unsigned parts) {
            if ((parts & Screen::Status) && (texts.isEmpty() || texts.last() != screen.status()))
                texts << screen.status();
        });
    }
    Screen& screen;
    QStringList texts;
};

} // namespace

class TestTlsFirstByteDovecot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void autoFindsTlsFromTheFirstByte();
    void whatTheServerSaysDecidesTheWords_data();
    void whatTheServerSaysDecidesTheWords();
};

void TestTlsFirstByteDovecot::autoFindsTlsFromTheFirstByte() {
    DovecotFixture dovecot(mailbox());
    dovecot.enableTls(TestCertificate::SelfSigned);
    QString error;
    QVERIFY2(dovecot.start(&error), qPrintable(error));
    QVERIFY(dovecot.tlsPort() != imap::ImplicitTlsPort);
    const QString server = TrustStore::serverKey(dovecot.host(), dovecot.tlsPort());

    LiveForm f;
    StatusLog status(f);
    f.setSecurity(SecurityMode::Auto);
    f.prompts.yesNoAnswers << true; // the certificate question: trust it
    f.connectTo(dovecot.host(), dovecot.tlsPort(), "demo", "secret");
    QVERIFY2(f.waitListed(30000), qPrintable(f.prompts.log().join('\n')));
    QVERIFY2(status.texts.contains(Connection::TryingTlsText), qPrintable(status.texts.join('|')));
    QCOMPARE(f.form->Label1->text(), QString("messages: 2"));
    QVERIFY2(f.form->Label10->text().startsWith("TLS 1."), qPrintable(f.form->Label10->text()));
    QCOMPARE(f.form->mailList->rowCount(), 2);
    // The certificate was asked about as on any TLS connect, for the port typed, and pinned.
    QCOMPARE(f.prompts.count("yesNo"), 1);
    const QString question = f.prompts.shown.first().text;
    QVERIFY2(question.contains(QString::number(dovecot.tlsPort())), qPrintable(question));
    QVERIFY2(question.contains(CertificateCheck::fingerprint(
                 dovecot.serverCertificate().digest(QCryptographicHash::Sha256))),
             qPrintable(question));
    QCOMPARE(f.form->trustStore().pinned(server),
             dovecot.serverCertificate().digest(QCryptographicHash::Sha256));
    QVERIFY(f.form->trustStore().speaksTlsFirst(server));
    QCOMPARE(f.prompts.log().size(), 1);

    // The next connect opens TLS at once: no plain line, no wait, no question.
    f.form->Button2->click();
    QVERIFY(waitFor([&] { return offline(f); }, 5000));
    status.texts.clear();
    f.prompts.clear();
    f.connectTo(dovecot.host(), dovecot.tlsPort(), "demo", "secret");
    QVERIFY2(f.waitListed(30000), qPrintable(f.prompts.log().join('\n')));
    QVERIFY2(!status.texts.contains(Connection::TryingTlsText), qPrintable(status.texts.join('|')));
    QVERIFY2(f.form->Label10->text().startsWith("TLS 1."), qPrintable(f.form->Label10->text()));
    QVERIFY(f.prompts.shown.isEmpty());
}

// A server that fails the handshake from the first byte, and what it says unasked on the plain line
// that follows: a greeting is a plain IMAP server; a TLS record or another protocol is not.
void TestTlsFirstByteDovecot::whatTheServerSaysDecidesTheWords_data() {
    QTest::addColumn<QByteArray>("says");
    QTest::addColumn<bool>("plain");
    QTest::newRow("IMAP greeting") << QByteArray("* OK IMAP4rev1 ready\r\n") << true;
    QTest::newRow("a web server") << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n") << false;
    QTest::newRow("a TLS alert") << QByteArray::fromHex("15030300020246") << false;
}

void TestTlsFirstByteDovecot::whatTheServerSaysDecidesTheWords() {
    QFETCH(QByteArray, says);
    QFETCH(bool, plain);
    ScriptedServer server;
    QVERIFY(server.isListening());
    server.setScript({ScriptedServer::send(says), ScriptedServer::silent()});
    LiveForm f;
    f.setSecurity(SecurityMode::Tls);
    f.connectTo("127.0.0.1", server.port(), "demo", "secret");
    QVERIFY(waitFor([&] { return f.prompts.count("warning") == 1; }, 15000));
    QVERIFY(waitFor([&] { return offline(f); }, 5000));
    const QString warning = f.prompts.shown.last().text;
    if (plain) {
        QCOMPARE(f.form->Label1->text(), Connection::PlainServerText);
        QVERIFY2(warning.startsWith(Connection::plainServerWarning(QString())),
                 qPrintable(warning));
    } else {
        QCOMPARE(f.form->Label1->text(), QString("Can't connect"));
        QVERIFY2(warning.startsWith("The encrypted connection could not be set up: ") &&
                     !warning.contains("without encryption"),
                 qPrintable(warning));
    }
    QCOMPARE(f.prompts.log().size(), 1);
    // The failed line, then the plain line that only listened.
    QCOMPARE(server.connectionCount(), 2);
    QVERIFY(!f.form->socket().isConnecting());
}

QTEST_MAIN(TestTlsFirstByteDovecot)
#include "tst_tls_first_byte_dovecot.moc"
