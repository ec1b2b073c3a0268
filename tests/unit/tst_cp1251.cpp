// The window's code page: landmark bytes of Windows-1251 against the standard mapping, both ways,
// and the display text that ends at the first zero byte.
#include "bytes.h"
#include "session/display_text.h"
#include "text/cp1251.h"

#include <QByteArray>
#include <QString>
#include <QtTest>

#include <string>
#include <string_view>

// Checks both directions of the Windows-1251 conversion against fixed pairs of byte and UTF-16
// unit, then checks where display text is cut. Each slot whose name ends in _data fills a table,
// and Qt Test runs the slot of the same name without that ending once per row. The slots share no
// state, so each can run alone or in any order.
class TestCp1251 : public QObject {
    Q_OBJECT

private slots:
    void byteAndUnit_data();
    void byteAndUnit();
    void unitsWithoutByte_data();
    void unitsWithoutByte();
    void everyByteSurvivesTheRoundTrip();
    void displayTextEndsAtZeroByte_data();
    void displayTextEndsAtZeroByte();
};

void TestCp1251::byteAndUnit_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("unit");

    QTest::newRow("zero byte") << 0x00 << 0x0000;
    QTest::newRow("A") << 0x41 << 0x0041;
    QTest::newRow("last ASCII") << 0x7F << 0x007F;
    QTest::newRow("80 DJE") << 0x80 << 0x0402;
    QTest::newRow("88 euro") << 0x88 << 0x20AC;
    // The standard table leaves 0x98 unassigned; Windows and the WHATWG index keep it as U+0098.
    QTest::newRow("98 unassigned") << 0x98 << 0x0098;
    QTest::newRow("A0 no-break space") << 0xA0 << 0x00A0;
    QTest::newRow("A8 capital IO") << 0xA8 << 0x0401;
    QTest::newRow("B8 small io") << 0xB8 << 0x0451;
    QTest::newRow("B9 numero") << 0xB9 << 0x2116;
    QTest::newRow("C0 capital A") << 0xC0 << 0x0410;
    QTest::newRow("DF capital YA") << 0xDF << 0x042F;
    QTest::newRow("E0 small a") << 0xE0 << 0x0430;
    QTest::newRow("FF small ya") << 0xFF << 0x044F;
}

void TestCp1251::byteAndUnit() {
    QFETCH(int, byte);
    QFETCH(int, unit);
    // The count-and-character form keeps the zero byte as a string of length 1. Built from a C
    // string, the first row would compare empty strings.
    const std::string bytes(1, static_cast<char>(byte));
    const std::u16string units(1, static_cast<char16_t>(unit));

    QCOMPARE(cp1251::toUtf16(bytes), units);
    QCOMPARE(cp1251::fromUtf16(units), bytes);
    QVERIFY(cp1251::representable(units));
}

void TestCp1251::unitsWithoutByte_data() {
    QTest::addColumn<int>("unit");

    // The number 0xC0 is also a byte, but that byte stands for U+0410, so merely narrowing the
    // unit would give a wrong letter.
    QTest::newRow("Latin A with grave") << 0x00C0;
    QTest::newRow("Cyrillic small ie with grave") << 0x0450;
    // Only 0x98 maps to the control of its own number: byte 0x81 is U+0403, which leaves U+0081
    // without a byte.
    QTest::newRow("C1 control 0x81") << 0x0081;
    QTest::newRow("replacement character") << 0xFFFD;
}

void TestCp1251::unitsWithoutByte() {
    QFETCH(int, unit);
    // The letters on both sides show that one unit becomes exactly one question mark and its
    // neighbours stay.
    const std::u16string units = {u'a', static_cast<char16_t>(unit), u'b'};

    QCOMPARE(cp1251::fromUtf16(units), std::string("a?b"));
    QVERIFY(!cp1251::representable(units));
}

// Each byte has its own unit: nothing the server sends is changed on its way through the window.
void TestCp1251::everyByteSurvivesTheRoundTrip() {
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all.push_back(static_cast<char>(byte));
    const std::u16string units = cp1251::toUtf16(all);
    QCOMPARE(units.size(), all.size());
    // If two bytes shared a unit, at least one of them would come back changed here.
    QCOMPARE(cp1251::fromUtf16(units), all);
}

void TestCp1251::displayTextEndsAtZeroByte_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no zero byte") << QByteArray(" Re: \xc4\xe0") << QStringLiteral(" Re: Да");
    // The length is given because a C string would end at the first zero: one space, two letters
    // and two zero bytes make 5.
    QTest::newRow("zero bytes at the end")
        << QByteArray(" \xc4\xe0\0\0", 5) << QStringLiteral(" Да");
    QTest::newRow("zero byte in the middle") << QByteArray("abc\0def", 7) << QStringLiteral("abc");
    QTest::newRow("zero byte first") << QByteArray("\0abc", 4) << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestCp1251::displayTextEndsAtZeroByte() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(displayText(view(bytes)), expected);
}

QTEST_APPLESS_MAIN(TestCp1251)
#include "tst_cp1251.moc"
