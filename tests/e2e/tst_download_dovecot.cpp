// Downloads against a real Dovecot through the whole program path (real socket, real timers, real
// files): messages just around the block size and one of several megabytes holding every byte
// value. Each saved file must be exactly what curl fetches for the same message.
#include "bytes.h"
#include "dovecot_fixture.h"
#include "live_form.h"
#include "session/message_list_model.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

constexpr int Block = 20000;
// The sample mailbox's large message comes last here, after five messages of our own.
constexpr int LargeNumber = 6;

// A message of exactly `size` bytes: a subject line, then lines of text whose ends are CR LF
// pairs. Size 1 is a lone byte with no header at all.
std::string messageOfSize(std::size_t size, const std::string& label) {
    std::string m = size == 1 ? std::string("x") : "Subject: " + label + "\r\n\r\n";
    for (std::size_t line = 0; m.size() < size; ++line) {
        std::string text;
        for (std::size_t i = 0; i < 70; ++i)
            text += char('!' + (line * 7 + i) % 94);
        m += text + "\r\n";
    }
    m.resize(size);
    // A cut CR LF pair would leave a bare CR, which Dovecot would serve as another byte.
    if (m.back() == '\r')
        m.back() = '.';
    return m;
}

// Lines ended by a bare LF, as some mail stores keep them: Dovecot serves them with CR LF pairs,
// and its size and partial fetches count the bytes it serves.
constexpr int BareLfNumber = 7;
std::string bareLfMessage() {
    std::string m = "Subject: bare line ends\n\n";
    for (std::size_t line = 0; m.size() < 60000; ++line)
        m += std::string(40 + line % 30, char('a' + line % 26)) + "\n";
    return m;
}

std::vector<TestMessage> mailbox() {
    std::vector<TestMessage> box = {
        {messageOfSize(1, "one byte"), false},
        {messageOfSize(Block - 1, "one below the block"), true},
        {messageOfSize(Block, "the block"), false},
        {messageOfSize(Block + 1, "one above the block"), true},
        {messageOfSize(45000, "two blocks and a part"), false},
    };
    const std::vector<TestMessage> sample = DovecotFixture::sampleMailbox();
    box.push_back(sample[std::size_t(DovecotFixture::sampleLargeMessageNumber() - 1)]);
    box.push_back({bareLfMessage(), false});
    return box;
}

} // namespace

class TestDownloadDovecot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void listingMarksNothingRead();
    void download_data();
    void download();
    void bareLineEndsAcrossAResume();
    void eachDownloadCompletedOnce();

private:
    std::unique_ptr<DovecotFixture> dovecot_;
    std::unique_ptr<LiveForm> form_;
    QTemporaryDir files_;
    int downloads_ = 0;
};

void TestDownloadDovecot::initTestCase() {
    isolateUserDirs();
    QVERIFY(files_.isValid());
    dovecot_ = std::make_unique<DovecotFixture>(mailbox());
    QCOMPARE(int(dovecot_->messages().size()), BareLfNumber);
    QString error;
    QVERIFY2(dovecot_->start(&error), qPrintable(error));
    form_ = std::make_unique<LiveForm>();
    form_->connectTo(dovecot_->host(), dovecot_->port(), "demo", "secret");
    QVERIFY2(form_->waitListed(), qPrintable(form_->prompts.log().join('\n')));
}

void TestDownloadDovecot::cleanupTestCase() {
    form_.reset();
    dovecot_.reset();
}

void TestDownloadDovecot::listingMarksNothingRead() {
    QVERIFY(form_);
    QCOMPARE(form_->form->mailList->count(), int(dovecot_->messages().size()));
    // Before any download or curl fetch: what was stored unread is still unread.
    for (std::size_t i = 0; i < dovecot_->messages().size(); ++i) {
        QString error;
        const std::optional<bool> seen = dovecot_->isSeen(int(i + 1), &error);
        QVERIFY2(seen, qPrintable(error));
        QCOMPARE(*seen, !dovecot_->messages()[i].unread);
    }
}

void TestDownloadDovecot::download_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("blockSize");
    QTest::newRow("1 byte") << 1 << Block;
    QTest::newRow("one below the block, unread") << 2 << Block;
    QTest::newRow("exactly the block") << 3 << Block;
    QTest::newRow("one above the block, unread") << 4 << Block;
    QTest::newRow("45000") << 5 << Block;
    QTest::newRow("3 MB every byte value, unread") << LargeNumber << 1000000;
}

void TestDownloadDovecot::download() {
    QFETCH(int, number);
    QFETCH(int, blockSize);
    QVERIFY(form_);
    const std::string& stored = dovecot_->messages()[std::size_t(number - 1)].raw;

    const QString path = files_.filePath(QStringLiteral("message-%1").arg(number));
    const int completedBefore = form_->completions();
    const std::int32_t tagBefore = form_->form->connection().tagNumber();
    form_->startDownload(number, path, blockSize);
    QVERIFY2(form_->waitDownloadEnded(60000), qPrintable(form_->prompts.log().join('\n')));
    ++downloads_;
    const std::int32_t requests = form_->form->connection().tagNumber() - tagBefore;

    QString error;
    const QByteArray reference = dovecot_->curlFetch(number, &error);
    QVERIFY2(!reference.isEmpty(), qPrintable(error));
    QCOMPARE(reference.size(), qsizetype(stored.size()));
    const QByteArray saved = fileBytes(path);
    QVERIFY2(saved == reference, qPrintable(firstDifference(saved, reference)));

    const QString size = QString::number(reference.size());
    QCOMPARE(form_->form->mailList->index(number - 1, 1).data().toString(), size);
    QCOMPARE(form_->form->Label1->text(), size + QStringLiteral(" of ") + size);
    QCOMPARE(form_->completions(), completedBefore + 1);
    QCOMPARE(form_->prompts.count(QStringLiteral("warning")), 0);
    // One request per block, none for an empty block after a message that ends on a boundary.
    QCOMPARE(qsizetype(requests), (reference.size() + blockSize - 1) / blockSize);
    QVERIFY(!form_->form->Timer1->isActive());
    QVERIFY(form_->form->Button3->isEnabled());
}

// A message stored with bare LF line ends comes as the server serves it, in blocks, and a file cut
// back to whole blocks is taken up after the check of its end, to the same bytes.
void TestDownloadDovecot::bareLineEndsAcrossAResume() {
    QVERIFY(form_);
    QString error;
    const QByteArray reference = dovecot_->curlFetch(BareLfNumber, &error);
    QVERIFY2(!reference.isEmpty(), qPrintable(error));
    QCOMPARE(form_->form->mailList->index(BareLfNumber - 1, 1).data().toString(),
             QString::number(reference.size()));

    const QString path = files_.filePath(QStringLiteral("bare-lf"));
    form_->startDownload(BareLfNumber, path, 10000);
    QVERIFY2(form_->waitDownloadEnded(60000), qPrintable(form_->prompts.log().join('\n')));
    ++downloads_;
    QByteArray saved = fileBytes(path);
    QVERIFY2(saved == reference, qPrintable(firstDifference(saved, reference)));

    QFile file(path);
    QVERIFY(file.resize(30000));
    form_->startDownload(BareLfNumber, path, 10000, true);
    QVERIFY2(form_->waitDownloadEnded(60000), qPrintable(form_->prompts.log().join('\n')));
    ++downloads_;
    saved = fileBytes(path);
    QVERIFY2(saved == reference, qPrintable(firstDifference(saved, reference)));
    QCOMPARE(form_->prompts.count(QStringLiteral("warning")), 0);
}

void TestDownloadDovecot::eachDownloadCompletedOnce() {
    QVERIFY(form_);
    // Half a second of ticks after the last download: nothing more may be announced.
    QVERIFY(!waitFor([this] { return form_->completions() > downloads_; }, 500));
    QStringList expected;
    for (int i = 0; i < downloads_; ++i)
        expected << QStringLiteral("save: ") << QStringLiteral("information: download completed");
    // The second download of the message with bare line ends was asked whether to resume.
    expected.insert(expected.size() - 1,
                    QStringLiteral("yesCancel: ") + files_.filePath(QStringLiteral("bare-lf")) +
                        QStringLiteral("\rfile exists\rresume ?\rYes/Cancel "));
    QCOMPARE(form_->prompts.log(), expected);
}

QTEST_MAIN(TestDownloadDovecot)
#include "tst_download_dovecot.moc"
