// Header values as the list shows them, for the values real mail carries: encoded words in UTF-8
// and in the other charsets mailers use, split characters, language suffixes, raw 8-bit bytes, and
// bytes no charset can read. Windows-1251 and KOI8-R words keep the text they always had.
#include "bytes.h"
#include "decode/header_text.h"
#include "decode/koi8.h"
#include "text/cp1251.h"

#include <QByteArray>
#include <QString>
#include <QtTest>

#include <string>

namespace {

// Runs a value through the path that decodes encoded words; plainValues() tests the one that
// leaves them alone.
QString shown(const QByteArray& value) {
    return QString::fromStdU16String(headerText(view(value)));
}

// Builds the expected text straight from the Windows-1251 table, without passing through the
// header decoder under test.
QString asCp1251(const std::string& bytes) {
    return QString::fromStdU16String(cp1251::toUtf16(bytes));
}

// Every byte but zero, in order.
std::string allBytes() {
    std::string bytes;
    // Starts at 1 because a zero byte ends a header's text, and all the bytes after it would go
    // unchecked.
    for (int b = 1; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));
    return bytes;
}

// Wraps raw bytes in a base64 encoded word: "utf-8" and "Hello" give "=?utf-8?B?SGVsbG8=?=". The
// charset name is not checked, so it also serves for unknown ones.
QByteArray bWord(const char* charset, const std::string& bytes) {
    return QByteArray("=?") + charset + "?B?" + bytesOf(bytes).toBase64() + "?=";
}

} // namespace

class TestHeaderText : public QObject {
    Q_OBJECT

private slots:
    void realWorldValues_data();
    void realWorldValues();
    void plainValues_data();
    void plainValues();
    void windows1251WordsShowAsBefore();
    void koi8rWordsShowAsBefore();
    void rawBytesOutsideUtf8ShowAsWindows1251();
    void manyCharsetsInOneList();
};

// Most values begin with a space, as they do after a header's colon, and the expected text keeps
// it.
void TestHeaderText::realWorldValues_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    // UTF-8, as most mail today.
    QTest::newRow("UTF-8 B, Cyrillic")
        << QByteArray(" =?UTF-8?B?0J/RgNC40LLQtdGCLCDQvNC40YA=?=") << QString(" Привет, мир");
    QTest::newRow("UTF-8 Q, Cyrillic")
        << QByteArray(" =?utf-8?Q?=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82?=") << QString(" Привет");
    QTest::newRow("UTF-8 B, CJK") << QByteArray(" =?UTF-8?B?5Lya6K6u6YCa55+l77ya5ZGo5LqU?=")
                                  << QString(" 会议通知：周五");
    QTest::newRow("UTF-8 B, emoji")
        << QByteArray(" =?UTF-8?B?8J+OiSBQYXJ0eQ==?=") << QString(" 🎉 Party");
    // In Q encoding an underscore stands for a space.
    QTest::newRow("UTF-8 Q, emoji")
        << QByteArray(" =?UTF-8?Q?=F0=9F=93=A6_Delivery?=") << QString(" 📦 Delivery");
    // The first word ends in D0 and the second begins with B8, which together are one letter.
    // Decoding word by word would give two U+FFFD, so the bytes have to be joined first. The space
    // between the words is dropped.
    QTest::newRow("UTF-8 character split across two B words")
        << QByteArray(" =?UTF-8?B?0J/RgNA=?= =?UTF-8?B?uNCy0LXRgg==?=") << QString(" Привет");
    // The names differ in case, as do Q and q, yet the two words must count as one charset for the
    // halves F0 9F and 8E 89 to meet. The folded line end between them goes as well.
    QTest::newRow("emoji split across two folded Q words")
        << QByteArray(" =?utf-8?Q?=F0=9F?=\r\n =?UTF-8?q?=8E=89_ok?=") << QString(" 🎉 ok");
    QTest::newRow("text around a UTF-8 word")
        << QByteArray(" Re: =?utf-8?Q?=D0=9E=D1=82=D0=B2=D0=B5=D1=82?= (fwd)")
        << QString(" Re: Ответ (fwd)");
    QTest::newRow("lower-case b") << QByteArray(" =?utf-8?b?0J7RgtCy0LXRgg==?=")
                                  << QString(" Ответ");
    QTest::newRow("lower-case q") << QByteArray(" =?utf-8?q?caf=C3=A9?=") << QString(" café");
    // The star and the language tag after it are cut from the charset name before it is looked up.
    QTest::newRow("RFC 2231 language suffix")
        << QByteArray(" =?utf-8*ru?B?0J7RgtCy0LXRgg==?=") << QString(" Ответ");
    QTest::newRow("language suffix with a region")
        << QByteArray(" =?UTF-8*EN-us?Q?Hello?=") << QString(" Hello");

    // The other charsets mailers write.
    QTest::newRow("ISO-8859-2 Q") << QByteArray(" =?ISO-8859-2?Q?=AF=F3=B3=E6?=")
                                  << QString(" Żółć");
    // This charset switches between ASCII and two-byte characters with escape sequences, so a
    // byte's meaning depends on what came before it in the word.
    QTest::newRow("ISO-2022-JP B")
        << QByteArray(" =?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=") << QString(" こんにちは");
    QTest::newRow("GB2312 B") << QByteArray(" =?GB2312?B?xOO6w8rAvec=?=") << QString(" 你好世界");
    // The second character is 86 B4, whose first byte lies outside GB2312; it reads correctly only
    // when the label is taken as the larger GBK set.
    QTest::newRow("labelled GB2312, written in GBK")
        << QByteArray(" =?gb2312?B?zNWGtA==?=") << QString(" 陶喆");
    QTest::newRow("Big5 B") << QByteArray(" =?Big5?B?pKSk5bT6uNU=?=") << QString(" 中文測試");
    QTest::newRow("KOI8-U Q") << QByteArray(" =?KOI8-U?Q?=B7=D6=C1=CB_=A6_=AD=C1=CE=CF=CB?=")
                              << QString(" Їжак і ґанок");
    QTest::newRow("Shift_JIS B") << QByteArray(" =?Shift_JIS?B?k/qWe4zq?=") << QString(" 日本語");
    QTest::newRow("EUC-KR B") << QByteArray(" =?EUC-KR?B?vsiz58fPvLy/5A==?=")
                              << QString(" 안녕하세요");
    // The first character is 8C 63, which plain EUC-KR has no place for, so the label has to be
    // read as the wider Windows-949.
    QTest::newRow("labelled EUC-KR, written in Windows-949")
        << QByteArray(" =?euc-kr?B?jGO55rCix88=?=") << QString(" 똠방각하");
    // Bytes 93, 94 and 96 are control codes in ISO-8859-1 but quotes and a dash in Windows-1252,
    // which is how the label is read.
    QTest::newRow("labelled ISO-8859-1, with Windows-1252 quotes")
        << QByteArray(" =?iso-8859-1?Q?=93Hi=94_=96_caf=E9?=") << QString(" “Hi” – café");
    QTest::newRow("aliases in any case")
        << QByteArray(" =?UTF8?Q?=C3=A9?= =?CP1251?Q?=C4?= =?Latin1?Q?=E9?=") << QString(" éДé");
    // The space between neighbouring encoded words is dropped even when their charsets differ;
    // each word is still decoded by its own.
    QTest::newRow("words in different charsets side by side")
        << QByteArray(" =?utf-8?Q?=C3=A9?= =?iso-8859-2?Q?=B3?=") << QString(" éł");

    // Shown as they arrive.
    QTest::newRow("unknown charset")
        << QByteArray(" =?x-unknown?Q?Hello?=") << QString(" =?x-unknown?Q?Hello?=");
    // A word that cannot be decoded counts as ordinary text, so the spaces on both sides of it are
    // real ones and stay.
    QTest::newRow("unknown charset between two words keeps its spaces")
        << QByteArray(" =?utf-8?Q?a?= =?x-unknown?Q?b?= =?utf-8?Q?c?=")
        << QString(" a =?x-unknown?Q?b?= c");
    QTest::newRow("language alone, no charset")
        << QByteArray(" =?*en?Q?Hello?=") << QString(" =?*en?Q?Hello?=");
    // The name is not split at the comma into a charset and an option, so the word stays
    // undecoded.
    QTest::newRow("charset name carrying converter options")
        << QByteArray(" =?utf-16,version=1?Q?a?=") << QString(" =?utf-16,version=1?Q?a?=");
    QTest::newRow("unknown encoding")
        << QByteArray(" =?utf-8?X?abc?=") << QString(" =?utf-8?X?abc?=");

    // Raw 8-bit bytes.
    QTest::newRow("raw UTF-8") << QByteArray(" \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82")
                               << QString(" Привет");
    // CF starts a two-byte UTF-8 sequence but F0 cannot continue it, so the bytes are read as
    // Windows-1251.
    QTest::newRow("raw Windows-1251")
        << QByteArray(" \xcf\xf0\xe8\xe2\xe5\xf2") << QString(" Привет");
    // The raw bytes are judged apart from the encoded word, so one value can mix UTF-8 text with a
    // Windows-1251 word.
    QTest::newRow("raw UTF-8 beside a Windows-1251 word")
        << QByteArray(" \xd0\xa2\xd0\xb5\xd0\xbc\xd0\xb0: =?windows-1251?Q?=C4=E0?=")
        << QString(" Тема: Да");
    // D0 9F alone would be a valid UTF-8 letter, but the FF after it makes the whole run
    // Windows-1251: three bytes, three characters.
    QTest::newRow("raw bytes that are not UTF-8 read as Windows-1251")
        << QByteArray(" \xd0\x9f\xff") << QString(" Рџя");

    // Bytes invalid in their charset: one U+FFFD each, the neighbours kept.
    QTest::newRow("invalid byte in a UTF-8 word")
        << QByteArray(" =?utf-8?Q?a=FFb?=") << QString(" a\uFFFDb");
    // UTF-7 carries UTF-16 units: one half of a pair alone is no character.
    QTest::newRow("lone surrogate in a UTF-7 word")
        << QByteArray(" =?utf-7?Q?a+2DQ-b?=") << QString(" a\uFFFDb");
    // D834 and DD1E are the two halves of one character beyond 16 bits; together they must not be
    // replaced as the lone half above is.
    QTest::newRow("whole pair in a UTF-7 word")
        << QByteArray(" =?utf-7?Q?+2DTdHg-?=") << QString::fromUtf8(" \U0001D11E");
    // E2 82 is the start of a three-byte character. The two bytes together become one U+FFFD, and
    // the space that broke them off is kept.
    QTest::newRow("cut UTF-8 sequence before a space")
        << QByteArray(" =?utf-8?Q?=E2=82_x?=") << QString(" \uFFFD x");
    // The D0 could be completed by a following word, but plain text comes instead, so the leftover
    // byte has to be shown before that text.
    QTest::newRow("first half of a split character, second word missing")
        << QByteArray(" =?utf-8?Q?=D0?= end") << QString(" \uFFFD end");
    QTest::newRow("Shift_JIS lead byte without its trail")
        << QByteArray(" =?shift_jis?Q?=82_x?=") << QString(" \uFFFD x");
    // 81 followed by "0" could open a four-byte sequence, but "A" cannot continue it. Only the 81
    // is replaced; "0" and "A" are given back as text.
    QTest::newRow("GB18030 four-byte sequence cut short")
        << QByteArray(" =?gb18030?Q?=810A?=") << QString(" \uFFFD0A");
    QTest::newRow("byte a single-byte charset leaves unassigned")
        << QByteArray(" =?iso-8859-8?Q?=BFa?=") << QString(" \uFFFDa");
    // The word decodes to "ab", a zero byte and "cd". The text stops at the zero, so the " x"
    // after the word is lost too.
    QTest::newRow("zero byte ends the text")
        << QByteArray(" =?utf-8?B?YWIAY2Q=?= x") << QString(" ab");
}

void TestHeaderText::realWorldValues() {
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    QCOMPARE(shown(value), expected);
}

// The date goes through the plain path: encoded words stay as they are.
void TestHeaderText::plainValues_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("date") << QByteArray(" Mon, 1 Jan 2024 10:00:00 +0000")
                          << QString(" Mon, 1 Jan 2024 10:00:00 +0000");
    QTest::newRow("encoded word stays")
        << QByteArray(" =?utf-8?Q?=C3=A9?=") << QString(" =?utf-8?Q?=C3=A9?=");
    QTest::newRow("UTF-8") << QByteArray(" \xc3\xa9t\xc3\xa9") << QString(" été");
    QTest::newRow("Windows-1251") << QByteArray(" \xc4\xe0") << QString(" Да");
    // The length of 4 is given because the zero byte would otherwise end the array itself, and the
    // function would never see it.
    QTest::newRow("up to the zero") << QByteArray(" a\0b", 4) << QString(" a");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestHeaderText::plainValues() {
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdU16String(plainHeaderText(view(value))), expected);
}

// Sends the same 255 bytes through both encodings; the result must equal the plain table lookup,
// control characters included.
void TestHeaderText::windows1251WordsShowAsBefore() {
    const std::string bytes = allBytes();
    QCOMPARE(shown(bWord("windows-1251", bytes)), asCp1251(bytes));
    QByteArray q = "=?windows-1251?Q?";
    // The cast comes first because a plain char may be signed and FF would print as a negative
    // number. Padding to two digits turns 9 into "=09". Writing all bytes in hex also keeps "?",
    // "=" and "_" from being read as syntax.
    for (const char c : bytes)
        q += "=" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
    QCOMPARE(shown(q + "?="), asCp1251(bytes));
}

// Letters as the same letters, every other byte as its Windows-1251 character: the text the list
// has always shown for KOI8-R.
void TestHeaderText::koi8rWordsShowAsBefore() {
    const std::string bytes = allBytes();
    // The expected text goes through koi8ToCp1251 and then the Windows-1251 table, since a direct
    // KOI8-R conversion would show other characters for the bytes that are not letters.
    QCOMPARE(shown(bWord("koi8-r", bytes)), asCp1251(koi8ToCp1251(bytes)));
    QCOMPARE(shown(bWord("KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4")), QString("Привет"));
}

void TestHeaderText::rawBytesOutsideUtf8ShowAsWindows1251() {
    // Every byte from 0x80 on, each behind a space: no UTF-8 at all.
    std::string bytes;
    // The space in front of each byte keeps a lead byte from ever being followed by a continuation
    // byte, so no pair happens to form valid UTF-8. Both header paths must fall back in the same
    // way.
    for (int b = 0x80; b < 256; ++b) {
        bytes.push_back(' ');
        bytes.push_back(static_cast<char>(b));
    }
    QCOMPARE(shown(bytesOf(bytes)), asCp1251(bytes));
    QCOMPARE(QString::fromStdU16String(plainHeaderText(bytes)), asCp1251(bytes));
}

// One list holds values in many charsets; each converter is found again after the others.
void TestHeaderText::manyCharsetsInOneList() {
    const char* const charsets[] = {"utf-8",     "iso-8859-2", "koi8-u",     "big5",   "gb18030",
                                    "shift_jis", "euc-kr",     "iso-8859-5", "cp1250", "cp1253"};
    // The later rounds ask for the same charsets again after the others have been used. The
    // unknown name changes with each round, so failed lookups, new and repeated, are mixed in
    // among the good ones.
    for (int round = 0; round < 3; ++round) {
        for (const char* charset : charsets) {
            const QByteArray value = bWord(charset, "Hello") + " " +
                                     bWord(("x-none-" + std::to_string(round)).c_str(), "a");
            // Only the first five characters are compared, because the unknown word behind them is
            // shown undecoded. "Hello" is plain ASCII, which reads the same in all ten charsets.
            QCOMPARE(shown(value).left(5), QString("Hello"));
        }
        QCOMPARE(shown(" =?utf-8?Q?=C3=A9?="), QString(" é"));
    }
}

QTEST_APPLESS_MAIN(TestHeaderText)
#include "tst_header_text.moc"
