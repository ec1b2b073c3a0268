// Header values to display text: which encoded words are decoded, what stays where it was, and that
// no value, however damaged, stops the listing. Windows-1251 and KOI8-R words show exactly the text
// they always have: the expected values are the Windows-1251 bytes the list showed.
#include "bytes.h"
#include "decode/encoded_word.h"
#include "decode/header_text.h"
#include "text/cp1251.h"

#include <QByteArray>
#include <QtTest>

#include <cctype>
#include <climits>
#include <random>
#include <string>
#include <string_view>

namespace {

// Checks how headerText turns raw header values into UTF-16 text, and how hexToInt reads or
// rejects digits. Expected texts are written as Windows-1251 bytes; shown() cuts them at the first
// zero byte and converts them, and printable() makes both sides QStrings for the comparison.
// Tables cover the single rules, then long repeated values and random ones look for slow scans and
// exceptions. The random slots use fixed seeds, so a failure can be repeated with the same
// standard library.
QByteArray hex(const char* digits) {
    return QByteArray::fromHex(digits);
}

// The text the list shows for Windows-1251 bytes: up to the first zero byte.
std::u16string shown(const QByteArray& cp1251Bytes) {
    const std::string_view bytes = view(cp1251Bytes);
    // Without a zero byte find gives npos, and substr then takes the whole value.
    return cp1251::toUtf16(bytes.substr(0, bytes.find('\0')));
}

QString printable(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// An empty text counts as all digits, so the caller has to handle it before parsing. The cast to
// unsigned char is needed because isxdigit is undefined for negative values, which bytes from 0x80
// up become where char is signed.
bool allHexDigits(const std::string& text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}
} // namespace

// Slots with a _data partner run once per row of its table; the others build their values in their
// own loops.
class TestEncodedWord : public QObject {
    Q_OBJECT

private slots:
    void hexToIntConverts_data();
    void hexToIntConverts();
    void hexToIntRejects_data();
    void hexToIntRejects();
    void decodes_data();
    void decodes();
    void manyWordsInOneValue();
    void damagedValuesOfAnyLength_data();
    void damagedValuesOfAnyLength();
    void randomValuesNeverThrow();
    void randomTextsIntoHexToInt();
};

void TestEncodedWord::hexToIntConverts_data() {
    QTest::addColumn<QByteArray>("digits");
    QTest::addColumn<int>("expected");

    QTest::newRow("upper case") << QByteArray("C4") << 196;
    QTest::newRow("lower case") << QByteArray("c4") << 196;
    QTest::newRow("leading zero") << QByteArray("0a") << 10;
    QTest::newRow("smallest") << QByteArray("00") << 0;
    QTest::newRow("largest byte") << QByteArray("FF") << 255;
    // No digits is not an error: the result is 0, unlike std::stoul, which throws.
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("largest int") << QByteArray("7fffffff") << INT_MAX;
    // Past 32 bits the value wraps around rather than overflowing.
    QTest::newRow("all 32 bits set") << QByteArray("FFFFFFFF") << -1;
    // The value is 2^32 + 1, and only its low 32 bits remain, which gives 1.
    QTest::newRow("ninth digit") << QByteArray("100000001") << 1;
}

void TestEncodedWord::hexToIntConverts() {
    QFETCH(QByteArray, digits);
    QFETCH(int, expected);
    QCOMPARE(hexToInt(view(digits)), expected);
}

// One bad character is enough to reject the text, whether it comes first, last or between good
// digits.
void TestEncodedWord::hexToIntRejects_data() {
    QTest::addColumn<QByteArray>("digits");

    QTest::newRow("question mark") << QByteArray("E?");
    QTest::newRow("letter past F") << QByteArray("G1");
    QTest::newRow("small letter past f") << QByteArray("1g");
    QTest::newRow("space") << QByteArray(" 1");
    // The explicit length carries the zero byte into the text; without it the row would hold just
    // the valid digit 1.
    QTest::newRow("zero byte") << QByteArray("1\0", 2);
    QTest::newRow("high byte") << QByteArray("\xc4");
    QTest::newRow("prefix") << QByteArray("0x1F");
}

void TestEncodedWord::hexToIntRejects() {
    QFETCH(QByteArray, digits);
    try {
        hexToInt(view(digits));
        // Reached only when the call returns normally. An exception of another type is not caught
        // below and fails the test as well.
        QFAIL("no error raised");
    } catch (const HexError& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("No Hex-Number"));
    }
}

// Both columns hold raw bytes: value as it stands in the header, expected in Windows-1251 whatever
// charset the word names. Most values begin with a space, which has to come through unchanged.
void TestEncodedWord::decodes_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");

    // Each charset and form, marks and digits in either case.
    QTest::newRow("windows-1251 Q")
        << QByteArray(" =?windows-1251?Q?=C4=E0?=") << " " + hex("c4e0");
    QTest::newRow("windows-1251 q, small digits")
        << QByteArray(" =?windows-1251?q?=c4=e0?=") << " " + hex("c4e0");
    // Four characters with one pad hold two bytes, C4 and E0. A zero byte added for the pad would
    // make the result longer than expected and fail the row.
    QTest::newRow("windows-1251 B: no zero byte")
        << QByteArray(" =?windows-1251?B?xOA=?=") << " " + hex("c4e0");
    QTest::newRow("WINDOWS-1251 b, two pads")
        << QByteArray(" =?WINDOWS-1251?b?0uXx8g==?=") << " " + hex("d2e5f1f2");
    // The Base64 text holds E4 C1, which are the KOI8-R codes of the letters that Windows-1251 has
    // at C4 E0.
    QTest::newRow("koi8-r B") << QByteArray(" =?koi8-r?B?5ME=?=") << " " + hex("c4e0");
    QTest::newRow("KOI8-R b") << QByteArray(" =?KOI8-R?b?5ME=?=") << " " + hex("c4e0");
    QTest::newRow("koi8-r Q") << QByteArray(" =?koi8-r?Q?=E4=C1?=") << " " + hex("c4e0");

    // Text around a word stays where it was.
    QTest::newRow("text before and after")
        << QByteArray(" Re: =?windows-1251?B?xOA=?= (fwd)") << " Re: " + hex("c4e0") + " (fwd)";
    QTest::newRow("text before a Q word with plain characters")
        << QByteArray(" Fwd: =?windows-1251?Q?Re:_=C4?=") << " Fwd: Re: " + hex("c4");
    QTest::newRow("text right behind the word")
        << QByteArray("=?windows-1251?Q?=C4?=!") << hex("c4") + "!";
    // The first opener starts no valid word. The search has to go on right behind it, or the good
    // word that follows would be missed.
    QTest::newRow("opener before a word")
        << QByteArray(" =?=?windows-1251?Q?=C4?=") << " =?" + hex("c4");

    // Several words.
    QTest::newRow("two Q words: space between dropped")
        << QByteArray(" =?windows-1251?Q?=C4?= =?windows-1251?Q?=E0?=") << " " + hex("c4e0");
    QTest::newRow("two words without space")
        << QByteArray(" =?windows-1251?Q?=C4?==?windows-1251?Q?=E0?=") << " " + hex("c4e0");
    // The whole run of tab, line break and space between two decoded words is dropped, even when
    // the words use different encodings.
    QTest::newRow("tab and folded line between words")
        << QByteArray(" =?windows-1251?Q?=C4?=\t\r\n =?windows-1251?B?4A==?=") << " " + hex("c4e0");
    QTest::newRow("B word then Q word")
        << QByteArray(" =?windows-1251?B?xOA=?= =?windows-1251?Q?=C4=E0?=")
        << " " + hex("c4e0c4e0");
    QTest::newRow("text between words kept")
        << QByteArray(" =?windows-1251?Q?=C4?= and =?windows-1251?Q?=E0?=")
        << " " + hex("c4") + " and " + hex("e0");
    QTest::newRow("KOI8-R conversion on its own word only")
        << QByteArray(" =?windows-1251?B?xOA=?= =?koi8-r?B?5ME=?=") << " " + hex("c4e0c4e0");
    // The same bytes E4 and C1 stand outside the word and, in Base64, inside it. Outside they stay
    // as they are; inside they become C4 and E0.
    QTest::newRow("KOI8-R conversion not on the text around")
        << QByteArray(" \xe4 =?koi8-r?B?5ME=?= \xc1")
        << " " + hex("e4") + " " + hex("c4e0") + " " + hex("c1");
    // The space goes only between two words that are both decoded. The second one here is left as
    // text, so the space in front of it counts as text too.
    QTest::newRow("space before a word left as it stands kept")
        << QByteArray(" =?windows-1251?Q?=C4?= =?x-unknown?B?0JTQsA==?=")
        << " " + hex("c4") + " =?x-unknown?B?0JTQsA==?=";

    // Quoted-printable details.
    QTest::newRow("underscore is a space")
        << QByteArray(" =?windows-1251?Q?Re:_=C4=E0?=") << " Re: " + hex("c4e0");
    // The closing mark follows the E directly, so the escape has one digit instead of two and is
    // copied as plain characters.
    QTest::newRow("malformed escape kept")
        << QByteArray(" =?windows-1251?Q?=C4=E?=") << " " + hex("c4") + "=E";
    QTest::newRow("equals sign at the end kept")
        << QByteArray(" =?windows-1251?Q?=C4=?=") << " " + hex("c4") + "=";
    // Only the bad escape is copied; decoding goes on behind it, so the next escape still gives
    // its byte.
    QTest::newRow("escape with no hex digits kept")
        << QByteArray(" =?windows-1251?Q?=ZZ=C4?=") << " =ZZ" + hex("c4");
    // A question mark ends the word only when an equals sign follows it.
    QTest::newRow("question mark inside the text")
        << QByteArray(" =?windows-1251?Q?=C4?x?=") << " " + hex("c4") + "?x";

    // Base64 details.
    QTest::newRow("unpadded B decodes what it holds")
        << QByteArray(" =?windows-1251?B?xOA?=") << " " + hex("c4e0");
    QTest::newRow("unpadded B, one byte")
        << QByteArray(" =?windows-1251?B?xA?=") << " " + hex("c4");
    // A pad ends its own group, not the whole text: each group of four gives C4 E0.
    QTest::newRow("pads in the middle drop their zeros")
        << QByteArray(" =?windows-1251?B?xOA=xOA=?=") << " " + hex("c4e0c4e0");
    // The single x carries 6 bits, too few for a byte, so it adds nothing.
    QTest::newRow("a lone last character holds no byte")
        << QByteArray(" =?windows-1251?B?xOA=x?=") << " " + hex("c4e0");
    QTest::newRow("unpadded koi8-r B") << QByteArray(" =?koi8-r?B?5ME?=") << " " + hex("c4e0");

    // Left as they stand.
    QTest::newRow("no word") << QByteArray(" Hello") << QByteArray(" Hello");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("unknown charset")
        << QByteArray(" =?x-no-such-charset?Q?=B4?=") << QByteArray(" =?x-no-such-charset?Q?=B4?=");
    QTest::newRow("other encoding")
        << QByteArray(" =?windows-1251?X?=C4?=") << QByteArray(" =?windows-1251?X?=C4?=");
    QTest::newRow("no closing mark")
        << QByteArray(" =?windows-1251?Q?=C4=E0") << QByteArray(" =?windows-1251?Q?=C4=E0");
    // One space in the encoded text disqualifies the whole word, so even its good escapes stay
    // undecoded.
    QTest::newRow("space inside the encoded text")
        << QByteArray(" =?windows-1251?Q?=C4 =E0?=") << QByteArray(" =?windows-1251?Q?=C4 =E0?=");
    QTest::newRow("no charset") << QByteArray(" =??Q?=C4?=") << QByteArray(" =??Q?=C4?=");
    QTest::newRow("equals signs in plain text")
        << QByteArray(" a=b ?= =? c") << QByteArray(" a=b ?= =? c");
    // The length 27 is 5 for the text with its zero byte and 22 for the word. shown() cuts the
    // expected bytes at that zero, so the text compared is a space and the letter a.
    QTest::newRow("zero byte in plain text kept")
        << QByteArray(" a\0b =?windows-1251?Q?=C4?=", 27) << QByteArray(" a\0b ", 5) + hex("c4");
}

void TestEncodedWord::decodes() {
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(printable(headerText(view(value))), printable(shown(expected)));
}

// A long subject split into many words, as mailers do: every word is decoded and the spaces between
// them go.
void TestEncodedWord::manyWordsInOneValue() {
    std::string value = " ";
    for (int k = 0; k < 5000; ++k)
        value += "=?windows-1251?Q?=C4?= ";
    value += "end";
    // Each word is followed by a space. The 4999 between words go, while the last stays because
    // plain text follows it.
    QCOMPARE(printable(headerText(value)),
             printable(shown(" " + QByteArray(5000, '\xc4') + " end")));
}

// Long values built so that a scan which goes back over the same text for every "=?" would take
// hours: each opener can only be ruled out by looking at the far end of the value.
void TestEncodedWord::damagedValuesOfAnyLength_data() {
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<QByteArray>("end");

    QTest::newRow("openers, no closing") << QByteArray("=?") << QByteArray(" x");
    QTest::newRow("openers, closing far behind") << QByteArray("=?") << QByteArray("?=");
    // Each piece has a known charset and encoding, so just the missing closing mark rules it out.
    QTest::newRow("heads, no closing") << QByteArray("=?windows-1251?Q?x") << QByteArray("x");
    // The only closing mark is at the far end, behind a space that no encoded text may contain.
    QTest::newRow("heads, space before the closing")
        << QByteArray("=?windows-1251?B?xOA") << QByteArray(" ?=");
    QTest::newRow("other charset, space before the closing")
        << QByteArray("=?a?q?x") << QByteArray(" ?=");
}

void TestEncodedWord::damagedValuesOfAnyLength() {
    QFETCH(QByteArray, piece);
    QFETCH(QByteArray, end);
    // With the 20-byte piece this makes 400000 bytes. Reading on to the end from each of the 20000
    // openers would take about 4 billion steps.
    const QByteArray value = piece.repeated(20000) + end;
    // None of these values holds a valid word, so the expected text is the value itself.
    QCOMPARE(printable(headerText(view(value))), printable(shown(value)));
}

void TestEncodedWord::randomValuesNeverThrow() {
    // Heads, marks, escapes and Base64 scraps, so that random joins often give whole words or
    // nearly whole ones, which purely random bytes would hardly ever do.
    static const char* const pieces[] = {"=?windows-1251?",
                                         "=?WINDOWS-1251?",
                                         "=?koi8-r?",
                                         "=?utf-8?",
                                         "=?x?",
                                         "=?",
                                         "?=",
                                         "?",
                                         "q?",
                                         "Q?",
                                         "b?",
                                         "B?",
                                         "=",
                                         "_",
                                         " ",
                                         "\t",
                                         "=C4",
                                         "=e0",
                                         "=E",
                                         "xOA=",
                                         "5ME",
                                         "A",
                                         "z",
                                         "\r\n"};
    constexpr std::size_t pieceCount = sizeof(pieces) / sizeof(pieces[0]);
    std::mt19937 random(2047);
    std::uniform_int_distribution<int> count(0, 30);
    // The upper bound is included, so pieceCount itself can be drawn. It is no index into the
    // table but stands for one random byte, about one draw in 25.
    std::uniform_int_distribution<std::size_t> pieceAt(0, pieceCount);
    std::uniform_int_distribution<int> anyByte(0, 255);

    for (int round = 0; round < 5000; ++round) {
        std::string value;
        // The count is drawn once, when the loop starts; a draw of 0 leaves the value empty, which
        // must not throw either.
        for (int k = count(random); k > 0; --k) {
            const std::size_t at = pieceAt(random);
            if (at == pieceCount)
                value.push_back(static_cast<char>(anyByte(random)));
            else
                value += pieces[at];
        }
        std::u16string decoded;
        try {
            decoded = headerText(value);
        } catch (const std::exception& error) {
            // The value is printed in hex because it may hold zero bytes and line breaks that
            // would spoil the message.
            QFAIL(qPrintable(QStringLiteral("threw \"%1\" on \"%2\"")
                                 .arg(QString::fromLatin1(error.what()),
                                      QString::fromLatin1(bytesOf(value).toHex()))));
        }
        // Decoding only ever shortens: escapes, Base64 and dropped spaces all take less room, and
        // none of these charsets gives more than one unit per byte.
        QVERIFY(decoded.size() <= value.size());
        // Without an opener there can be no word, so the result must equal what plainHeaderText
        // gives for the same value.
        if (value.find("=?") == std::string::npos)
            QCOMPARE(printable(decoded), printable(plainHeaderText(value)));
    }
}

void TestEncodedWord::randomTextsIntoHexToInt() {
    // Mostly hex digits, with a few near misses such as g and the space, so that both valid and
    // invalid texts come up often.
    constexpr std::string_view likely = "0123456789abcdefABCDEFgG?= ";
    std::mt19937 random(16);
    // At most 8 digits fit into 32 bits, so std::stoul below can't go out of range even where
    // unsigned long has 32 bits.
    std::uniform_int_distribution<int> length(0, 8);
    // As with the pieces above, the one index past the end stands for a random byte.
    std::uniform_int_distribution<std::size_t> likelyAt(0, likely.size());
    std::uniform_int_distribution<int> anyByte(0, 255);

    for (int round = 0; round < 5000; ++round) {
        std::string digits;
        for (int k = length(random); k > 0; --k) {
            const std::size_t at = likelyAt(random);
            digits.push_back(at == likely.size() ? static_cast<char>(anyByte(random)) : likely[at]);
        }
        if (allHexDigits(digits)) {
            // std::stoul throws on an empty text, so that case is set to 0 by hand. It also
            // accepts leading spaces and a 0x prefix, which hexToInt rejects, so it is asked only
            // after allHexDigits.
            const auto expected = digits.empty() ? 0ul : std::stoul(digits, nullptr, 16);
            // Compared as unsigned because hexToInt wraps into negative numbers from 80000000 up:
            // FFFFFFFF gives -1, which is 4294967295 again after the cast.
            QCOMPARE(static_cast<unsigned>(hexToInt(digits)), static_cast<unsigned>(expected));
        } else {
            // A single character that is no hex digit must raise HexError, wherever it stands in
            // the text.
            QVERIFY_THROWS_EXCEPTION(HexError, hexToInt(digits));
        }
    }
}

QTEST_APPLESS_MAIN(TestEncodedWord)
#include "tst_encoded_word.moc"
