// The 8-bit text helpers: ASCII-only folding, 1-based positions and the digit tests.
#include "text/text8.h"

#include <QtTest>

#include <limits>

// Checks the helpers through tables: a slot ending in `_data` fills the rows, and Qt Test then
// runs the slot of the same name once for each row. Texts travel as QByteArray and reach the
// helpers as a view built from pointer and size, so a zero byte inside them does not end them.
// Positions count from 1 with 0 for "not found", and a refused number is -1. The slots share no
// state, so their order does not matter.
class TestText8 : public QObject {
    Q_OBJECT
private slots:
    void isAllDigits_data();
    void isAllDigits();
    void pos1_data();
    void pos1();
    void foldTouchesAsciiOnly();
    void parseDecimal_data();
    void parseDecimal();
};

void TestText8::isAllDigits_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("result");
    // No byte fails the test, so empty text passes. parseDecimal refuses the same text with -1, so
    // a true here does not promise a number.
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("20000") << QByteArray("20000") << true;
    QTest::newRow("inner space") << QByteArray("20 000") << false;
    QTest::newRow("minus") << QByteArray("-1") << false;
    QTest::newRow("letter last") << QByteArray("14a") << false;
    // The literal is split because "\02" would be read as one octal escape. The explicit length 3
    // keeps the zero byte, where a plain C string would end after "1".
    QTest::newRow("zero byte") << QByteArray("1\0"
                                             "2",
                                             3)
                               << false;
    // Both bytes lie above 0x7F and are negative where char is signed, so the digit test must hold
    // for negative values too.
    QTest::newRow("Arabic-Indic digit bytes") << QByteArray("\xD9\xA1") << false;
}

void TestText8::isAllDigits() {
    QFETCH(QByteArray, text);
    QFETCH(bool, result);
    QCOMPARE(text8::isAllDigits(std::string_view(text.constData(), std::size_t(text.size()))),
             result);
}

void TestText8::pos1_data() {
    QTest::addColumn<QByteArray>("hay");
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<int>("from");
    // `plain` and `folded` are the answers of pos1 and pos1Folded to the same search.
    QTest::addColumn<int>("plain");
    QTest::addColumn<int>("folded");
    QTest::newRow("first char") << QByteArray("OK done") << QByteArray("ok") << 1 << 0 << 1;
    QTest::newRow("later") << QByteArray("* OK x") << QByteArray("ok") << 1 << 0 << 3;
    // The match at 1 starts before `from`, so the one at 4 is found. The answer counts from the
    // start of `hay`, not from `from`.
    QTest::newRow("from skips") << QByteArray("ok ok") << QByteArray("ok") << 2 << 4 << 4;
    QTest::newRow("absent") << QByteArray("abc") << QByteArray("x") << 1 << 0 << 0;
    QTest::newRow("from past end") << QByteArray("abc") << QByteArray("c") << 9 << 0 << 0;
    // Four bytes: 'a', zero, 'O', 'k'. The search must go past the zero byte to find the match at
    // 3.
    QTest::newRow("after zero byte") << QByteArray("a\0Ok", 4) << QByteArray("ok") << 1 << 0 << 3;
}

void TestText8::pos1() {
    QFETCH(QByteArray, hay);
    QFETCH(QByteArray, needle);
    QFETCH(int, from);
    QFETCH(int, plain);
    QFETCH(int, folded);
    const std::string_view h(hay.constData(), std::size_t(hay.size()));
    const std::string_view n(needle.constData(), std::size_t(needle.size()));
    QCOMPARE(int(text8::pos1(h, n, std::size_t(from))), plain);
    QCOMPARE(int(text8::pos1Folded(h, n, std::size_t(from))), folded);
}

void TestText8::foldTouchesAsciiOnly() {
    QCOMPARE(text8::fold("AZaz09 \xC0\xDF"), std::string("azaz09 \xC0\xDF"));
    QVERIFY(text8::equalsFolded("BB2 OK", "bb2 ok"));
    // In Latin-1 these two bytes are the upper and lower case of one letter; folding them would
    // damage UTF-8 text, where they are no letters.
    QVERIFY(!text8::equalsFolded("\xC0", "\xE0"));
}

void TestText8::parseDecimal_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qlonglong>("max");
    QTest::addColumn<qlonglong>("value");
    const qlonglong int32Max = 2147483647LL;
    QTest::newRow("plain") << QByteArray("20000") << int32Max << 20000LL;
    QTest::newRow("leading zeros") << QByteArray("000012345") << int32Max << 12345LL;
    QTest::newRow("int32 max") << QByteArray("2147483647") << int32Max << 2147483647LL;
    // One above the limit, which is itself allowed as the row before shows.
    QTest::newRow("beyond") << QByteArray("2147483648") << int32Max << -1LL;
    QTest::newRow("very long") << QByteArray("99999999999999999999999") << int32Max << -1LL;
    QTest::newRow("empty") << QByteArray() << int32Max << -1LL;
    QTest::newRow("letters") << QByteArray("12a") << int32Max << -1LL;
    // Near the top of the type no step may pass it on the way: the checks come before the
    // multiplication, so a 20-digit size is refused, not wrapped round.
    const qlonglong top = std::numeric_limits<qlonglong>::max();
    // The first 18 digits times ten, plus 7, give exactly the limit, so a check that stops one
    // step early would fail here.
    QTest::newRow("largest value, largest max") << QByteArray("9223372036854775807") << top << top;
    QTest::newRow("one more, largest max") << QByteArray("9223372036854775808") << top << -1LL;
    QTest::newRow("20 digits, largest max") << QByteArray("99999999999999999999") << top << -1LL;
    QTest::newRow("20 digits, half the largest max")
        << QByteArray("18446744073709551615") << top / 2 << -1LL;
    // The first 18 digits are still below this max, but ten times them is beyond the type itself.
    QTest::newRow("19 digits, half the largest max")
        << QByteArray("9999999999999999999") << top / 2 << -1LL;
    QTest::newRow("half the largest max itself")
        << QByteArray("4611686018427387903") << top / 2 << top / 2;
    // 0 is a proper value here, which is why a refusal has to be -1.
    QTest::newRow("max 0") << QByteArray("0") << 0LL << 0LL;
    QTest::newRow("above max 0") << QByteArray("1") << 0LL << -1LL;
}

void TestText8::parseDecimal() {
    QFETCH(QByteArray, text);
    QFETCH(qlonglong, max);
    QFETCH(qlonglong, value);
    QCOMPARE(text8::parseDecimal(std::string_view(text.constData(), std::size_t(text.size())), max),
             value);
}

QTEST_GUILESS_MAIN(TestText8)
#include "tst_text8.moc"
