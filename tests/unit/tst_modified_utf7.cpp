// Mailbox names in modified UTF-7 both ways: the RFC's examples, names in several scripts, the
// spellings the decoder must refuse, and that a name it takes is the encoder's own spelling, so
// that a listed name sent back is the server's byte for byte.
#include "bytes.h"
#include "imap/modified_utf7.h"

#include <QtTest>

#include <optional>
#include <random>
#include <string>

#include <unicode/ucnv.h>

namespace {

QString textOf(const std::u16string& units) {
    return QString::fromStdU16String(units);
}

// The decoded text, or "<refused>".
QString decoded(const QByteArray& encoded) {
    // A refusal becomes ordinary text, so QCOMPARE can show it next to the expected name. No row
    // may therefore use "<refused>" as a real mailbox name: it is printable ASCII and would look
    // the same either way.
    const std::optional<std::u16string> text = imap::decodeModifiedUtf7(view(encoded));
    return text ? textOf(*text) : QStringLiteral("<refused>");
}

// The same text as ICU's own converter for IMAP mailbox names spells it: a second opinion written
// apart from the program's.
QByteArray icuSpelling(const std::u16string& text) {
    // ICU calls return at once when the status they are given already holds a failure, so one
    // variable carries the outcome from opening through conversion.
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("IMAP-mailbox-name", &status);
    if (U_FAILURE(status))
        return QByteArray("<no converter>");
    // Four bytes a unit and eight to spare. A lone unit needs five, as in "&BB8-", which the eight
    // cover; two in a run need eight, as in "&BB8EQA-". Longer runs cost less per unit, and an '&'
    // outside a run costs two.
    QByteArray out(qsizetype(text.size() * 4 + 8), '\0');
    const int32_t length =
        ucnv_fromUChars(converter, out.data(), int32_t(out.size()),
                        reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &status);
    // Closed before the status is looked at, so a failed conversion doesn't leak the converter.
    // The error texts hold '<', which the random texts never do, so neither can pass for a
    // matching spelling.
    ucnv_close(converter);
    return U_FAILURE(status) ? QByteArray("<failed>") : out.left(length);
}

} // namespace

// Qt Test runs each private slot as a test, and one with a _data twin once for each row the twin
// adds. Fixed tables pin exact spellings in each direction. The two random tests then check the
// encoder against ICU and the decoder against the encoder.
class TestModifiedUtf7 : public QObject {
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void refusesWhatNoEncoderWrites_data();
    void refusesWhatNoEncoderWrites();
    void roundTrip_data();
    void roundTrip();
    void encoderKeepsUnitsAsTheyAre();
    void randomTextsComeBack();
    void acceptedBytesAreTheEncodersOwn();
    void displayName_data();
    void displayName();
};

void TestModifiedUtf7::decodes_data() {
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QString>("text");
    // RFC 3501, 5.1.3: English, Chinese and Japanese, ',' standing for '/' inside the Base64.
    QTest::newRow("RFC example") << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-")
                                 << QStringLiteral("~peter/mail/台北/日本語");
    // Five units are 80 bits, so 14 characters with four spare zero bits. Split by '/', the same
    // words take two runs, of six and eight characters.
    QTest::newRow("RFC, one run for both words")
        << QByteArray("&U,BTF2XlZyyKng-") << QStringLiteral("台北日本語");
    QTest::newRow("ampersand") << QByteArray("&-") << QStringLiteral("&");
    QTest::newRow("ampersand between words")
        << QByteArray("Tom &- Jerry") << QStringLiteral("Tom & Jerry");
    // The first '-' closes the run and "&-" is then a literal ampersand. An '&' right after a run
    // is thus allowed here, but not when it opens another run.
    QTest::newRow("ampersand after a run") << QByteArray("&U,BTFw-&-") << QStringLiteral("台北&");
    QTest::newRow("Cyrillic") << QByteArray("&BB8EQAQ4BDIENQRC-") << QStringLiteral("Привет");
    QTest::newRow("Dovecot's Cyrillic inbox folder")
        << QByteArray("&BBIERQQ+BDQETwRJBDgENQ-/&BBAEQARFBDgEMg-")
        << QStringLiteral("Входящие/Архив");
    QTest::newRow("Latin with accents") << QByteArray("Entw&APw-rfe") << QStringLiteral("Entwürfe");
    QTest::newRow("two units, two runs")
        << QByteArray("x&AOkA6Q-y") << QString::fromUtf8("x\xC3\xA9\xC3\xA9y");
    // U+1F600 is the units D83D DE00, and the run carries both: 32 bits in the six characters
    // "2D3eAA".
    QTest::newRow("emoji, a surrogate pair")
        << QByteArray("&2D3eAA- Fun") << QStringLiteral("😀 Fun");
    QTest::newRow("spaces and ampersands between runs")
        << QByteArray("&BB8EPgRHBEIEMA- &- &BCEEPwQwBDw-") << QStringLiteral("Почта & Спам");
    QTest::newRow("control character") << QByteArray("a&AAk-b") << QStringLiteral("a\tb");
    QTest::newRow("plain ASCII") << QByteArray("INBOX.Sent-Items")
                                 << QStringLiteral("INBOX.Sent-Items");
    QTest::newRow("dash alone") << QByteArray("-") << QStringLiteral("-");
    // An empty name decodes to an empty text, which is not a refusal. QCOMPARE takes a null
    // QString and an empty one as equal.
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestModifiedUtf7::decodes() {
    // The name and type must match a column the _data function added, or Qt Test aborts the run.
    QFETCH(QByteArray, encoded);
    QFETCH(QString, text);
    QCOMPARE(decoded(encoded), text);
}

void TestModifiedUtf7::refusesWhatNoEncoderWrites_data() {
    QTest::addColumn<QByteArray>("encoded");
    // RFC 3501's own examples of names that are not valid.
    QTest::newRow("no shift back before '!'") << QByteArray("&Jjo!");
    // Both runs are sound by themselves, but the encoder would write these neighbouring units as
    // one run.
    QTest::newRow("superfluous shift") << QByteArray("&U,BTFw-&ZeVnLIqe-");
    // "Jjo" holds the whole unit 263A, so only the closing '-' is lacking.
    QTest::newRow("unterminated at the end") << QByteArray("&Jjo");
    QTest::newRow("ampersand alone") << QByteArray("a&");
    QTest::newRow("ampersand inside a shift") << QByteArray("&&-");
    QTest::newRow("Base64 '/' instead of ','") << QByteArray("&U/BTFw-");
    QTest::newRow("Base64 padding") << QByteArray("&BB8=-");
    // Two characters give 12 bits, short of the 16 in a unit.
    QTest::newRow("too few characters for a unit") << QByteArray("&BB-");
    QTest::newRow("one character") << QByteArray("&B-");
    // 24 bits make one unit, 041F, and leave eight. A leftover of six or more means a character
    // that carries nothing, so it is refused even though the bits are zero.
    QTest::newRow("a character too many") << QByteArray("&BB8A-");
    // "BB8" is 041F and two zero bits; '9' sets the last of these. Were it taken, one name would
    // have two spellings.
    QTest::newRow("spare bits set") << QByteArray("&BB9-");
    // "AGE" is 0061, the letter 'a', which has to stand for itself outside a run.
    QTest::newRow("printable ASCII shifted") << QByteArray("&AGE-");
    QTest::newRow("ampersand shifted") << QByteArray("&ACY-");
    QTest::newRow("printable ASCII inside a run") << QByteArray("&BB8AYQ-");
    QTest::newRow("lone high surrogate") << QByteArray("&2D0-");
    QTest::newRow("lone low surrogate") << QByteArray("&3gA-");
    QTest::newRow("surrogates reversed") << QByteArray("&3gDYPQ-");
    // The run holds 041F and then D83D, with no low surrogate before the '-'.
    QTest::newRow("high surrogate ends the run") << QByteArray("&BB,YPQ-");
    QTest::newRow("raw UTF-8") << QByteArray("Entw\xC3\xBCrfe");
    QTest::newRow("raw Windows-1251") << QByteArray("\xC2\xF5\xEE\xE4");
    QTest::newRow("raw tab") << QByteArray("a\tb");
    // The length is given because the constructor would otherwise stop at the zero byte and test
    // only "a".
    QTest::newRow("zero byte") << QByteArray("a\0b", 3);
    QTest::newRow("DEL") << QByteArray("a\x7F");
}

void TestModifiedUtf7::refusesWhatNoEncoderWrites() {
    QFETCH(QByteArray, encoded);
    QCOMPARE(decoded(encoded), QStringLiteral("<refused>"));
}

void TestModifiedUtf7::roundTrip_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("RFC example") << QStringLiteral("~peter/mail/台北/日本語")
                                 << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-");
    QTest::newRow("Cyrillic") << QStringLiteral("Привет") << QByteArray("&BB8EQAQ4BDIENQRC-");
    // One, two and three units leave two, four and no spare bits, in three, six and eight
    // characters. Longer runs repeat this cycle.
    QTest::newRow("one unit") << QStringLiteral("П") << QByteArray("&BB8-");
    QTest::newRow("two units") << QStringLiteral("Пр") << QByteArray("&BB8EQA-");
    QTest::newRow("three units") << QStringLiteral("При") << QByteArray("&BB8EQAQ4-");
    QTest::newRow("ampersands") << QStringLiteral("&&a&") << QByteArray("&-&-a&-");
    // Characters straddle units: the ',' holds the last four bits of 042F and the first two of
    // D83D.
    QTest::newRow("emoji between Cyrillic") << QStringLiteral("Я😀Я") << QByteArray("&BC,YPd4ABC8-");
    QTest::newRow("highest unit") << QString(QChar(0xFFFF)) << QByteArray("&,,8-");
    QTest::newRow("first unit beyond ASCII") << QString(QChar(0x80)) << QByteArray("&AIA-");
    QTest::newRow("DEL") << QString(QChar(0x7F)) << QByteArray("&AH8-");
}

void TestModifiedUtf7::roundTrip() {
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    // Each direction is held to the table's spelling, not to the other's output, so matching
    // mistakes in encoder and decoder can't cancel out.
    QCOMPARE(bytesOf(imap::modifiedUtf7(text.toStdU16String())), encoded);
    QCOMPARE(decoded(encoded), text);
}

void TestModifiedUtf7::encoderKeepsUnitsAsTheyAre() {
    // A lone surrogate is written as it is; the decoder then refuses what came of it.
    const std::u16string lone{u'a', char16_t(0xD83D), u'b'};
    const QByteArray encoded = bytesOf(imap::modifiedUtf7(lone));
    QCOMPARE(encoded, QByteArray("a&2D0-b"));
    QCOMPARE(decoded(encoded), QStringLiteral("<refused>"));
}

void TestModifiedUtf7::randomTextsComeBack() {
    // Texts of printable ASCII, '&', controls, Cyrillic, CJK and surrogate pairs, in runs of every
    // length, so that every remainder of bits at a run's end is met; spelled as ICU spells them.
    std::mt19937 random(24);
    // No lone surrogate may be added here, since the decoder refuses one and the text would not
    // come back. E000 is the first unit above the surrogates.
    const char16_t samples[] = {u'a', u'&',   u'-',   u' ',   u'/',   0x09,  0x7F,
                                0x80, 0x0416, 0x65E5, 0xFFFD, 0xFFFF, 0xE000};
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        const int length = int(random() % 12);
        for (int i = 0; i < length; ++i) {
            if (random() % 6 == 0) {
                // High half first, D800 to DBFF, then the low half, DC00 to DFFF. A pair counts as
                // one step, so a text of 11 steps may have 22 units.
                text += char16_t(0xD800 + random() % 0x400);
                text += char16_t(0xDC00 + random() % 0x400);
            } else {
                text += samples[random() % std::size(samples)];
            }
        }
        const std::string encoded = imap::modifiedUtf7(text);
        QCOMPARE(bytesOf(encoded), icuSpelling(text));
        const std::optional<std::u16string> back = imap::decodeModifiedUtf7(encoded);
        QVERIFY2(back && *back == text, encoded.c_str());
    }
}

void TestModifiedUtf7::acceptedBytesAreTheEncodersOwn() {
    // Short strings over the bytes that matter: whatever the decoder takes, the encoder spells the
    // same way, so a listed name decoded and typed again reaches the same mailbox.
    const std::string alphabet = "&-AB8Q+,/aE2= ";
    std::mt19937 random(3501);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        const int length = int(random() % 10);
        for (int i = 0; i < length; ++i)
            bytes += alphabet[random() % alphabet.size()];
        if (const std::optional<std::u16string> text = imap::decodeModifiedUtf7(bytes)) {
            ++accepted;
            QCOMPARE(imap::modifiedUtf7(*text), bytes);
        }
    }
    // Without this, a decoder that refused everything would pass, as the comparison above would
    // never run.
    QVERIFY(accepted > 1000);
}

void TestModifiedUtf7::displayName_data() {
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QString>("shown");
    QTest::newRow("decoded") << QByteArray("&BB8EQAQ4BDIENQRC-/Sent")
                             << QStringLiteral("Привет/Sent");
    // A name that can't be decoded is shown whole in its raw spelling, with no part of it decoded.
    QTest::newRow("invalid shown as spelled") << QByteArray("&Jjo!") << QStringLiteral("&Jjo!");
    QTest::newRow("superfluous shift shown as spelled")
        << QByteArray("&U,BTFw-&ZeVnLIqe-") << QStringLiteral("&U,BTFw-&ZeVnLIqe-");
    // Each byte outside printable ASCII gets its own U+FFFD, so the two UTF-8 bytes of one letter
    // show as two marks.
    QTest::newRow("8-bit bytes replaced")
        << QByteArray("Entw\xC3\xBCrfe") << QStringLiteral("Entw\uFFFD\uFFFDrfe");
    QTest::newRow("control replaced") << QByteArray("a\tb") << QStringLiteral("a\uFFFDb");
}

void TestModifiedUtf7::displayName() {
    QFETCH(QByteArray, encoded);
    QFETCH(QString, shown);
    // The display name comes back as plain text, not an optional: unlike the decoder, this
    // function has no refusal to report.
    QCOMPARE(textOf(imap::mailboxDisplayName(view(encoded))), shown);
}

// No application object is made, as nothing here needs an event loop. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestModifiedUtf7)
#include "tst_modified_utf7.moc"
