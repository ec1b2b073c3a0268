// The test clock the form tests move by hand: timers fire at their own times, in order, as often
// as the move covers them, and what a timer does as it fires counts for the rest of the move.
#include "test_clock.h"

#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Notes each firing as "name@ms".
struct Log {
    // Filled in firing order, so comparing the whole list checks times, order and number of
    // firings at once.
    QStringList entries;
    // The timer is also the context of the connection, so the link ends with it; the clock and
    // this log are held by reference and must live as long as the timer can fire. Reading the
    // clock inside the slot shows that, during a move, it stands at the timer's due time and not
    // yet at the end of the move.
    void watch(TestClock& clock, ClockTimer* timer, const QString& name) {
        QObject::connect(timer, &ClockTimer::timeout, timer, [this, &clock, name] {
            entries << name + "@" + QString::number(clock.nowMs().count());
        });
    }
};

} // namespace

class TestTestClock : public QObject {
    Q_OBJECT
private slots:
    void timeMovesOnlyWhenAdvanced();
    void timersFireInOrderAtTheirTimes_data();
    void timersFireInOrderAtTheirTimes();
    void stoppedTimerStaysSilent();
    void timerStoppedByAnotherInTheSameMove();
    void timerStartedAgainCountsFromThen();
    void timerDestroyedAsItFires();
    void timersOutliveTheClock();
};

void TestTestClock::timeMovesOnlyWhenAdvanced() {
    TestClock clock;
    QCOMPARE(clock.now(), 0ns);
    // Real time passes here with the event loop running, and the test clock still reads 0.
    QTest::qWait(5);
    QCOMPARE(clock.now(), 0ns);
    clock.advance(1500ms);
    QCOMPARE(clock.nowMs(), 1500ms);
    clock.advance(0ms);
    QCOMPARE(clock.nowMs(), 1500ms);
}

void TestTestClock::timersFireInOrderAtTheirTimes_data() {
    QTest::addColumn<int>("advance");
    QTest::addColumn<QStringList>("fired");
    QTest::newRow("before any") << 99 << QStringList{};
    QTest::newRow("the first due") << 100 << QStringList{"a@100"};
    QTest::newRow("both due at once: the one started first")
        << 300 << QStringList{"a@100", "a@200", "b@300", "a@300"};
    // The value -1 selects two moves of 150 ms. The first fires a@100 and leaves a half way to
    // 200, so the second gives the same list as one move of 300 only if the 50 ms already waited
    // are kept.
    QTest::newRow("in two moves") << -1 << QStringList{"a@100", "a@200", "b@300", "a@300"};
}

void TestTestClock::timersFireInOrderAtTheirTimes() {
    QFETCH(int, advance);
    QFETCH(QStringList, fired);
    TestClock clock;
    Log log;
    std::unique_ptr<ClockTimer> b(clock.createTimer());
    std::unique_ptr<ClockTimer> a(clock.createTimer());
    log.watch(clock, a.get(), "a");
    log.watch(clock, b.get(), "b");
    b->start(300ms); // started before a: at 300 it goes first
    a->start(100ms);
    QCOMPARE(clock.activeTimers(), 2);
    if (advance >= 0) {
        clock.advance(std::chrono::milliseconds(advance));
    } else {
        clock.advance(150ms);
        clock.advance(150ms);
    }
    QCOMPARE(log.entries, fired);
}

void TestTestClock::stoppedTimerStaysSilent() {
    TestClock clock;
    Log log;
    std::unique_ptr<ClockTimer> a(clock.createTimer());
    log.watch(clock, a.get(), "a");
    a->start(10ms);
    // Firings at 10 and 20 fit into 25 ms; the next would be at 30, and the stop comes before it,
    // so the move on to 125 adds nothing.
    clock.advance(25ms);
    a->stop();
    QVERIFY(!a->isActive());
    clock.advance(100ms);
    QCOMPARE(log.entries, (QStringList{"a@10", "a@20"}));
    QCOMPARE(clock.activeTimers(), 0);
}

void TestTestClock::timerStoppedByAnotherInTheSameMove() {
    TestClock clock;
    Log log;
    std::unique_ptr<ClockTimer> a(clock.createTimer());
    std::unique_ptr<ClockTimer> b(clock.createTimer());
    log.watch(clock, a.get(), "a");
    log.watch(clock, b.get(), "b");
    // After b@40 the next firing of b would be at 80, inside the same move. The stop at 50 must
    // cancel it, so the due timers cannot be fixed when the move begins.
    QObject::connect(a.get(), &ClockTimer::timeout, [&] { b->stop(); });
    a->start(50ms);
    b->start(40ms);
    clock.advance(200ms);
    QCOMPARE(log.entries, (QStringList{"b@40", "a@50", "a@100", "a@150", "a@200"}));
}

void TestTestClock::timerStartedAgainCountsFromThen() {
    TestClock clock;
    Log log;
    std::unique_ptr<ClockTimer> a(clock.createTimer());
    log.watch(clock, a.get(), "a");
    // As the retry wait does: each firing sets the next interval.
    int interval = 10;
    // Started again as it fires, the timer counts from that moment: 10, then 10 + 20 = 30, then 30
    // + 40 = 70. The move ends exactly at 70 and still includes that firing.
    QObject::connect(a.get(), &ClockTimer::timeout, [&] {
        interval *= 2;
        a->start(std::chrono::milliseconds(interval));
    });
    a->start(10ms);
    clock.advance(70ms);
    QCOMPARE(log.entries, (QStringList{"a@10", "a@30", "a@70"}));
    QCOMPARE(clock.nowMs(), 70ms);
}

void TestTestClock::timerDestroyedAsItFires() {
    TestClock clock;
    Log log;
    ClockTimer* a = clock.createTimer();
    std::unique_ptr<ClockTimer> b(clock.createTimer());
    log.watch(clock, a, "a");
    log.watch(clock, b.get(), "b");
    // The direct connection deletes the timer while its signal is still being emitted. The log was
    // connected earlier and slots run in order of connection, so "a@10" is noted before the timer
    // goes.
    QObject::connect(
        a, &ClockTimer::timeout, a, [a] { delete a; }, Qt::DirectConnection);
    a->start(10ms);
    b->start(15ms);
    clock.advance(40ms);
    QCOMPARE(log.entries, (QStringList{"a@10", "b@15", "b@30"}));
    // Only b still counts as active, with its next firing at 45; the deleted timer has left the
    // count.
    QCOMPARE(clock.activeTimers(), 1);
}

void TestTestClock::timersOutliveTheClock() {
    // Declared outside the inner block, so the timer is still running when its clock is destroyed;
    // stopping and deleting it afterwards must both work without the clock.
    std::unique_ptr<ClockTimer> a;
    {
        TestClock clock;
        a.reset(clock.createTimer());
        a->start(10ms);
    }
    a->stop();
    a.reset(); // no use of the clock that is gone (the sanitizer would say)
    QVERIFY(!a);
}

QTEST_MAIN(TestTestClock)
#include "tst_test_clock.moc"
