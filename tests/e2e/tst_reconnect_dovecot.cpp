// A lost line taken up again by the program itself, against a real Dovecot through a proxy that
// cuts or stalls the line: the download completes without a click, however often the line goes;
// the user's disconnect during the wait, a changed password and a deleted message end the tries
// with one box and no further connection; and a download stopped by closing the window is offered
// again by the next start, through the list of unfinished downloads the two runs share.
//
// The cut points are drawn at random from a seed printed at the start; TALVIREN_CUT_SEED=N runs
// them again.
#include "bytes.h"
#include "cut_proxy.h"
#include "dovecot_fixture.h"
#include "download/block_loop.h"
#include "download/reconnector.h"
#include "line_proxy.h"
#include "live_form.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

constexpr int Block = 20000;
constexpr int Number = 2;             // the message downloaded; message 1 is a small one before it
constexpr std::size_t Size = 1007000; // 51 blocks, the last one short
const QString Subject = QStringLiteral("a message over a bad line");
constexpr int PlannedTries = 4; // the tries cut after the download's own connection

// Sessions differ by a few bytes (Dovecot's timings in its tagged lines): points drawn near a
// boundary keep this far from it.
constexpr qint64 Margin = 128;

// The program's own first wait is 2 s, spread by a fifth either way.
constexpr int LongestFirstWaitMs = 2400;
// Long enough for a second try to have reached the proxy had one been made: its wait would be
// 2 s again, or 4 s spread by a fifth.
constexpr int NoTryWithinMs = 5000;

std::string bigMessage() {
    std::string m = "Subject: " + Subject.toStdString() + "\r\nFrom: a@example.org\r\n\r\n";
    for (std::size_t line = 0; m.size() < Size; ++line) {
        std::string text;
        for (std::size_t i = 0; i < 70; ++i)
            text += char('0' + (line * 7 + i * 3) % 75);
        m += text + "\r\n";
    }
    m.resize(Size);
    m.back() = '.';
    return m;
}

std::vector<TestMessage> mailbox() {
    return {{"Subject: small\r\n\r\nsmall\r\n", false}, {bigMessage(), false}};
}

// Where a test is about something other than the waits, they are shortened so that several tries
// fit in a few seconds; the tests of the stall, the disconnect and the stops keep the program's
// own.
void shortWaits(FormPorts& ports) {
    ports.firstRetryWait = 200ms;
    ports.mostRetryWait = 1000ms;
}

// A cut line counts down as "line lost, ...", a stalled one as "line stalled, ...".
bool countingDown(const LiveForm& f, const QString& what = QStringLiteral("line lost")) {
    return f.form->Label1->text().startsWith(what + QStringLiteral(", again in "));
}

// The try number the status line shows while counting down, 0 when it shows none.
int tryShown(const LiveForm& f) {
    static const QRegularExpression re(QStringLiteral(R"(\(try (\d+) of \d+\))"));
    const auto m = re.match(f.form->Label1->text());
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Waits for the download's end through all its tries: "download completed" or a warning. (While
// the program waits to try again, no download runs: LiveForm::waitDownloadEnded would end there.)
bool waitCompleted(LiveForm& f, int ms) {
    const int completed = f.completions();
    const int warnings = f.prompts.count(QStringLiteral("warning"));
    waitFor(
        [&] {
            return f.completions() > completed ||
                   f.prompts.count(QStringLiteral("warning")) > warnings;
        },
        ms);
    return f.completions() > completed;
}

QString log(const LiveForm& f) {
    return f.prompts.log().join('\n');
}

quint32 cutSeed() {
    bool ok = false;
    const quint32 fixed = qEnvironmentVariable("TALVIREN_CUT_SEED").toUInt(&ok);
    return ok ? fixed : QRandomGenerator::global()->generate();
}

} // namespace

class TestReconnectDovecot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cutsAreTakenUpByItself_data();
    void cutsAreTakenUpByItself();
    void lineThatGoesEarlyEveryTime();
    void stalledLineIsTakenUp();
    void disconnectDuringTheWait();
    void connectDuringTheWaitGoesOn();
    void changedBetweenTries_data();
    void changedBetweenTries();
    void restartOffersTheDownload_data();
    void restartOffersTheDownload();

private:
    // Connects through the proxy and waits for the listing.
    static bool connectAndList(LiveForm& f, quint16 port) {
        f.connectTo(QStringLiteral("127.0.0.1"), port, "demo", "secret");
        return f.waitListed();
    }
    // A download through a fresh proxy whose line is cut inside the download; returns once the
    // program counts down to its first try, the file then holding what it got.
    void cutDuringTheDownload(LiveForm& f, CutProxy& proxy, const QString& path);

    quint32 seed_ = 0;
    std::unique_ptr<DovecotFixture> dovecot_;
    QByteArray reference_;
    qint64 listedBytes_ = 0;  // server bytes from the greeting to the end of the listing
    qint64 sessionBytes_ = 0; // ... to the last block's tagged reply
};

void TestReconnectDovecot::initTestCase() {
    isolateUserDirs();
    seed_ = cutSeed();
    qInfo("cut points drawn with seed %u (TALVIREN_CUT_SEED=%u repeats them)", seed_, seed_);
    dovecot_ = std::make_unique<DovecotFixture>(mailbox());
    QString error;
    QVERIFY2(dovecot_->start(&error), qPrintable(error));
    reference_ = dovecot_->curlFetch(Number, &error);
    QVERIFY2(!reference_.isEmpty(), qPrintable(error));
    QCOMPARE(reference_.size(), qsizetype(Size));

    // One uncut session: where its listing ends and its last block comes, the ranges the cut
    // points are drawn from.
    CutProxy proxy(dovecot_->host(), dovecot_->port());
    QTemporaryDir dir;
    LiveForm f;
    QVERIFY2(connectAndList(f, proxy.port()), qPrintable(log(f)));
    listedBytes_ = proxy.bytesToClient();
    f.startDownload(Number, dir.filePath("whole"), Block);
    QVERIFY2(f.waitDownloadEnded(60000), qPrintable(log(f)));
    QCOMPARE(fileBytes(dir.filePath("whole")), reference_);
    sessionBytes_ = proxy.bytesToClient();
    QVERIFY(listedBytes_ > 2 * Margin);
    QVERIFY(sessionBytes_ > listedBytes_ + qint64(Size));
}

void TestReconnectDovecot::cleanupTestCase() {
    dovecot_.reset();
}

void TestReconnectDovecot::cutsAreTakenUpByItself_data() {
    // The download's own connection is cut at a point drawn from the server bytes after its
    // listing (counted from there); each of the next PlannedTries connections at a point of its
    // own, counted from its greeting.
    QTest::addColumn<quint32>("salt"); // each row draws its own points from the seed
    QTest::addColumn<qint64>("firstHigh");
    QTest::addColumn<qint64>("triesLow");
    QTest::addColumn<qint64>("triesHigh");
    QTest::addColumn<bool>("everyTryCut"); // whether every planned point lies within its session
    QTest::addColumn<int>("mostTryShown"); // the try number the countdown must reach; 0: any

    const qint64 download = sessionBytes_ - listedBytes_ - Margin;
    // A try carries its listing and the rest of the message: points beyond what is left of the
    // message are not reached, and that try completes the download.
    QTest::newRow("tries cut anywhere from the greeting to the last block")
        << 0u << download << qint64(0) << sessionBytes_ - Margin << false << 0;
    // No try brings a block: the count of tries goes up to the last planned one.
    QTest::newRow("tries cut before their first block")
        << 10u << download << qint64(0) << listedBytes_ - Margin << true << 1 + PlannedTries;
    // The first cut leaves at least half of the message, each try takes at most a twelfth of it:
    // every point is reached.
    QTest::newRow("tries cut inside their blocks") << 20u << download / 2 << listedBytes_ + Margin
                                                   << listedBytes_ + qint64(Size) / 12 << true << 0;
}

void TestReconnectDovecot::cutsAreTakenUpByItself() {
    QFETCH(quint32, salt);
    QFETCH(qint64, firstHigh);
    QFETCH(qint64, triesLow);
    QFETCH(qint64, triesHigh);
    QFETCH(bool, everyTryCut);
    QFETCH(int, mostTryShown);

    const quint32 seed = seed_ + salt;
    const std::vector<qint64> first = CutProxy::randomOffsets(seed, 1, 1, firstHigh);
    const std::vector<qint64> tries =
        CutProxy::randomOffsets(seed + 1, PlannedTries, triesLow, triesHigh);
    QStringList points;
    for (const qint64 p : tries)
        points << QString::number(p);
    const QString plan = QStringLiteral("seed %1: the download cut %2 bytes after the listing, "
                                        "the tries at %3")
                             .arg(seed)
                             .arg(first.front())
                             .arg(points.join(QStringLiteral(", ")));
    qInfo("%s", qPrintable(plan));

    CutProxy proxy(dovecot_->host(), dovecot_->port());
    QTemporaryDir dir;
    const QString path = dir.filePath("message");
    LiveForm f(60000ms, shortWaits);
    QVERIFY2(connectAndList(f, proxy.port()), qPrintable(log(f)));
    proxy.cutAtOffset(proxy.bytesToClient() + first.front());
    proxy.cutConnectionsAt(tries);
    f.startDownload(Number, path, Block);

    // No click from here on: the program connects, lists and resumes by itself each time.
    int mostTry = 0;
    const bool ended = waitFor(
        [&] {
            mostTry = std::max(mostTry, tryShown(f));
            return f.prompts.shown.size() > 1;
        },
        60000);
    QVERIFY2(ended, qPrintable(plan + '\n' + log(f) + '\n' + f.form->Label1->text()));
    QCOMPARE(f.prompts.log(), QStringList({"save: ", "information: download completed"}));
    const QByteArray saved = fileBytes(path);
    QVERIFY2(saved == reference_, qPrintable(plan + '\n' + firstDifference(saved, reference_)));
    const QString size = QString::number(Size);
    QCOMPARE(f.form->Label1->text(), size + QStringLiteral(" of ") + size);

    // One connection per cut, and the last one completed the download.
    qInfo("%d cuts, %d connections, tries up to %d", proxy.cutCount(), proxy.connectionCount(),
          mostTry);
    QVERIFY2(proxy.connectionCount() == proxy.cutCount() + 1, qPrintable(plan));
    QVERIFY2(proxy.cutCount() >= 1, qPrintable(plan));
    if (everyTryCut)
        QVERIFY2(proxy.cutCount() == 1 + PlannedTries, qPrintable(plan));
    if (mostTryShown > 0)
        QVERIFY2(mostTry == mostTryShown, qPrintable(plan));
    QVERIFY(!f.form->reconnector().isActive());
}

// Every connection goes between 80 and 160 KB after its listing, inside the first quarter of a
// megabyte that a download asks for at once, where the server sends status lines only after
// several blocks (Dovecot: after four or five, all at once). Each connection still brings whole
// blocks (the tries start with two blocks asked for), and the message comes whole in the end.
void TestReconnectDovecot::lineThatGoesEarlyEveryTime() {
    CutProxy proxy(dovecot_->host(), dovecot_->port());
    QTemporaryDir dir;
    const QString path = dir.filePath("message");
    LiveForm f(60000ms, shortWaits);
    QVERIFY2(connectAndList(f, proxy.port()), qPrintable(log(f)));
    proxy.cutEvery(listedBytes_ + 80000, listedBytes_ + 160000, seed_);
    f.startDownload(Number, path, Block);
    const bool ended = waitFor([&] { return f.prompts.shown.size() > 1; }, 90000);
    proxy.disarm();
    QVERIFY2(ended, qPrintable(log(f) + '\n' + f.form->Label1->text()));
    QCOMPARE(f.prompts.log(), QStringList({"save: ", "information: download completed"}));
    const QByteArray saved = fileBytes(path);
    QVERIFY2(saved == reference_, qPrintable(firstDifference(saved, reference_)));
    qInfo("%d cuts, %d connections", proxy.cutCount(), proxy.connectionCount());
    QVERIFY(proxy.cutCount() >= int(Size / 160000));
}

void TestReconnectDovecot::stalledLineIsTakenUp() {
    // The program's own waits; a short stall limit.
    CutProxy proxy(dovecot_->host(), dovecot_->port());
    QTemporaryDir dir;
    const QString path = dir.filePath("message");
    LiveForm f(1500ms);
    QVERIFY2(connectAndList(f, proxy.port()), qPrintable(log(f)));
    proxy.stallAtOffset(proxy.bytesToClient() + qint64(Size) / 3);
    f.startDownload(Number, path, Block);

    QVERIFY2(waitFor([&] { return proxy.stallCount() == 1; }, 30000), qPrintable(log(f)));
    const qint64 atStall = QFileInfo(path).size();
    QVERIFY(atStall < qint64(Size));
    QVERIFY2(waitFor([&] { return countingDown(f, QStringLiteral("line stalled")); }, 10000),
             qPrintable(log(f)));
    QVERIFY2(waitCompleted(f, 30000), qPrintable(log(f)));
    QCOMPARE(f.prompts.log(), QStringList({"save: ", "information: download completed"}));
    QCOMPARE(fileBytes(path), reference_);
    QCOMPARE(proxy.connectionCount(), 2);
    QCOMPARE(proxy.cutCount(), 0);
}

void TestReconnectDovecot::cutDuringTheDownload(LiveForm& f, CutProxy& proxy, const QString& path) {
    QVERIFY2(connectAndList(f, proxy.port()), qPrintable(log(f)));
    proxy.cutAtOffset(proxy.bytesToClient() + qint64(Size) / 3);
    f.startDownload(Number, path, Block);
    QVERIFY2(waitFor([&] { return countingDown(f); }, 30000), qPrintable(log(f)));
    QCOMPARE(tryShown(f), 1);
    QCOMPARE(proxy.cutCount(), 1);
    QCOMPARE(proxy.connectionCount(), 1);
    const QByteArray partial = fileBytes(path);
    QVERIFY(partial.size() > 0 && partial.size() % Block == 0 && partial.size() < qsizetype(Size));
    QVERIFY(reference_.startsWith(partial));
}

void TestReconnectDovecot::disconnectDuringTheWait() {
    CutProxy proxy(dovecot_->host(), dovecot_->port());
    QTemporaryDir dir;
    const QString path = dir.filePath("message");
    LiveForm f;
    cutDuringTheDownload(f, proxy, path);
    if (QTest::currentTestFailed())
        return;
    const QByteArray partial = fileBytes(path);

    QVERIFY(f.form->Button2->isEnabled());
    f.form->Button2->click();
    const QString ended = Reconnector::EndedByUserStatus;
    QCOMPARE(f.form->Label1->text(), ended);
    QVERIFY(!f.form->reconnector().isActive());
    // Well past the longest first wait: nothing reached the proxy.
    QVERIFY(!waitFor([&] { return proxy.connectionCount() > 1; }, NoTryWithinMs));
    QCOMPARE(proxy.connectionCount(), 1);
    QCOMPARE(f.form->Label1->text(), ended);
    QCOMPARE(f.prompts.log(), QStringList{"save: "});
    QCOMPARE(fileBytes(path), partial);
}

// Connect during the wait is the try, at once: the download goes on after the listing with no
// further click, and the file is the message.
void TestReconnectDovecot::connectDuringTheWaitGoesOn() {
    CutProxy proxy(dovecot_->host(), dovecot_->port());
    QTemporaryDir dir;
    const QString path = dir.filePath("message");
    LiveForm f;
    cutDuringTheDownload(f, proxy, path);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(f.form->Button1->isEnabled());
    f.form->Button1->click();
    QCOMPARE(f.form->reconnector().state(), Reconnector::State::Reconnecting);
    QVERIFY2(waitCompleted(f, 60000), qPrintable(log(f)));
    QCOMPARE(f.prompts.log(), QStringList({"save: ", "information: download completed"}));
    QCOMPARE(fileBytes(path), reference_);
    QCOMPARE(proxy.connectionCount(), 2);
}

// The server changes between two tries: the password, or the message is deleted. One warning,
// and no try after it.
void TestReconnectDovecot::changedBetweenTries_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("warning");
    QTest::newRow("password changed") << "password"
                                      << "warning: Login and/or password incorrect";
    QTest::newRow("message deleted")
        << "delete"
        << "warning: Message 2 is no longer in the mailbox: it was deleted or moved since its "
           "download began. Nothing was added to the file.";
}

void TestReconnectDovecot::changedBetweenTries() {
    QFETCH(QString, change);
    QFETCH(QString, warning);
    DovecotFixture dovecot(mailbox());
    QString error;
    QVERIFY2(dovecot.start(&error), qPrintable(error));
    CutProxy proxy(dovecot.host(), dovecot.port());
    QTemporaryDir dir;
    const QString path = dir.filePath("message");
    LiveForm f;
    cutDuringTheDownload(f, proxy, path);
    if (QTest::currentTestFailed())
        return;
    const QByteArray partial = fileBytes(path);

    // A new password takes up to a second, within the first wait (at least 1.6 s).
    if (change == "password")
        QVERIFY2(dovecot.setPassword("demo", "changed", &error), qPrintable(error));
    else
        QVERIFY2(dovecot.deleteMessage(Number, &error), qPrintable(error));
    QVERIFY2(proxy.connectionCount() == 1 && countingDown(f),
             "the try came before the server was changed");
    QVERIFY2(waitFor([&] { return f.prompts.count("warning") > 0; }, LongestFirstWaitMs + 10000),
             qPrintable(log(f)));
    QCOMPARE(proxy.connectionCount(), 2);
    QCOMPARE(f.prompts.log(), QStringList({"save: ", warning}));
    QVERIFY(!f.form->reconnector().isActive());

    QVERIFY(!waitFor([&] { return proxy.connectionCount() > 2; }, NoTryWithinMs));
    QCOMPARE(f.prompts.count("warning"), 1);
    QVERIFY(!countingDown(f));
    QCOMPARE(fileBytes(path), partial);
}

void TestReconnectDovecot::restartOffersTheDownload_data() {
    QTest::addColumn<bool>("goOn");
    QTest::newRow("yes completes it") << true;
    QTest::newRow("no forgets it") << false;
}

void TestReconnectDovecot::restartOffersTheDownload() {
    QFETCH(bool, goOn);
    QTemporaryDir dir;
    const QString path = dir.filePath("message");
    // One user's list of unfinished downloads, shared by the runs of the program.
    const QString list = dir.filePath("unfinished-downloads");
    const auto sameUser = [&](FormPorts& ports) { ports.unfinishedDownloadsFile = list; };

    // A slow line, so that the window is closed mid-download: 1 MB takes about 2.5 s. Both runs
    // connect through it: the download is remembered for the server at its address and port.
    LineProxy slow(dovecot_->host(), dovecot_->port(), {0ms, 400000});
    QVERIFY(slow.isListening());
    qint64 stopped = 0;
    {
        LiveForm first(60000ms, sameUser);
        QVERIFY2(connectAndList(first, slow.port()), qPrintable(log(first)));
        first.startDownload(Number, path, Block);
        QVERIFY2(waitFor([&] { return first.form->blockLoop().bytesOnDisk() >= 3 * Block; }, 20000),
                 qPrintable(log(first)));
        first.prompts.yesNoAnswers << true;
        QVERIFY(first.form->close());
        QCOMPARE(first.prompts.log().last(),
                 QStringLiteral("yesNo: Programm is online\r\r  Exit ? "));
        stopped = QFileInfo(path).size();
    }
    QVERIFY2(stopped % Block == 0 && stopped >= 3 * Block && stopped < qint64(Size),
             qPrintable(QStringLiteral("%1 bytes in the file").arg(stopped)));
    const QByteArray partial = fileBytes(path);
    QVERIFY(reference_.startsWith(partial));

    LiveForm second(60000ms, sameUser);
    second.prompts.yesNoAnswers << goOn;
    // Asked once the listing is complete; a Yes starts the download at once.
    second.connectTo(QStringLiteral("127.0.0.1"), slow.port(), "demo", "secret");
    QVERIFY2(waitFor([&] { return !second.prompts.shown.isEmpty(); }, 30000),
             qPrintable(log(second)));
    QCOMPARE(second.prompts.log(),
             QStringList{QStringLiteral("yesNo: message 2, %1: %2 of %3 bytes in %4. Continue?")
                             .arg(Subject)
                             .arg(stopped)
                             .arg(Size)
                             .arg(path)});
    if (goOn) {
        QVERIFY2(waitCompleted(second, 60000), qPrintable(log(second)));
        QCOMPARE(second.prompts.count("information"), 1);
        QCOMPARE(second.prompts.shown.size(), 2);
        const QByteArray saved = fileBytes(path);
        QVERIFY2(saved == reference_, qPrintable(firstDifference(saved, reference_)));
        return;
    }
    QVERIFY(!second.form->blockLoop().isRunning());
    QCOMPARE(fileBytes(path), partial);

    LiveForm third(60000ms, sameUser);
    QVERIFY2(connectAndList(third, slow.port()), qPrintable(log(third)));
    QVERIFY(!waitFor([&] { return !third.prompts.shown.isEmpty(); }, 200));
    QCOMPARE(fileBytes(path), partial);
}

QTEST_MAIN(TestReconnectDovecot)
#include "tst_reconnect_dovecot.moc"
