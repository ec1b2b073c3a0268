// Outside text as a message quotes it: every character that could break a line, turn the
// direction of the text around it or hide in it is replaced, one for one; a long text is cut at a
// whole character with an ellipsis, within the limit; ordinary text in any script is left alone.
#include "decode/safe_text.h"
#include "session/display_text.h"

#include <QString>
#include <QtTest>

namespace {

// Checks safeText, which replaces risky characters and shortens long text, and serverText, which
// applies the same treatment to raw server bytes. Three tables cover what is replaced, what must
// pass through unchanged and where a cut falls. Mark and Ellipsis are the two characters the
// routine itself puts in, so the expected texts are built from them. Limits count UTF-16 units,
// not visible characters, and the ellipsis takes one unit of the limit.
const QChar Mark(0xFFFD);
const QString Ellipsis(QChar(0x2026));

// Goes through the std::u16string form of safeText, so the tables exercise that form with an
// explicit limit. The limit is cast to an unsigned type and must not be negative.
QString safe(const QString& text, int limit) {
    return QString::fromStdU16String(safeText(text.toStdU16String(), std::size_t(limit)));
}

QString repeated(const QString& piece, int times) {
    return piece.repeated(times);
}

} // namespace

class TestSafeText : public QObject {
    Q_OBJECT
private slots:
    void replaced_data();
    void replaced();
    void leftAlone_data();
    void leftAlone();
    void cut_data();
    void cut();
    void serverWordsAreTrimmedAndMadeSafe();
};

void TestSafeText::replaced_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char* name, const QString& text, const QString& expected) {
        QTest::newRow(name) << text << expected;
    };
    row("LF", QStringLiteral("Acme\nIssuer: Evil CA"),
        QStringLiteral("Acme") + Mark + QStringLiteral("Issuer: Evil CA"));
    row("CR", QStringLiteral("a\rb"), QStringLiteral("a") + Mark + QStringLiteral("b"));
    // The pair is not folded into one mark: replacing one for one keeps the length of the text, so
    // four units stay four.
    row("CR LF, one mark each", QStringLiteral("a\r\nb"),
        QStringLiteral("a") + Mark + Mark + QStringLiteral("b"));
    row("tab", QStringLiteral("a\tb"), QStringLiteral("a") + Mark + QStringLiteral("b"));
    row("zero", QString(QChar(0)) + QStringLiteral("x"), QString(Mark) + QStringLiteral("x"));
    // Only the escape character goes. The rest of the terminal sequence is printable and stays as
    // plain characters.
    row("escape", QStringLiteral("\x1b[2Jx"), QString(Mark) + QStringLiteral("[2Jx"));
    row("vertical tab and form feed", QStringLiteral("\v\f"), QString(Mark) + Mark);
    row("delete", QStringLiteral("a\x7f"), QStringLiteral("a") + Mark);
    row("next line U+0085", QStringLiteral("a") + QChar(0x85) + QStringLiteral("b"),
        QStringLiteral("a") + Mark + QStringLiteral("b"));
    row("C1 CSI U+009B", QString(QChar(0x9B)), QString(Mark));
    row("line separator", QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b"),
        QStringLiteral("a") + Mark + QStringLiteral("b"));
    row("paragraph separator", QStringLiteral("a") + QChar(0x2029) + QStringLiteral("b"),
        QStringLiteral("a") + Mark + QStringLiteral("b"));
    // Each of these is tried in the middle of a name, as they are invisible themselves but can
    // change the order in which the text around them is shown.
    for (const char16_t bidi : {u'\u061C', u'\u200E', u'\u200F', u'\u202A', u'\u202B', u'\u202C',
                                u'\u202D', u'\u202E', u'\u2066', u'\u2067', u'\u2068', u'\u2069'}) {
        const QByteArray name = "bidirectional U+" + QByteArray::number(int(bidi), 16).toUpper();
        QTest::newRow(name.constData())
            << QStringLiteral("fdp.") + QChar(bidi) + QStringLiteral("exe")
            << QStringLiteral("fdp.") + Mark + QStringLiteral("exe");
    }
    // 0xD83D is the first half of a surrogate pair and needs a second half right after it.
    // Followed by "b" it is no character, so it is marked, and the "b" stays.
    row("lone high surrogate", QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b"),
        QStringLiteral("a") + Mark + QStringLiteral("b"));
    row("lone low surrogate", QStringLiteral("a") + QChar(0xDC4D), QStringLiteral("a") + Mark);
    row("high surrogate at the end", QStringLiteral("a") + QChar(0xD83D),
        QStringLiteral("a") + Mark);
}

void TestSafeText::replaced() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(safe(text, 200), expected);
    // Called without a limit, so the expected texts in the table must stay shorter than the
    // default one.
    QCOMPARE(safeText(text), expected); // the Qt form is the same routine
}

void TestSafeText::leftAlone_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ASCII") << QStringLiteral("[AUTHENTICATIONFAILED] Authentication failed.");
    // Markup is not escaped here, so tags come out as they went in.
    QTest::newRow("markup stays characters") << QStringLiteral("<b>closed</b> <a href=x>y</a>");
    QTest::newRow("Cyrillic") << QStringLiteral("Почтовый ящик недоступен, ёж");
    QTest::newRow("CJK") << QStringLiteral("メールボックスが見つかりません 邮箱");
    QTest::newRow("Arabic, its direction its own") << QStringLiteral("صندوق البريد");
    QTest::newRow("emoji, surrogate pairs") << QStringLiteral("ok 👍 🇫🇮");
    // The parts are held together by U+200D, which sits just below the replaced U+200E. A replaced
    // range that began one lower would break the family into three faces.
    QTest::newRow("joined emoji") << QStringLiteral("👨‍👩‍👧");
    QTest::newRow("combining accents") << QStringLiteral("e\u0301 n\u0303");
    // U+00A0 is the first code after the C1 controls, which end at U+009F, so this row guards the
    // upper edge of that range.
    QTest::newRow("no-break and wide spaces") << QStringLiteral("a\u00A0b\u3000c");
    // A text of exactly 200 units is not cut; the ellipsis appears only from 201 on, as the "one
    // over" row of the cut table shows.
    QTest::newRow("exactly the limit") << repeated(QStringLiteral("ж"), 200);
}

void TestSafeText::leftAlone() {
    QFETCH(QString, text);
    QCOMPARE(safe(text, 200), text);
}

void TestSafeText::cut_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    // With a limit of 200, 199 units are left before the ellipsis. After 198 letters just one is
    // free, so whatever takes two units or more straddles the cut.
    const QString a198 = repeated(QStringLiteral("a"), 198);
    QTest::newRow("ASCII") << repeated(QStringLiteral("a"), 250) << 200
                           << repeated(QStringLiteral("a"), 199) + Ellipsis;
    QTest::newRow("one over") << repeated(QStringLiteral("a"), 201) << 200
                              << repeated(QStringLiteral("a"), 199) + Ellipsis;
    QTest::newRow("Cyrillic") << repeated(QStringLiteral("ж"), 300) << 200
                              << repeated(QStringLiteral("ж"), 199) + Ellipsis;
    QTest::newRow("CJK") << repeated(QStringLiteral("語"), 300) << 10
                         << repeated(QStringLiteral("語"), 9) + Ellipsis;
    // The pair that the cut at unit 199 would split goes whole.
    QTest::newRow("surrogate pair across the cut")
        << a198 + QStringLiteral("👍👍") << 200 << a198 + Ellipsis;
    // 197 letters and one pair fill the 199 units exactly, so the first emoji is kept and the
    // second gives way to the ellipsis.
    QTest::newRow("surrogate pair just inside")
        << repeated(QStringLiteral("a"), 197) + QStringLiteral("👍👍") << 200
        << repeated(QStringLiteral("a"), 197) + QStringLiteral("👍") + Ellipsis;
    // A limit of 5 leaves 4 units, room for two pairs of 2 units each.
    QTest::newRow("only pairs") << repeated(QStringLiteral("👍"), 10) << 5
                                << repeated(QStringLiteral("👍"), 2) + Ellipsis;
    // A letter keeps its accent: both go.
    QTest::newRow("accent across the cut")
        << a198 + QStringLiteral("e\u0301xyz") << 200 << a198 + Ellipsis;
    // A flag is two regional indicators, each a surrogate pair, so 4 units that are dropped
    // together. Keeping only one would show a different symbol.
    QTest::newRow("flag across the cut") << a198 + QStringLiteral("🇫🇮") << 200 << a198 + Ellipsis;
    // One letter with marks far past the limit: cut between marks, never inside a pair.
    QTest::newRow("endless marks")
        << QStringLiteral("a") + repeated(QStringLiteral("\u0301"), 300) << 200
        << QStringLiteral("a") + repeated(QStringLiteral("\u0301"), 198) + Ellipsis;
    QTest::newRow("replaced, then cut")
        << repeated(QStringLiteral("\n"), 300) << 200 << QString(199, Mark) + Ellipsis;
    QTest::newRow("limit one") << QStringLiteral("abc") << 1 << Ellipsis;
    // With no room even for the ellipsis the result is empty; the limit holds before anything
    // else.
    QTest::newRow("limit zero") << QStringLiteral("abc") << 0 << QString();
}

void TestSafeText::cut() {
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    const QString out = safe(text, limit);
    QCOMPARE(out, expected);
    QVERIFY(out.size() <= limit);
    // Holds because the result is within the limit, so it isn't cut a second time, and because
    // neither the mark nor the ellipsis is itself replaced.
    QCOMPARE(safe(out, limit), out); // quoting twice changes nothing
}

// Trimming has to come before replacing: the final CR LF disappears as white space, while the one
// in the middle becomes two marks. The other way round the text would end in two more marks.
void TestSafeText::serverWordsAreTrimmedAndMadeSafe() {
    // Windows-1251 bytes: "Нет" then a line break and a forged line.
    QCOMPARE(serverText("  \xCD\xE5\xF2\r\nbb9 OK done\r\n"),
             QStringLiteral("Нет") + Mark + Mark + QStringLiteral("bb9 OK done"));
    // Shows that serverText works with a limit of 200: 199 letters and the ellipsis.
    QCOMPARE(serverText(std::string(500, 'x')), QString(199, QLatin1Char('x')) + Ellipsis);
}

QTEST_MAIN(TestSafeText)
#include "tst_safe_text.moc"
