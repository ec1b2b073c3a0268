// The program over a compressed line against a real Dovecot with its zlib plugins: the listing and
// downloads over COMPRESS=DEFLATE, plain and over TLS (TLS from the first byte and STARTTLS), each
// file equal to curl's bytes; a server without the plugins gets no COMPRESS; and a download whose
// compressed line is cut midway, taken up by the program's own tries and equal to curl's bytes.
#include "bytes.h"
#include "cut_proxy.h"
#include "dovecot_fixture.h"
#include "line_proxy.h"
#include "live_form.h"
#include "session/connection.h"
#include "session/message_list_model.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QLabel>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using imap::SecurityMode;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(SecurityMode)

namespace {

constexpr int Block = 20000;

// A message whose body is one Base64 attachment of random bytes, as a picture or an archive is.
std::string attachmentMessage(std::size_t bytes) {
    QRandomGenerator random(25);
    QByteArray data(qsizetype(bytes), '\0');
    for (char& c : data)
        c = char(random.bounded(256));
    const QByteArray base64 = data.toBase64();
    std::string m = "Subject: attachment\r\nFrom: a@example.org\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: application/zip\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    for (qsizetype at = 0; at < base64.size(); at += 76)
        m += base64.mid(at, 76).toStdString() + "\r\n";
    return m;
}

// A log: plain text that compresses well.
std::string logMessage(std::size_t size) {
    std::string m = "Subject: server log\r\nFrom: b@example.org\r\n\r\n";
    for (int i = 0; m.size() < size; ++i)
        m += "Dec 18 00:" + std::to_string(10 + i % 50) +
             " host imap(demo): Logged out in=" + std::to_string(i * 37 % 1000) +
             " out=" + std::to_string(i * 101 % 100000) + "\r\n";
    return m;
}

std::vector<TestMessage> mailbox() {
    return {{"Subject: small\r\n\r\nsmall\r\n", false},
            {attachmentMessage(300000), false},
            {logMessage(400000), true}};
}

// These lines are loopback, quicker than any where deflating pays: compressed all the same, as
// the server offers it.
void alwaysCompress(FormPorts& ports) {
    ports.compressFromRoundTrip = 0ms;
}

void shortWaits(FormPorts& ports) {
    alwaysCompress(ports);
    ports.firstRetryWait = 200ms;
    ports.mostRetryWait = 1000ms;
}

QString log(const LiveForm& f) {
    return f.prompts.log().join('\n');
}

} // namespace

class TestCompressedDovecot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void listAndDownload_data();
    void listAndDownload();
    void serverWithoutCompression();
    void cutIsTakenUpByItself_data();
    void cutIsTakenUpByItself();
    void onlyWhereTheLineIsSlow_data();
    void onlyWhereTheLineIsSlow();

private:
    std::unique_ptr<DovecotFixture> dovecot_;
    std::unique_ptr<TrustedAuthorityScope> trusted_;
    std::vector<QByteArray> reference_; // messages 1 to 3 as curl fetches them
};

void TestCompressedDovecot::initTestCase() {
    isolateUserDirs();
    dovecot_ = std::make_unique<DovecotFixture>(mailbox());
    dovecot_->enableTls();
    dovecot_->enableCompression();
    QString error;
    QVERIFY2(dovecot_->start(&error), qPrintable(error));
    trusted_ = std::make_unique<TrustedAuthorityScope>(dovecot_->authority());
    for (int n = 1; n <= 3; ++n) {
        reference_.push_back(dovecot_->curlFetch(n, &error));
        QVERIFY2(!reference_.back().isEmpty(), qPrintable(error));
    }
}

void TestCompressedDovecot::cleanupTestCase() {
    trusted_.reset();
    dovecot_.reset();
}

void TestCompressedDovecot::listAndDownload_data() {
    QTest::addColumn<SecurityMode>("mode");
    QTest::addColumn<bool>("tlsPort");
    QTest::addColumn<QString>("label");
    QTest::newRow("plain") << SecurityMode::None << false << "not encrypted";
    QTest::newRow("TLS from the first byte") << SecurityMode::Tls << true << "TLS 1.";
    QTest::newRow("STARTTLS") << SecurityMode::StartTls << false << "TLS 1.";
}

void TestCompressedDovecot::listAndDownload() {
    QFETCH(SecurityMode, mode);
    QFETCH(bool, tlsPort);
    QFETCH(QString, label);
    QTemporaryDir dir;
    LiveForm f(60000ms, alwaysCompress);
    f.setSecurity(mode);
    f.connectTo(dovecot_->host(), tlsPort ? dovecot_->tlsPort() : dovecot_->port(), "demo",
                "secret");
    QVERIFY2(f.waitListed(), qPrintable(log(f)));
    const QString shown = f.form->Label10->text();
    QVERIFY2(shown.startsWith(label) && shown.endsWith(", compressed"), qPrintable(shown));
    QVERIFY(f.form->connection().isCompressed());
    QCOMPARE(f.form->Label1->text(), QString("messages: 3"));
    // The listing read through the inflated line: each row's size and subject as stored.
    QCOMPARE(f.form->mailList->rowCount(), 3);
    const QStringList subjects{"small", "attachment", "server log"};
    for (int row = 0; row < 3; ++row) {
        const QString all = [&] {
            QStringList cells;
            for (int column = 0; column < f.form->mailList->columnCount(); ++column)
                cells << f.form->mailList->index(row, column).data().toString();
            return cells.join('|');
        }();
        QVERIFY2(all.contains(subjects[row]), qPrintable(all));
        QVERIFY2(all.contains(QString::number(reference_[std::size_t(row)].size())),
                 qPrintable(all));
    }
    for (int number : {2, 3}) {
        const QString path = dir.filePath(QStringLiteral("message%1").arg(number));
        f.startDownload(number, path, Block);
        QVERIFY2(f.waitDownloadEnded(60000), qPrintable(log(f)));
        const QByteArray saved = fileBytes(path);
        const QByteArray& reference = reference_[std::size_t(number - 1)];
        QVERIFY2(saved == reference, qPrintable(firstDifference(saved, reference)));
    }
    QCOMPARE(f.prompts.count("warning"), 0);
}

void TestCompressedDovecot::serverWithoutCompression() {
    DovecotFixture plain(mailbox());
    QString error;
    QVERIFY2(plain.start(&error), qPrintable(error));
    const QByteArray reference = plain.curlFetch(3, &error);
    QVERIFY2(!reference.isEmpty(), qPrintable(error));
    QTemporaryDir dir;
    LiveForm f;
    f.connectTo(plain.host(), plain.port(), "demo", "secret");
    QVERIFY2(f.waitListed(), qPrintable(log(f)));
    QCOMPARE(f.form->Label10->text(), QString("not encrypted"));
    QVERIFY(!f.form->connection().isCompressed());
    const QString path = dir.filePath("message");
    f.startDownload(3, path, Block);
    QVERIFY2(f.waitDownloadEnded(60000), qPrintable(log(f)));
    QCOMPARE(fileBytes(path), reference);
}

void TestCompressedDovecot::cutIsTakenUpByItself_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<double>("where");
    // The proxy counts compressed bytes: the cut falls inside a deflate block, in the middle of a
    // block reply.
    QTest::newRow("attachment, a third in") << 2 << 1.0 / 3;
    QTest::newRow("attachment, most of the way") << 2 << 0.8;
    QTest::newRow("log, halfway") << 3 << 0.5;
}

void TestCompressedDovecot::cutIsTakenUpByItself() {
    QFETCH(int, number);
    QFETCH(double, where);
    // How many compressed bytes the download takes: measured on a line of its own first.
    CutProxy proxy(dovecot_->host(), dovecot_->port());
    QVERIFY(proxy.isListening());
    QTemporaryDir dir;
    qint64 compressedSize = 0;
    {
        LiveForm f(60000ms, alwaysCompress);
        f.connectTo(QStringLiteral("127.0.0.1"), proxy.port(), "demo", "secret");
        QVERIFY2(f.waitListed(), qPrintable(log(f)));
        QVERIFY(f.form->connection().isCompressed());
        const qint64 before = proxy.bytesToClient();
        f.startDownload(number, dir.filePath("measure"), Block);
        QVERIFY2(f.waitDownloadEnded(60000), qPrintable(log(f)));
        compressedSize = proxy.bytesToClient() - before;
    }
    // Compression does its work: the log shrinks a lot, random Base64 by about a quarter.
    const qint64 plainSize = reference_[std::size_t(number - 1)].size();
    QVERIFY2(compressedSize < plainSize * 9 / 10,
             qPrintable(QStringLiteral("%1 of %2").arg(compressedSize).arg(plainSize)));

    const QString path = dir.filePath("message");
    LiveForm f(60000ms, shortWaits);
    f.connectTo(QStringLiteral("127.0.0.1"), proxy.port(), "demo", "secret");
    QVERIFY2(f.waitListed(), qPrintable(log(f)));
    proxy.cutAtOffset(proxy.bytesToClient() + qint64(double(compressedSize) * where));
    f.startDownload(number, path, Block);
    // No click from here on: the program connects, lists and resumes by itself.
    QVERIFY2(waitFor([&] { return f.prompts.shown.size() > 1; }, 60000),
             qPrintable(log(f) + '\n' + f.form->Label1->text()));
    QCOMPARE(f.prompts.log(), QStringList({"save: ", "information: download completed"}));
    QCOMPARE(proxy.cutCount(), 1);
    QVERIFY(proxy.connectionCount() >= 3);
    QVERIFY(f.form->connection().isCompressed());
    const QByteArray saved = fileBytes(path);
    const QByteArray& reference = reference_[std::size_t(number - 1)];
    QVERIFY2(saved == reference, qPrintable(firstDifference(saved, reference)));
}

void TestCompressedDovecot::onlyWhereTheLineIsSlow_data() {
    QTest::addColumn<int>("delayMs"); // each way; 0: straight to the server
    QTest::addColumn<bool>("compressed");
    // Dovecot starts a process for each connection and another at login: the greeting and LOGIN
    // take longer here than the mark, so only the NOOP shows the line as quick.
    QTest::newRow("loopback") << 0 << false;
    QTest::newRow("far line") << 25 << true;
}

void TestCompressedDovecot::onlyWhereTheLineIsSlow() {
    QFETCH(int, delayMs);
    QFETCH(bool, compressed);
    std::unique_ptr<LineProxy> proxy;
    quint16 port = dovecot_->port();
    if (delayMs > 0) {
        proxy = std::make_unique<LineProxy>(dovecot_->host(), dovecot_->port(),
                                            LineProxy::Line{std::chrono::milliseconds(delayMs)});
        QVERIFY(proxy->isListening());
        port = proxy->port();
    }
    // The mark well above a loopback NOOP on a busy machine, and well below the far line's.
    LiveForm f(60000ms, [](FormPorts& ports) { ports.compressFromRoundTrip = 10ms; });
    f.connectTo(QStringLiteral("127.0.0.1"), port, "demo", "secret");
    QVERIFY2(f.waitListed(), qPrintable(log(f)));
    QCOMPARE(f.form->connection().isCompressed(), compressed);
    QCOMPARE(f.form->Label10->text(),
             compressed ? QString("not encrypted, compressed") : QString("not encrypted"));
    QTemporaryDir dir;
    const QString path = dir.filePath("message");
    f.startDownload(3, path, Block);
    QVERIFY2(f.waitDownloadEnded(60000), qPrintable(log(f)));
    QCOMPARE(fileBytes(path), reference_[2]);
}

QTEST_MAIN(TestCompressedDovecot)
#include "tst_compressed_dovecot.moc"
