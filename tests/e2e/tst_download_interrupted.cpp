// Downloads whose line is cut: a proxy between the program and a real Dovecot drops the connection
// inside a block, right after a block's tagged reply, and at random points of a whole session.
// The user connects again and resumes (or starts again into the same file) until the download
// completes; the file must then be exactly what curl fetches, however often the line went.
#include "bytes.h"
#include "cut_proxy.h"
#include "dovecot_fixture.h"
#include "download/block_loop.h"
#include "live_form.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

constexpr int Block = 20000;
constexpr int Number = 2;           // the message downloaded; message 1 is a small one before it
constexpr std::size_t Size = 99000; // five blocks, the last one short
constexpr int MaxRounds = 4;
constexpr int RandomCuts = 20;
constexpr quint32 Seed = 20250305;

// Markers in the body, at line starts so that no CR LF pair is split, each once in the session.
const QByteArray MarkerInBlock1 = "<<marker: cut me inside the first block>>";
const QByteArray MarkerInBlock3 = "<<marker: cut me inside the third block>>";
constexpr std::size_t Marker1At = 9000;
constexpr std::size_t Marker3At = 2 * Block + 10000;

// Dovecot ends each tagged reply to a command that did work with its timing, "... secs).".
const QByteArray TaggedEnd = "secs).\r\n";

std::string bigMessage() {
    std::string m = "Subject: a message to cut\r\nFrom: a@example.org\r\n\r\n";
    bool first = false, third = false;
    for (std::size_t line = 0; m.size() < Size; ++line) {
        if (!first && m.size() >= Marker1At) {
            m += MarkerInBlock1.toStdString() + "\r\n";
            first = true;
        } else if (!third && m.size() >= Marker3At) {
            m += MarkerInBlock3.toStdString() + "\r\n";
            third = true;
        }
        std::string text;
        for (std::size_t i = 0; i < 70; ++i)
            text += char('0' + (line * 13 + i) % 75);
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

bool isListed(LiveForm& f) {
    return f.form->dialogue().step() == Dialogue::Step::Listed;
}

// The line is gone and the program is ready to connect again.
bool lineLost(LiveForm& f) {
    return f.form->dialogue().step() == Dialogue::Step::Idle && f.form->Button1->isEnabled();
}

} // namespace

class TestDownloadInterrupted : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cutAndResume_data();
    void cutAndResume();

private:
    void connect(LiveForm& f) {
        f.connectTo(QStringLiteral("127.0.0.1"), proxy_->port(), "demo", "secret");
    }

    std::unique_ptr<DovecotFixture> dovecot_;
    std::unique_ptr<CutProxy> proxy_;
    QByteArray reference_;
    qint64 sessionBytes_ = 0;
};

void TestDownloadInterrupted::initTestCase() {
    isolateUserDirs();
    dovecot_ = std::make_unique<DovecotFixture>(mailbox());
    QString error;
    QVERIFY2(dovecot_->start(&error), qPrintable(error));
    proxy_ = std::make_unique<CutProxy>(dovecot_->host(), dovecot_->port());
    QVERIFY(proxy_->isListening());
    reference_ = dovecot_->curlFetch(Number, &error);
    QVERIFY2(!reference_.isEmpty(), qPrintable(error));
    QCOMPARE(reference_.size(), qsizetype(Size));
    // The markers sit where the cuts are meant to fall, and nowhere else.
    QCOMPARE(reference_.count(MarkerInBlock1), 1);
    QCOMPARE(reference_.count(MarkerInBlock3), 1);
    QCOMPARE(reference_.indexOf(MarkerInBlock1) / Block, 0);
    QCOMPARE(reference_.indexOf(MarkerInBlock3) / Block, 2);

    // One session through the proxy, uncut: how many bytes the server sends from greeting to the
    // last block's tagged reply, the range the random cuts are drawn from.
    QTemporaryDir dir;
    LiveForm f;
    connect(f);
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    f.startDownload(Number, dir.filePath("whole"), Block);
    QVERIFY2(f.waitDownloadEnded(60000), qPrintable(f.prompts.log().join('\n')));
    QCOMPARE(fileBytes(dir.filePath("whole")), reference_);
    sessionBytes_ = proxy_->bytesToClient();
    QVERIFY(sessionBytes_ > qint64(Size));
    QCOMPARE(proxy_->cutCount(), 0);
}

void TestDownloadInterrupted::cleanupTestCase() {
    proxy_.reset();
    dovecot_.reset();
}

void TestDownloadInterrupted::cutAndResume_data() {
    QTest::addColumn<QByteArray>("pattern"); // empty: cut at the offset
    QTest::addColumn<int>("occurrence");     // counted from the download's start
    QTest::addColumn<qint64>("offset");      // server bytes of the first connection
    // Whole blocks in the file when the line goes (-1: not known beforehand). A block whose
    // tagged reply came just before the cut is taken on the loop's next quiet tick, which the
    // cut normally beats; either way it is asked for again or already whole, never in part.
    QTest::addColumn<int>("fewestBlocks");
    QTest::addColumn<int>("mostBlocks");

    QTest::newRow("inside the first block") << MarkerInBlock1 << 1 << qint64(0) << 0 << 0;
    QTest::newRow("inside the third block") << MarkerInBlock3 << 1 << qint64(0) << 2 << 2;
    QTest::newRow("after the first block's tagged OK") << TaggedEnd << 1 << qint64(0) << 0 << 1;
    QTest::newRow("after the third block's tagged OK") << TaggedEnd << 3 << qint64(0) << 2 << 3;
    QTest::newRow("after the last block's tagged OK") << TaggedEnd << 5 << qint64(0) << 4 << 4;

    // Sessions differ by a few bytes (Dovecot's timings in the tagged lines): keep the offsets
    // far enough from the end that every one of them is reached.
    QRandomGenerator random(Seed);
    const qint64 range = sessionBytes_ - 128;
    for (int i = 0; i < RandomCuts; ++i) {
        const qint64 offset = qint64(random.bounded(quint64(std::max<qint64>(range, 1))));
        QTest::addRow("at byte %lld", offset) << QByteArray() << 0 << offset << -1 << -1;
    }
}

void TestDownloadInterrupted::cutAndResume() {
    QFETCH(QByteArray, pattern);
    QFETCH(int, occurrence);
    QFETCH(qint64, offset);
    QFETCH(int, fewestBlocks);
    QFETCH(int, mostBlocks);
    QVERIFY(sessionBytes_ > 0);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("message"));
    const int cutsBefore = proxy_->cutCount();
    proxy_->disarm();
    if (pattern.isEmpty())
        proxy_->cutAtOffset(offset);

    LiveForm f;
    // The block counts of the rows that give them hold for two requests in flight. With more, a
    // server may send all their blocks before their status lines, and a cut among them leaves
    // none whole.
    if (fewestBlocks >= 0)
        f.form->blockLoop().setFixedWindow(2);
    connect(f);
    bool completed = false;
    int round = 0;
    qint64 onDisk = -1; // the file's length when the line last went; -1: no file
    for (; round < MaxRounds && !completed; ++round) {
        QVERIFY2(waitFor([&] { return isListed(f) || lineLost(f); }, 30000),
                 qPrintable(f.prompts.log().join('\n')));
        if (isListed(f)) {
            if (!pattern.isEmpty() && round == 0)
                proxy_->cutAfterPattern(pattern, occurrence);
            const int completedBefore = f.completions();
            const int warningsBefore = f.prompts.count(QStringLiteral("warning"));
            // Resume is offered once some of the file is there; with none, the download is
            // started again into the same file.
            QCOMPARE(f.form->Button5->isEnabled(), onDisk > 0);
            if (f.form->Button5->isEnabled())
                f.form->Button5->click();
            else if (QFile::exists(path))
                f.startDownload(Number, path, Block, true);
            else
                f.startDownload(Number, path, Block);
            QVERIFY2(waitFor(
                         [&] {
                             return f.completions() > completedBefore ||
                                    f.prompts.count(QStringLiteral("warning")) > warningsBefore ||
                                    lineLost(f);
                         },
                         60000),
                     qPrintable(f.prompts.log().join('\n')));
            QVERIFY2(f.prompts.count(QStringLiteral("warning")) == warningsBefore,
                     qPrintable(f.prompts.log().join('\n')));
            if (f.completions() > completedBefore) {
                completed = true;
                break;
            }
        }
        // The line went: the program says so (under a running download it counts down to its
        // own try), the file holds whole blocks only, and the user ends the program's tries and
        // connects again.
        const QString status = f.form->Label1->text();
        QVERIFY2(status == QStringLiteral("DISCONNECTED") ||
                     status.startsWith(QStringLiteral("line lost, again in ")),
                 qPrintable(status));
        QVERIFY(!f.form->Timer1->isActive());
        onDisk = QFile::exists(path) ? QFileInfo(path).size() : -1;
        QVERIFY2(onDisk < 0 || (onDisk % Block == 0 && onDisk < qint64(Size)),
                 qPrintable(QStringLiteral("%1 bytes in the file").arg(onDisk)));
        if (round == 0 && fewestBlocks >= 0) {
            QVERIFY2(onDisk >= qint64(fewestBlocks) * Block && onDisk <= qint64(mostBlocks) * Block,
                     qPrintable(QStringLiteral("%1 bytes in the file").arg(onDisk)));
        }
        proxy_->disarm();
        f.endTries();
        connect(f);
    }
    QVERIFY2(completed, qPrintable(QStringLiteral("not completed after %1 rounds:\n").arg(round) +
                                   f.prompts.log().join('\n')));
    QCOMPARE(proxy_->cutCount(), cutsBefore + 1);

    const QByteArray saved = fileBytes(path);
    QVERIFY2(saved == reference_, qPrintable(firstDifference(saved, reference_)));
    const QString size = QString::number(Size);
    QCOMPARE(f.form->Label1->text(), size + QStringLiteral(" of ") + size);
    QCOMPARE(f.completions(), 1);
}

QTEST_MAIN(TestDownloadInterrupted)
#include "tst_download_interrupted.moc"
