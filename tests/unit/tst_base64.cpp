// Base64 of encoded words: grouping, the fill rule for pad characters, 63 for characters outside
// the alphabet and the ignored remainder.
#include "bytes.h"
#include "decode/base64.h"

#include <QByteArray>
#include <QtTest>

#include <random>
#include <string>
#include <string_view>

class TestBase64 : public QObject {
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    void randomInputKeepsGroupingAndIgnoresRemainder();
};

// A whole group of four characters gives three bytes, padded or not. A pad counts as zero bits,
// and one in second, third or fourth place also drops the first, second or third byte: the later
// bytes move up and zero bytes fill the end of the group.
void TestBase64::decodes_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("two pads: one byte, two zero bytes")
        << QByteArray("0uXx8g==") << QByteArray::fromHex("d2e5f1f20000");
    QTest::newRow("one pad: two bytes, one zero byte")
        << QByteArray("xOA=") << QByteArray::fromHex("c4e000");
    QTest::newRow("no pad") << QByteArray("z/Do4uXy") << QByteArray::fromHex("cff0e8e2e5f2");
    QTest::newRow("closing mark in the remainder")
        << QByteArray("xOA=?=") << QByteArray::fromHex("c4e000");
    QTest::newRow("closing mark and space in the remainder")
        << QByteArray("0uXx8g==?= ") << QByteArray::fromHex("d2e5f1f20000");
    // Without a whole group there is no output, not even for the bits that three characters hold.
    QTest::newRow("shorter than a group") << QByteArray("xOA") << QByteArray();
    // The group is "xOA?", whose question mark fills the last six bits and gives 3f; the pad comes
    // fifth and falls into the remainder.
    QTest::newRow("unpadded: question mark counts as 63")
        << QByteArray("xOA?=") << QByteArray::fromHex("c4e03f");
    // The bits alone would give c4 ef c0; the pad in fourth place drops the third byte, so 00
    // stands there.
    QTest::newRow("exclamation mark counts as 63")
        << QByteArray("xO!=") << QByteArray::fromHex("c4ef00");
    // The length is given because a byte array made from a plain C string would end at the zero
    // byte, after "xO".
    QTest::newRow("zero byte counts as 63")
        << QByteArray("xO\0=", 4) << QByteArray::fromHex("c4ef00");
    QTest::newRow("high byte counts as 63")
        << QByteArray("xO\xff=") << QByteArray::fromHex("c4ef00");
    QTest::newRow("line end counts as 63") << QByteArray("xO\n=") << QByteArray::fromHex("c4ef00");
    QTest::newRow("alphabet is case-sensitive")
        << QByteArray("XOA=") << QByteArray::fromHex("5ce000");
    // With the pad as zero bits the group is c4 0c b3. Dropping the first byte leaves 0c b3, and a
    // zero byte fills up the end.
    QTest::newRow("pad in second place drops the first byte")
        << QByteArray("x=yz") << QByteArray::fromHex("0cb300");
    // Here the bits give c7 20 33, and the middle byte goes: c7 33 00.
    QTest::newRow("pad in third place drops the second byte")
        << QByteArray("xy=z") << QByteArray::fromHex("c73300");
    QTest::newRow("pad in first place drops nothing")
        << QByteArray("=xyz") << QByteArray::fromHex("031cb3");
    QTest::newRow("four pads") << QByteArray("====") << QByteArray::fromHex("000000");
    QTest::newRow("all zero bits") << QByteArray("AAAA") << QByteArray::fromHex("000000");
    QTest::newRow("all one bits") << QByteArray("////") << QByteArray::fromHex("ffffff");
    QTest::newRow("zero bytes of a group stay in the middle")
        << QByteArray("xOA=xOA=") << QByteArray::fromHex("c4e000c4e000");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestBase64::decodes() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytesOf(base64Decode(view(input))), expected);
}

// Random bytes, weighted towards the alphabet and the pad: three bytes per whole group, each group
// decoded on its own, and up to three trailing characters never change the result.
void TestBase64::randomInputKeepsGroupingAndIgnoresRemainder() {
    // The fixed seed repeats the same inputs on each run with the same standard library, so a
    // failing round can be found again.
    std::mt19937 random(20050805);
    std::uniform_int_distribution<int> length(0, 64);
    std::uniform_int_distribution<int> anyByte(0, 255);
    // Used twice: one draw in four takes a byte from the full range, and the same range of 0 to 3
    // sets the length of the tail below.
    std::uniform_int_distribution<int> pick(0, 3);
    constexpr std::string_view likely = "AZaz09+/==xOA?";
    std::uniform_int_distribution<std::size_t> likelyAt(0, likely.size() - 1);
    auto randomByte = [&] {
        return pick(random) == 0 ? static_cast<char>(anyByte(random)) : likely[likelyAt(random)];
    };

    for (int round = 0; round < 3000; ++round) {
        std::string input;
        const int n = length(random);
        for (int k = 0; k < n; ++k)
            input.push_back(randomByte());

        const std::string decoded = base64Decode(input);
        // Ten characters, for example, hold two whole groups and give six bytes, whatever the
        // characters are.
        QCOMPARE(decoded.size(), input.size() / 4 * 3);

        // The remainder is cut off and another of 0 to 3 characters put in its place; too short
        // for a group, it must leave the result as it was.
        const std::size_t whole = input.size() / 4 * 4;
        std::string withTail = input.substr(0, whole);
        for (int k = pick(random); k > 0; --k)
            withTail.push_back(randomByte());
        QCOMPARE(bytesOf(base64Decode(withTail)), bytesOf(decoded));

        // Group g is characters 4g to 4g + 3 and gives bytes 3g to 3g + 2, so a pad in one group
        // must not shift or cut the bytes of the next.
        for (std::size_t g = 0; g < whole / 4; ++g)
            QCOMPARE(bytesOf(base64Decode(std::string_view(input).substr(g * 4, 4))),
                     bytesOf(decoded.substr(g * 3, 3)));
    }
}

// These tests need no event loop, so no application object is made.
QTEST_APPLESS_MAIN(TestBase64)
#include "tst_base64.moc"
