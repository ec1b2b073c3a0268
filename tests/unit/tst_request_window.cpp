// The window of block requests in flight: where it starts, how it grows while the throughput
// grows, where it settles, and its caps in blocks and in bytes. Times are given, not measured.
#include "download/request_window.h"

#include <QtTest>

namespace {

constexpr std::int64_t Ms = 1000000; // nanoseconds

// Feeds rounds of blocks to the window, each round taking as long as `roundMs(size)` says for
// the window's size then; returns the sizes seen after each round.
template <typename RoundTime>
QList<int> run(RequestWindow& w, std::int64_t block, int rounds, RoundTime roundMs) {
    QList<int> sizes;
    std::int64_t now = 0;
    w.blockTaken(block, now); // the first block starts the first round
    for (int r = 0; r < rounds; ++r) {
        const int n = w.size();
        const std::int64_t each = roundMs(n) * Ms / n;
        for (int i = 0; i < n; ++i) {
            now += each;
            w.blockTaken(block, now);
        }
        sizes << w.size();
    }
    return sizes;
}

} // namespace

class TestRequestWindow : public QObject {
    Q_OBJECT
private slots:
    void startAndCap_data();
    void startAndCap();
    void keepsADistantLineBusy();
    void growsWhileTheRateGrows();
    void settlesWhereMoreBringsNothing();
    void goesBackToTheLastSizeThatBroughtMore();
    void triesAgainLater();
    void fixedStaysFixed();
    void zeroTimeRoundsAreNotMeasured();
};

void TestRequestWindow::startAndCap_data() {
    QTest::addColumn<qint64>("block");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("smallStart"); // taking up a download whose line went
    QTest::addColumn<int>("cap");
    QTest::newRow("4 KiB") << qint64(4096) << 32 << 2 << 32;
    QTest::newRow("default block") << qint64(20000) << 13 << 2 << 32;
    QTest::newRow("64 KiB") << qint64(64 * 1024) << 4 << 2 << 32;
    QTest::newRow("half a megabyte") << qint64(512 * 1024) << 2 << 2 << 32;
    QTest::newRow("a megabyte") << qint64(1000000) << 2 << 2 << 16;
    QTest::newRow("8 MiB") << qint64(8 << 20) << 2 << 2 << 2;
    QTest::newRow("just above 8 MiB") << qint64((8 << 20) + 1) << 1 << 1 << 1;
    QTest::newRow("largest block") << qint64(2147483647) << 1 << 1 << 1;
}

void TestRequestWindow::startAndCap() {
    QFETCH(qint64, block);
    QFETCH(int, start);
    QFETCH(int, smallStart);
    QFETCH(int, cap);
    RequestWindow w;
    w.reset(block, RequestWindow::Start::Small);
    QCOMPARE(w.size(), smallStart);
    w.reset(block);
    QCOMPARE(w.size(), start);
    QCOMPARE(w.cap(), cap);
    // However fast the line, the window never passes its cap, and never holds more than 16 MiB
    // unless a single block is larger.
    const QList<int> sizes = run(w, block, 12, [](int n) { return 100 / n + 1; });
    for (int size : sizes) {
        QVERIFY(size <= cap);
        QVERIFY(size == 1 || qint64(size) * block <= RequestWindow::MostBytes);
    }
    QCOMPARE(w.largest(), cap);
}

void TestRequestWindow::keepsADistantLineBusy() {
    // 10 Mbit/s, 100 ms there and back: a block of 20000 bytes takes 16 ms on the line, and the
    // line is busy only while the blocks asked for cover a round trip and a block's own time, so
    // with 8 or more in flight. A round of n blocks takes that long or n blocks' time.
    const auto line = [](int n) { return std::max<std::int64_t>(116, n * 16); };
    RequestWindow w;
    w.reset(20000);
    QVERIFY2(w.size() >= 8, "the first round leaves the line idle");
    for (int size : run(w, 20000, 40, line))
        QVERIFY2(size >= 8, qPrintable(QStringLiteral("went down to %1").arg(size)));
}

void TestRequestWindow::growsWhileTheRateGrows() {
    // A line of 200 ms there and back: a round takes a round trip until 32 blocks fill it.
    RequestWindow w;
    w.reset(20000);
    const QList<int> sizes =
        run(w, 20000, 6, [](int n) { return std::max<std::int64_t>(200, n * 6); });
    QCOMPARE(sizes.mid(0, 2), (QList<int>{26, 32}));
    QCOMPARE(w.largest(), 32);
}

void TestRequestWindow::settlesWhereMoreBringsNothing() {
    // The rate stops growing past 8 blocks in flight: the window goes back to 8, the last size
    // that brought more, and stays.
    RequestWindow w;
    w.reset(64 * 1024);
    QCOMPARE(w.size(), 4);
    const QList<int> sizes = run(w, 64 * 1024, 10, [](int n) { return n <= 8 ? 80 : n * 10; });
    QCOMPARE(sizes.mid(0, 2), (QList<int>{8, 16}));
    QCOMPARE(sizes.mid(2), QList<int>(8, 8));
    QCOMPARE(w.largest(), 16);
}

void TestRequestWindow::goesBackToTheLastSizeThatBroughtMore() {
    // Doubling stops at the cap: 13, 26, then 32, which brings nothing over 26. The window goes
    // back to 26, not to half of 32.
    RequestWindow w;
    w.reset(20000);
    const QList<int> sizes =
        run(w, 20000, 6, [](int n) { return std::max<std::int64_t>(100, n * 4); });
    QCOMPARE(sizes, (QList<int>{26, 32, 26, 26, 26, 26}));
}

void TestRequestWindow::triesAgainLater() {
    // Settled at 13 on a line where more never helps; every so many rounds it tries 26 again,
    // finds nothing and goes back.
    RequestWindow w;
    w.reset(20000);
    const QList<int> sizes =
        run(w, 20000, 2 + RequestWindow::RoundsBetweenTries + 2, [](int n) { return n * 10; });
    QCOMPARE(sizes.first(), 26);
    QCOMPARE(sizes.at(1), 13);
    QCOMPARE(sizes.count(26), 2);
    QCOMPARE(sizes.last(), 13);
}

void TestRequestWindow::fixedStaysFixed() {
    RequestWindow w;
    w.fix(5);
    w.reset(20000);
    QCOMPARE(w.size(), 5);
    QCOMPARE(run(w, 20000, 20, [](int n) { return 100 / n + 1; }), QList<int>(20, 5));
    w.fix(0);
    w.reset(20000);
    QCOMPARE(w.size(), 13);
}

void TestRequestWindow::zeroTimeRoundsAreNotMeasured() {
    RequestWindow w;
    w.reset(20000);
    for (int i = 0; i < 100; ++i)
        w.blockTaken(20000, 0);
    QCOMPARE(w.size(), 13);
}

QTEST_MAIN(TestRequestWindow)
#include "tst_request_window.moc"
