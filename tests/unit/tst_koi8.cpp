// KOI8-R to Windows-1251: every Cyrillic letter moves to its Windows-1251 code, nothing else moves.
#include "bytes.h"
#include "decode/koi8.h"

#include <QByteArray>
#include <QtTest>

#include <random>
#include <string>
#include <string_view>

// converts() compares fixed inputs with known results, among them the full letter range.
// randomInputKeepsLengthAndNonLetters() covers what a table can't: arbitrary byte mixtures, where
// the length must hold and a byte that is no letter must come back unchanged.
class TestKoi8 : public QObject {
    Q_OBJECT

private slots:
    void converts_data();
    void converts();
    void randomInputKeepsLengthAndNonLetters();
};

void TestKoi8::converts_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    // KOI8-R has the capitals at E0 to FF and the small letters at C0 to DF; Windows-1251 has them
    // the other way round. So E4 becomes C4 and C1 becomes E0.
    QTest::newRow("Да") << QByteArray::fromHex("e4c1") << QByteArray::fromHex("c4e0");
    QTest::newRow("привет") << QByteArray::fromHex("d0d2c9d7c5d4")
                            << QByteArray::fromHex("eff0e8e2e5f2");
    // Yo lies outside the main letter block in both code pages, so a rule for 0xC0 and above would
    // miss it.
    QTest::newRow("small yo") << QByteArray::fromHex("a3") << QByteArray::fromHex("b8");
    QTest::newRow("capital yo") << QByteArray::fromHex("b3") << QByteArray::fromHex("a8");
    QTest::newRow("first letter byte") << QByteArray::fromHex("c0") << QByteArray::fromHex("fe");
    QTest::newRow("last letter byte") << QByteArray::fromHex("ff") << QByteArray::fromHex("da");
    // The standard KOI8-R to Windows-1251 mapping of 0xC0 to 0xFF, in byte order.
    QTest::newRow("every letter")
        << QByteArray::fromHex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
                               "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
        << QByteArray::fromHex("fee0e1f6e4e5f4e3f5e8e9eaebecedeeeffff0f1f2f3e6e2fcfbe7f8fdf9f7fa"
                               "dec0c1d6c4c5d4c3d5c8c9cacbcccdcecfdfd0d1d2d3c6c2dcdbc7d8ddd9d7da");
    // BF is the last byte before the letter block, so it checks the lower edge of the range.
    QTest::newRow("zero byte, ASCII, line drawing pass")
        << QByteArray::fromHex("00418081bf") << QByteArray::fromHex("00418081bf");
    QTest::newRow("neighbours of yo pass")
        << QByteArray::fromHex("a2a4b2b4") << QByteArray::fromHex("a2a4b2b4");
    QTest::newRow("ASCII text") << QByteArray("Re: Hello") << QByteArray("Re: Hello");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestKoi8::converts() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytesOf(koi8ToCp1251(view(input))), expected);
}

void TestKoi8::randomInputKeepsLengthAndNonLetters() {
    std::mt19937 random(1489);
    std::uniform_int_distribution<int> length(0, 64);
    // The distribution is over int because the standard does not allow character types there; the
    // cast below narrows each value to a byte.
    std::uniform_int_distribution<int> anyByte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        for (int k = length(random); k > 0; --k)
            input.push_back(static_cast<char>(anyByte(random)));
        const std::string converted = koi8ToCp1251(input);
        // The length is compared first, since the loop below indexes both strings with the same k.
        QCOMPARE(converted.size(), input.size());
        for (std::size_t k = 0; k < input.size(); ++k) {
            // Plain char may be signed, and then a byte such as 0xC0 would be negative and fail
            // the range tests.
            const auto in = static_cast<unsigned char>(input[k]);
            const auto out = static_cast<unsigned char>(converted[k]);
            // A3 and B3 are the two yo letters, and from C0 on every byte is a letter. The result
            // must be one of the letter codes C0 to FF, A8 or B8; the exact mapping is left to the
            // table.
            if (in == 0xA3 || in == 0xB3 || in >= 0xC0)
                QVERIFY2(out >= 0xC0 || out == 0xA8 || out == 0xB8, "a letter stays a letter");
            else
                QCOMPARE(out, in);
        }
    }
}

QTEST_APPLESS_MAIN(TestKoi8)
#include "tst_koi8.moc"
