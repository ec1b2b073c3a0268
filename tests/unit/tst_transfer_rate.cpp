// The rate and time left beside the progress bar: measured over the last few seconds only, and
// said in plain words.
#include "download/transfer_rate.h"

#include <QtTest>

// Feeds made-up times in milliseconds and running byte totals to the rate meter, so no test has to
// wait. sample() collects the points and bytesPerSecond() gives a rate from them, or no value
// while they span less than a second. text() needs no meter and turns a rate and the bytes left
// into words.
class TestTransferRate : public QObject {
    Q_OBJECT
private slots:
    void text_data();
    void text();
    void noRateBeforeASecond();
    void rateOverTheLastSeconds();
    void stalledLineShowsZero();
};

void TestTransferRate::text_data() {
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("left");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the example") << 850.0 * 1024 << qint64(850) * 1024 * 120
                                 << "850 KB/s, about 2 min left";
    QTest::newRow("bytes") << 512.0 << qint64(512 * 30) << "512 B/s, about 30 s left";
    // 43 s becomes 45.
    QTest::newRow("seconds rounded to five")
        << 1024.0 << qint64(1024 * 43) << "1 KB/s, about 45 s left";
    QTest::newRow("a few seconds")
        << 2.5 * 1024 * 1024 << qint64(1 << 20) << "2.5 MB/s, a few seconds left";
    // qint64 comes first so that the product, about 70 billion, is worked out in 64 bits; as int
    // it would overflow.
    QTest::newRow("fast line") << 112.0 * 1024 * 1024 << qint64(112) * 1024 * 1024 * 600
                               << "112 MB/s, about 10 min left";
    // 12000 s are 3 h and 20 min.
    QTest::newRow("hours") << 1024.0 << qint64(1024) * (3 * 3600 + 20 * 60)
                           << "1 KB/s, about 3 h 20 min left";
    QTest::newRow("days") << 10.0 << qint64(10) * 3600 * 500 << "10 B/s, about 500 h left";
    // At rate 0 there is no time to name, and dividing by it must be avoided.
    QTest::newRow("stalled") << 0.0 << qint64(1000) << "0 B/s";
    QTest::newRow("nothing left") << 4096.0 << qint64(0) << "4 KB/s, a few seconds left";
}

void TestTransferRate::text() {
    QFETCH(double, rate);
    QFETCH(qint64, left);
    QFETCH(QString, expected);
    QCOMPARE(TransferRate::text(rate, left), expected);
}

void TestTransferRate::noRateBeforeASecond() {
    TransferRate r;
    QVERIFY(!r.bytesPerSecond());
    r.sample(0, 0);
    r.sample(999, 100000);
    QVERIFY(!r.bytesPerSecond());
    r.sample(1000, 100000);
    QCOMPARE(*r.bytesPerSecond(), 100000.0);
    // Clears the samples, so the rate is unknown again, not 0.
    r.reset();
    QVERIFY(!r.bytesPerSecond());
}

void TestTransferRate::rateOverTheLastSeconds() {
    TransferRate r;
    // 10 s fast, then 5 s slow: the rate is the slow one, not the average.
    std::int64_t bytes = 0;
    for (std::int64_t ms = 0; ms <= 10000; ms += 50) {
        r.sample(ms, bytes);
        bytes += 50000; // 1 MB/s
    }
    // From 10050 to 15050 ms 50000 bytes arrive in 5 s, exactly 10000 a second. Reaching back one
    // more sample would take in a fast step of 50500 bytes and nearly double the rate.
    for (std::int64_t ms = 10050; ms <= 15050; ms += 50) {
        bytes += 500; // 10 KB/s
        r.sample(ms, bytes);
    }
    QVERIFY(r.bytesPerSecond());
    QVERIFY2(std::abs(*r.bytesPerSecond() - 10000.0) < 200.0,
             qPrintable(QString::number(*r.bytesPerSecond())));
}

void TestTransferRate::stalledLineShowsZero() {
    TransferRate r;
    // Starting at 5000 shows that only the growth counts, not the total.
    r.sample(0, 5000);
    r.sample(7000, 5000);
    QCOMPARE(*r.bytesPerSecond(), 0.0);
}

QTEST_MAIN(TestTransferRate)
#include "tst_transfer_rate.moc"
