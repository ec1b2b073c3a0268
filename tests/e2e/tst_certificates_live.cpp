// Certificates on a real TLS line to Dovecot: a self-signed one refused and then trusted (pinned,
// so the next connect asks nothing), one made out for another name, an expired one, one whose
// names pose as lines of the question, and a pinned one that has been replaced; a handshake the
// TLS library gives up on, and one the server never answers, which the stall limit ends.
#include "app/qt_prompts.h"
#include "dovecot_fixture.h"
#include "live_form.h"
#include "scripted_server.h"
#include "session/certificate_check.h"
#include "session/client_socket.h"
#include "session/connection.h"
#include "session/trust_store.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using imap::SecurityMode;

// The metatypes let the data tables below carry these enums through addColumn and QFETCH. The
// macro has to stand outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(SecurityMode)
Q_DECLARE_METATYPE(TestCertificate)

namespace {

std::vector<TestMessage> mailbox() {
    return {{"Subject: hello\r\n\r\nhello\r\n", false}};
}

// Both conditions count, the dialogue back at Idle and Button1 enabled again. The tests wait for
// this separately after the label has changed, so the two need not happen at the same moment.
bool offline(LiveForm& f) {
    return f.form->dialogue().step() == Dialogue::Step::Idle && f.form->Button1->isEnabled();
}

// The text comes from the program's own formatting function, so a test that looks for it compares
// digests and takes the format as given.
QString fingerprintOf(const QSslCertificate& certificate) {
    return CertificateCheck::fingerprint(certificate.digest(QCryptographicHash::Sha256));
}

} // namespace

// Each test starts its own server and its own LiveForm, then connects through the form and watches
// the label, the recorded prompts and the trust store. Answers to yes/no questions are queued
// before connectTo, because the question comes up while the test is waiting. Nothing is carried
// from one test to the next by these objects.
class TestCertificatesLive : public QObject {
    Q_OBJECT
private slots:
    // This runs once before the first test. The tests pin certificates, and pins are written to a
    // file, so the user folders have to be redirected before any form exists.
    void initTestCase() { isolateUserDirs(); }
    void refusedThenTrustedAndPinned_data();
    void refusedThenTrustedAndPinned();
    void failedChecksAreNamed_data();
    void failedChecksAreNamed();
    void forgedNamesStayInTheirLine();
    void replacedPinAsksAgain();
    void handshakeFailureGivesTheLibrarysReason();
    void silentHandshakeStalls();
};

// Both ways into TLS have to end in the same question and the same pin, so one test body serves
// both rows.
void TestCertificatesLive::refusedThenTrustedAndPinned_data() {
    QTest::addColumn<SecurityMode>("mode");
    QTest::newRow("TLS from the first byte") << SecurityMode::Tls;
    QTest::newRow("STARTTLS") << SecurityMode::StartTls;
}

// Three connects on one form, and their order matters: No has to leave no pin, or the second
// connect would ask nothing; Yes has to leave one, or the third would ask again.
void TestCertificatesLive::refusedThenTrustedAndPinned() {
    QFETCH(SecurityMode, mode);
    DovecotFixture dovecot(mailbox());
    dovecot.enableTls(TestCertificate::SelfSigned);
    QString error;
    QVERIFY2(dovecot.start(&error), qPrintable(error));
    // STARTTLS begins on the plain port and turns to TLS there, while TLS from the first byte has
    // a port of its own.
    const quint16 port = mode == SecurityMode::Tls ? dovecot.tlsPort() : dovecot.port();
    LiveForm f;
    f.setSecurity(mode);

    // No: the line is closed and nothing is remembered.
    f.prompts.yesNoAnswers << false;
    f.connectTo(dovecot.host(), port, "demo", "secret");
    QVERIFY(waitFor([&] { return f.form->Label1->text() == "certificate refused"; }, 15000));
    QVERIFY(waitFor([&] { return offline(f); }, 5000));
    // The question is the only prompt: a refusal by the user is not followed by a warning as well.
    QCOMPARE(f.prompts.log().size(), 1);
    const QString question = f.prompts.shown.first().text;
    QCOMPARE(f.prompts.shown.first().kind, QString("yesNo"));
    // Pressing Enter without reading must not trust a certificate.
    QCOMPARE(f.prompts.shown.first().enter, Prompts::EnterGives::No);
    // The first part spans two lines joined by a carriage return, so it also checks that the
    // fingerprint comes directly after the server line. The other parts may stand anywhere.
    // Subject and issuer are the same name because the certificate is self-signed.
    for (const QString& part :
         {QStringLiteral("Server: 127.0.0.1, port %1\rSHA-256: ").arg(port) +
              fingerprintOf(dovecot.serverCertificate()) + QStringLiteral("\r"),
          QStringLiteral("The certificate of this server can't be checked:"),
          QStringLiteral("- it is self-signed"), QStringLiteral("Subject: 127.0.0.1"),
          QStringLiteral("Issuer: 127.0.0.1"), QStringLiteral("Valid from "),
          "SHA-256: " + fingerprintOf(dovecot.serverCertificate()),
          QStringLiteral("Trust this certificate for this server?")})
        QVERIFY2(question.contains(part), qPrintable(question + "\n lacks: " + part));
    // The key is made from the same host and port that connectTo was given, so it names the entry
    // the program itself would look up.
    const QString server = TrustStore::serverKey(dovecot.host(), port);
    QVERIFY(!f.form->trustStore().pinned(server));
    QVERIFY(!dovecot.log().contains("Login: user="));

    // Yes: pinned, in a file the user alone can read, and the session goes on.
    f.prompts.clear();
    // The prompts were cleared just before, so the single entry counted below belongs to this
    // connect alone.
    f.prompts.yesNoAnswers << true;
    f.connectTo(dovecot.host(), port, "demo", "secret");
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    QCOMPARE(f.prompts.log().size(), 1);
    QCOMPARE(f.form->trustStore().pinned(server),
             dovecot.serverCertificate().digest(QCryptographicHash::Sha256));
    // Qt reports the owner's rights and the current user's rights as separate flags, so a file
    // with mode 0600 shows all four. The comparison is exact: one right for the group or for
    // others makes it fail.
    QCOMPARE(QFile::permissions(f.form->trustStore().filePath()),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                 QFileDevice::WriteUser);

    // The next connect asks nothing.
    f.form->Button2->click();
    // Cleared after the click, so that the check for no prompts covers this connect only. No
    // answer is queued either, as no question is expected.
    f.prompts.clear();
    f.connectTo(dovecot.host(), port, "demo", "secret");
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    QVERIFY(f.prompts.shown.isEmpty());
}

void TestCertificatesLive::failedChecksAreNamed_data() {
    QTest::addColumn<TestCertificate>("certificate");
    QTest::addColumn<QString>("reason");
    QTest::newRow("wrong name") << TestCertificate::WrongName
                                << "- it is made out for another name, not 127.0.0.1";
    // The end date is fixed and long past, so the row does not depend on the day the test runs.
    QTest::newRow("expired") << TestCertificate::Expired << "- it expired on 2020-02-01 00:00 UTC";
}

void TestCertificatesLive::failedChecksAreNamed() {
    QFETCH(TestCertificate, certificate);
    QFETCH(QString, reason);
    DovecotFixture dovecot(mailbox());
    dovecot.enableTls(certificate);
    QString error;
    QVERIFY2(dovecot.start(&error), qPrintable(error));
    // The authority is trusted: what is left is the one fault of the row.
    TrustedAuthorityScope trusted(dovecot.authority());
    LiveForm f;
    f.setSecurity(SecurityMode::Tls);
    f.prompts.yesNoAnswers << false;
    f.connectTo(dovecot.host(), dovecot.tlsPort(), "demo", "secret");
    QVERIFY(waitFor([&] { return f.form->Label1->text() == "certificate refused"; }, 15000));
    QCOMPARE(f.prompts.shown.size(), 1);
    // The question separates its lines with carriage returns. Split up, the reason has to match a
    // whole line, so extra words around it would fail the test.
    const QStringList lines = f.prompts.shown.first().text.split('\r');
    QVERIFY2(lines.contains(reason), qPrintable(lines.join('\n')));
    // Reasons are the lines that begin with "- ". Exactly one means that the trusted authority
    // added no complaint of its own to the fault of the row.
    QCOMPARE(lines.filter(QRegularExpression("^- ")).size(), 1);
}

// The names in this certificate hold line breaks followed by text that imitates lines of the
// question. The test passes when those breaks no longer act as breaks and the imitation stays
// inside the line of the name it belongs to.
void TestCertificatesLive::forgedNamesStayInTheirLine() {
    DovecotFixture dovecot(mailbox());
    dovecot.enableTls(TestCertificate::ForgedNames);
    QString error;
    QVERIFY2(dovecot.start(&error), qPrintable(error));
    LiveForm f;
    f.setSecurity(SecurityMode::Tls);
    f.prompts.yesNoAnswers << false;
    f.connectTo(dovecot.host(), dovecot.tlsPort(), "demo", "secret");
    QVERIFY(waitFor([&] { return f.form->Label1->text() == "certificate refused"; }, 15000));
    QCOMPARE(f.prompts.shown.size(), 1);
    const QString question = f.prompts.shown.first().text;
    const QString real = "SHA-256: " + fingerprintOf(dovecot.serverCertificate());

    // The lines as the box shows them, broken wherever anything could break a line.
    const QStringList lines = QtPrompts::shown(question).split(
        QRegularExpression(QStringLiteral("[\\n\\r\\v\\f\\x{85}\\x{2028}\\x{2029}]")));
    // The server and the fingerprint have to be the first two lines, ahead of the certificate's
    // own words. value() gives an empty string for a line that is absent, so a short question
    // fails the comparison instead of reading past the list.
    QCOMPARE(lines.value(0), QStringLiteral("Server: 127.0.0.1, port %1").arg(dovecot.tlsPort()));
    QCOMPARE(lines.value(1), real);
    // The fingerprint stands before anything the certificate says.
    QVERIFY2(question.indexOf(real) < question.indexOf("Acme"), qPrintable(question));
    QVERIFY2(
        lines.contains("- it is self-signed: no authority this computer trusts vouches for it"),
        qPrintable(question));
    // Each forged text is tried against each line. Trimming matters because a forged line set in
    // by spaces would still look genuine to a reader.
    for (const QString& forged : ForgedCertificateLines)
        for (const QString& line : lines)
            QVERIFY2(!line.trimmed().startsWith(forged),
                     qPrintable(question + "\n forged line: " + line));
    // Comparing the whole list checks two things at once: only one line begins like a fingerprint,
    // and it is the real one.
    QCOMPARE(lines.filter(QRegularExpression("^SHA-256: ")), QStringList{real});
    QCOMPARE(lines.filter(QRegularExpression("^Issuer: ")).size(), 1);
    QCOMPARE(lines.filter(QRegularExpression("^Valid from ")).size(), 1);
    // The certificate's words are all there, in their own line, their breaks marked.
    const QStringList subject = lines.filter(QRegularExpression("^Subject: "));
    QCOMPARE(subject.size(), 1);
    // Each replaced character leaves its own U+FFFD: one mark after Acme here, two in a row before
    // the third forged text below.
    QVERIFY2(subject.first().contains(QStringLiteral("Acme\uFFFD") + ForgedCertificateLines[0]),
             qPrintable(subject.first()));
    QVERIFY2(subject.first().contains(QStringLiteral("\uFFFD\uFFFD") + ForgedCertificateLines[2]),
             qPrintable(subject.first()));
    QVERIFY(!f.form->trustStore().pinned(TrustStore::serverKey(dovecot.host(), dovecot.tlsPort())));
}

void TestCertificatesLive::replacedPinAsksAgain() {
    DovecotFixture dovecot(mailbox());
    dovecot.enableTls(TestCertificate::SelfSigned);
    QString error;
    QVERIFY2(dovecot.start(&error), qPrintable(error));
    LiveForm f;
    f.setSecurity(SecurityMode::Tls);
    const QString server = TrustStore::serverKey(dovecot.host(), dovecot.tlsPort());
    // The certificate the server had when the user last said Yes.
    const QByteArray earlier =
        QCryptographicHash::hash("an earlier certificate", QCryptographicHash::Sha256);
    // The earlier pin is put straight into the store, so one server certificate is enough for the
    // test. It is a SHA-256 digest like a real pin, but of other bytes, so the server's
    // certificate can't match it.
    QVERIFY2(f.form->trustStore().pin(server, earlier, &error), qPrintable(error));

    f.prompts.yesNoAnswers << false;
    f.connectTo(dovecot.host(), dovecot.tlsPort(), "demo", "secret");
    QVERIFY(waitFor([&] { return f.form->Label1->text() == "certificate refused"; }, 15000));
    QCOMPARE(f.prompts.shown.size(), 1);
    const QString question = f.prompts.shown.first().text;
    // A changed certificate has to be worded differently from an unknown one, so the user can tell
    // a replacement from a first meeting.
    QVERIFY2(question.contains("has changed since you last trusted it"), qPrintable(question));
    QVERIFY2(question.contains("Trust the new certificate for this server?"), qPrintable(question));
    QCOMPARE(f.form->trustStore().pinned(server), earlier); // No keeps the old pin

    f.prompts.clear();
    f.prompts.yesNoAnswers << true;
    f.connectTo(dovecot.host(), dovecot.tlsPort(), "demo", "secret");
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    // Yes replaces the old pin under the same key, so the earlier digest no longer counts for this
    // server.
    QCOMPARE(f.form->trustStore().pinned(server),
             dovecot.serverCertificate().digest(QCryptographicHash::Sha256));
}

// TLS spoken to a plain port: the server's first bytes are no TLS record but its greeting, which
// the words say, with the library's reason last.
void TestCertificatesLive::handshakeFailureGivesTheLibrarysReason() {
    // enableTls is not called, and the form is pointed at the plain port while set to TLS from the
    // first byte.
    DovecotFixture dovecot(mailbox());
    QString error;
    QVERIFY2(dovecot.start(&error), qPrintable(error));
    LiveForm f;
    f.setSecurity(SecurityMode::Tls);
    f.connectTo(dovecot.host(), dovecot.port(), "demo", "secret");
    QVERIFY(waitFor([&] { return f.prompts.count("warning") == 1; }, 15000));
    QVERIFY(waitFor([&] { return offline(f); }, 5000));
    const QString warning = f.prompts.shown.last().text;
    // With an empty reason the function gives the fixed words alone. The real warning has to begin
    // with them and run on by more than three characters, which stand for the reason; its wording
    // is left open because it belongs to the TLS library.
    const QString lead = Connection::plainServerWarning(QString());
    QVERIFY(lead.startsWith(QStringLiteral("The encrypted connection could not be set up: ")));
    QVERIFY2(warning.startsWith(lead) && warning.size() > lead.size() + 3, qPrintable(warning));
    QCOMPARE(f.form->Label1->text(), Connection::PlainServerText);
    // One prompt in all: the handshake ended before there was a certificate to ask about.
    QCOMPARE(f.prompts.log().size(), 1);
}

void TestCertificatesLive::silentHandshakeStalls() {
    ScriptedServer server;
    server.setScript({ScriptedServer::silent()});
    // The limit of 1.5 seconds is far below the 15 seconds waited for the label, so the stall has
    // ample time to be noticed.
    LiveForm f(std::chrono::milliseconds(1500));
    f.setSecurity(SecurityMode::Tls);
    f.connectTo("127.0.0.1", server.port(), "demo", "secret");
    QVERIFY(waitFor([&] { return f.form->Label1->text() == "line stalled"; }, 15000));
    QVERIFY(waitFor([&] { return offline(f); }, 5000));
    // The attempt itself has to be given up, not just reported: a socket still connecting could
    // come to life after the form says it is offline.
    QVERIFY(!f.form->socket().isConnecting());
    // A stall is told by the label alone, with no box to answer.
    QVERIFY(f.prompts.shown.isEmpty());
}

// The test class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// after it.
QTEST_MAIN(TestCertificatesLive)
#include "tst_certificates_live.moc"
