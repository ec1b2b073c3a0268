// The waits before the program tries a lost line again, and the words the status line shows.
#include "download/retry_schedule.h"

#include <QtTest>

using std::chrono::milliseconds;

// Pins down two calls of RetrySchedule: waitBefore, which turns a try number and a spread into a
// wait, and waitingText, which turns the time left into words for the status line. Two of the
// tests run once for each row of their _data method; the third sweeps the spread over its range.
// The spread is an argument, so each result can be repeated exactly.
class TestRetrySchedule : public QObject {
    Q_OBJECT
private slots:
    void waits_data();
    void waits();
    void spreadStaysWithinItsShare();
    void waitingText_data();
    void waitingText();
};

// Without spread the wait is first * 2^(tryNumber - 1), held at most: 2000 ms becomes 32000 on try
// 5, and try 6 stops at 60000 instead of 64000. A spread from -1 to 1 then moves it by up to a
// fifth, so 4000 with spread 1 gives 4800.
void TestRetrySchedule::waits_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("most");
    QTest::addColumn<int>("tryNumber");
    QTest::addColumn<double>("spread");
    QTest::addColumn<int>("expected");
    QTest::newRow("first try") << 2000 << 60000 << 1 << 0.0 << 2000;
    QTest::newRow("second doubles") << 2000 << 60000 << 2 << 0.0 << 4000;
    QTest::newRow("fifth") << 2000 << 60000 << 5 << 0.0 << 32000;
    QTest::newRow("sixth reaches the cap") << 2000 << 60000 << 6 << 0.0 << 60000;
    QTest::newRow("tenth stays at the cap") << 2000 << 60000 << 10 << 0.0 << 60000;
    QTest::newRow("far beyond, no overflow") << 2000 << 60000 << 4000 << 0.0 << 60000;
    QTest::newRow("spread down") << 2000 << 60000 << 1 << -1.0 << 1600;
    QTest::newRow("spread up") << 2000 << 60000 << 2 << 1.0 << 4800;
    QTest::newRow("spread never passes the cap") << 2000 << 60000 << 7 << 1.0 << 60000;
    // The cap has to come before the spread as well as after it. Try 7 is first held at 60000, and
    // a fifth off leaves 48000; spreading the uncapped 128000 would give 102400 and end at 60000.
    QTest::newRow("spread under the cap") << 2000 << 60000 << 7 << -1.0 << 48000;
    QTest::newRow("spread out of range is held") << 2000 << 60000 << 1 << 7.0 << 2400;
    QTest::newRow("not a number is no spread") << 2000 << 60000 << 1 << qQNaN() << 2000;
    QTest::newRow("try 0 is the first") << 2000 << 60000 << 0 << 0.0 << 2000;
    QTest::newRow("short waits for tests") << 50 << 200 << 4 << 0.0 << 200;
    QTest::newRow("cap below first") << 500 << 100 << 1 << 0.0 << 500;
}

void TestRetrySchedule::waits() {
    QFETCH(int, first);
    QFETCH(int, most);
    QFETCH(int, tryNumber);
    QFETCH(double, spread);
    QFETCH(int, expected);
    const RetrySchedule schedule{milliseconds(first), milliseconds(most)};
    QCOMPARE(schedule.waitBefore(tryNumber, spread).count(), expected);
}

void TestRetrySchedule::spreadStaysWithinItsShare() {
    const RetrySchedule schedule;
    for (int i = 0; i <= 20; ++i) {
        const double spread = -1.0 + i / 10.0;
        const auto wait = schedule.waitBefore(3, spread).count();
        // The bounds are 8000 ms, the third wait when the first is 2000, less and plus a fifth.
        QVERIFY2(wait >= 6400 && wait <= 9600, qPrintable(QString::number(wait)));
    }
    // Different draws give different waits: clients cut together come back apart.
    QVERIFY(schedule.waitBefore(3, -0.5) != schedule.waitBefore(3, 0.5));
}

void TestRetrySchedule::waitingText_data() {
    QTest::addColumn<int>("leftMs");
    QTest::addColumn<int>("tryNumber");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole seconds") << 8000 << 2 << "line lost"
                                   << "line lost, again in 8 s (try 2 of 10)";
    // Part of a second counts as a whole one: 7001 ms reads as 8 s, where rounding to the nearest
    // would say 7.
    QTest::newRow("rounded up") << 7001 << 2 << "line lost"
                                << "line lost, again in 8 s (try 2 of 10)";
    QTest::newRow("last moment says 1 s") << 0 << 1 << "line lost"
                                          << "line lost, again in 1 s (try 1 of 10)";
    QTest::newRow("a stalled line") << 2000 << 1 << "line stalled"
                                    << "line stalled, again in 2 s (try 1 of 10)";
    QTest::newRow("a minute") << 60000 << 10 << "line lost"
                              << "line lost, again in 60 s (try 10 of 10)";
}

void TestRetrySchedule::waitingText() {
    QFETCH(int, leftMs);
    QFETCH(int, tryNumber);
    QFETCH(QString, what);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(
                 RetrySchedule::waitingText(milliseconds(leftMs), tryNumber, what.toStdString())),
             expected);
}

QTEST_APPLESS_MAIN(TestRetrySchedule)
#include "tst_retry_schedule.moc"
