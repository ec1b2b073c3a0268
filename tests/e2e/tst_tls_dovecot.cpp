// The program over TLS against a real Dovecot with a throwaway authority: listing and downloads
// with TLS from the first byte and with STARTTLS, each file equal to what curl fetches over TLS
// (told the same authority); "auto" on each kind of port; and a download whose TLS line is cut by
// the proxy, resumed on a new line, equal to curl's bytes.
#include "bytes.h"
#include "cut_proxy.h"
#include "dovecot_fixture.h"
#include "download/block_loop.h"
#include "live_form.h"
#include "session/message_list_model.h"
#include "session/trust_store.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using imap::SecurityMode;

Q_DECLARE_METATYPE(SecurityMode)

namespace {

constexpr int Block = 20000;
constexpr int Number = 2;
constexpr std::size_t Size = 150000;

std::string bigMessage() {
    std::string m = "Subject: over TLS\r\nFrom: a@example.org\r\n\r\n";
    for (std::size_t line = 0; m.size() < Size; ++line) {
        std::string text;
        for (std::size_t i = 0; i < 70; ++i)
            text += char('!' + (line * 11 + i) % 94);
        m += text + "\r\n";
    }
    m.resize(Size);
    if (m.back() == '\r')
        m.back() = '.';
    return m;
}

std::vector<TestMessage> mailbox() {
    return {{"Subject: small\r\n\r\nsmall\r\n", false}, {bigMessage(), false}};
}

bool lineLost(LiveForm& f) {
    return f.form->dialogue().step() == Dialogue::Step::Idle && f.form->Button1->isEnabled();
}

// Dovecot logs a login over TLS with "TLS" after the addresses.
int tlsLogins(const DovecotFixture& d) {
    int n = 0;
    for (const QString& line : d.log().split('\n'))
        if (line.contains(QStringLiteral("Login: user=")) && line.contains(QStringLiteral("TLS")))
            ++n;
    return n;
}

} // namespace

class TestTlsDovecot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void download_data();
    void download();
    void autoOnEachKindOfPort_data();
    void autoOnEachKindOfPort();
    void autoOnPort993();
    void cutOverTlsAndResume();

private:
    std::unique_ptr<DovecotFixture> dovecot_;
    std::unique_ptr<TrustedAuthorityScope> trusted_;
    QByteArray reference_;
};

void TestTlsDovecot::initTestCase() {
    isolateUserDirs();
    dovecot_ = std::make_unique<DovecotFixture>(mailbox());
    dovecot_->enableTls();
    QString error;
    QVERIFY2(dovecot_->start(&error), qPrintable(error));
    trusted_ = std::make_unique<TrustedAuthorityScope>(dovecot_->authority());
    reference_ = dovecot_->curlFetchTls(Number, false, &error);
    QVERIFY2(!reference_.isEmpty(), qPrintable(error));
    QCOMPARE(reference_.size(), qsizetype(Size));
    QCOMPARE(dovecot_->curlFetchTls(Number, true, &error), reference_);
}

void TestTlsDovecot::cleanupTestCase() {
    trusted_.reset();
    dovecot_.reset();
}

void TestTlsDovecot::download_data() {
    QTest::addColumn<SecurityMode>("mode");
    QTest::addColumn<bool>("tlsPort");
    QTest::newRow("TLS from the first byte") << SecurityMode::Tls << true;
    QTest::newRow("STARTTLS") << SecurityMode::StartTls << false;
    QTest::newRow("auto, STARTTLS offered") << SecurityMode::Auto << false;
}

void TestTlsDovecot::download() {
    QFETCH(SecurityMode, mode);
    QFETCH(bool, tlsPort);
    const int loginsBefore = tlsLogins(*dovecot_);
    QTemporaryDir dir;
    LiveForm f;
    f.setSecurity(mode);
    f.connectTo(dovecot_->host(), tlsPort ? dovecot_->tlsPort() : dovecot_->port(), "demo",
                "secret");
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    QCOMPARE(f.form->Label1->text(), QString("messages: 2"));
    QVERIFY2(f.form->Label10->text().startsWith("TLS 1."), qPrintable(f.form->Label10->text()));
    QCOMPARE(f.form->mailList->rowCount(), 2);
    QVERIFY(f.prompts.shown.isEmpty()); // the authority is trusted: nothing asked
    QCOMPARE(tlsLogins(*dovecot_), loginsBefore + 1);

    const QString path = dir.filePath("message");
    f.startDownload(Number, path, Block);
    QVERIFY2(f.waitDownloadEnded(60000), qPrintable(f.prompts.log().join('\n')));
    const QByteArray saved = fileBytes(path);
    QVERIFY2(saved == reference_, qPrintable(firstDifference(saved, reference_)));
}

void TestTlsDovecot::autoOnEachKindOfPort_data() {
    QTest::addColumn<bool>("serverHasTls");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain port offering STARTTLS") << true << "TLS 1.";
    QTest::newRow("plain port without TLS") << false << "not encrypted";
}

void TestTlsDovecot::autoOnEachKindOfPort() {
    QFETCH(bool, serverHasTls);
    QFETCH(QString, shown);
    DovecotFixture plain(mailbox());
    DovecotFixture* server = dovecot_.get();
    if (!serverHasTls) {
        QString error;
        QVERIFY2(plain.start(&error), qPrintable(error));
        server = &plain;
    }
    LiveForm f;
    f.setSecurity(SecurityMode::Auto);
    f.connectTo(server->host(), server->port(), "demo", "secret");
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    QVERIFY2(f.form->Label10->text().startsWith(shown), qPrintable(f.form->Label10->text()));
    QCOMPARE(
        f.form->trustStore().reachedOverTls(TrustStore::serverKey(server->host(), server->port())),
        serverHasTls);
}

// "auto" opens TLS from the first byte on port 993 alone; a test server there needs that port
// free on this machine.
void TestTlsDovecot::autoOnPort993() {
    DovecotFixture on993(mailbox());
    on993.enableTls(TestCertificate::Signed, 993);
    QString error;
    if (!on993.start(&error))
        QSKIP(qPrintable("no test server on port 993: " + error.left(200)));
    TrustedAuthorityScope trusted(on993.authority());
    LiveForm f;
    f.setSecurity(SecurityMode::Auto);
    f.connectTo(on993.host(), 993, "demo", "secret");
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    QVERIFY2(f.form->Label10->text().startsWith("TLS 1."), qPrintable(f.form->Label10->text()));
    QCOMPARE(tlsLogins(on993), 1);
}

void TestTlsDovecot::cutOverTlsAndResume() {
    CutProxy proxy(dovecot_->host(), dovecot_->tlsPort());
    QVERIFY(proxy.isListening());
    QTemporaryDir dir;
    const QString path = dir.filePath("message");
    LiveForm f;
    f.setSecurity(SecurityMode::Tls);
    f.connectTo(QStringLiteral("127.0.0.1"), proxy.port(), "demo", "secret");
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    // Cut some way into the third block: TLS records and all, the server's bytes so far plus
    // two and a half blocks. Two requests in flight, so that the first two blocks are whole and
    // taken before the cut: a server may send the status lines of requests that came together
    // only after all their blocks.
    proxy.cutAtOffset(proxy.bytesToClient() + qint64(Block) * 5 / 2);
    f.form->blockLoop().setFixedWindow(2);
    f.startDownload(Number, path, Block);
    QVERIFY2(waitFor([&] { return lineLost(f) || f.completions() > 0; }, 60000),
             qPrintable(f.prompts.log().join('\n')));
    QCOMPARE(proxy.cutCount(), 1);
    QCOMPARE(f.completions(), 0);
    QCOMPARE(f.prompts.count("warning"), 0);
    const qint64 onDisk = QFileInfo(path).size();
    QVERIFY2(onDisk > 0 && onDisk % Block == 0 && onDisk < qint64(Size),
             qPrintable(QString::number(onDisk)));

    proxy.disarm();
    f.endTries();
    f.connectTo(QStringLiteral("127.0.0.1"), proxy.port(), "demo", "secret");
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    QVERIFY(f.form->Button5->isEnabled());
    f.form->Button5->click();
    QVERIFY2(f.waitDownloadEnded(60000), qPrintable(f.prompts.log().join('\n')));
    const QByteArray saved = fileBytes(path);
    QVERIFY2(saved == reference_, qPrintable(firstDifference(saved, reference_)));
}

QTEST_MAIN(TestTlsDovecot)
#include "tst_tls_dovecot.moc"
