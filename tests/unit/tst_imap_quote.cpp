// The entries as they go into LOGIN and SELECT: quoted strings, literals for bytes beyond ASCII,
// refused line breaks, and mailbox names in IMAP's modified UTF-7.
#include "bytes.h"
#include "imap/imap_quote.h"

#include <QtTest>

#include <optional>
#include <string>

// Three tables drive three layers: quoted() checks the escaping of one string, login() how two
// entries become the turns of a LOGIN, and mailbox() the encoding of a name and its quoting
// afterwards. mailboxFromCp1251() then checks that the Windows-1251 entry point reaches the same
// result as the UTF-16 one.
class TestImapQuote : public QObject {
    Q_OBJECT
private slots:
    void quoted_data();
    void quoted();
    void login_data();
    void login();
    void mailbox_data();
    void mailbox();
    void mailboxFromCp1251();
};

// An empty `expected` stands for "refused": every quoted string has its two quotes.
void TestImapQuote::quoted_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain user") << QByteArray("bob") << QByteArray("\"bob\"");
    // The password of the passwd-file user that Dovecot accepts as "p a\"ss\\w".
    QTest::newRow("space, quote, backslash")
        << QByteArray("p a\"ss\\w") << QByteArray("\"p a\\\"ss\\\\w\"");
    QTest::newRow("empty") << QByteArray("") << QByteArray("\"\"");
    // With the inner quote escaped, the server reads on to the final quote, so LOGOUT stays part
    // of the string.
    QTest::newRow("an attempt to add a command stays one string")
        << QByteArray("x\" LOGOUT") << QByteArray("\"x\\\" LOGOUT\"");
    // imapQuoted() lets bytes above 127 through. It is loginTurns() that moves such entries into
    // literals.
    QTest::newRow("Windows-1251 bytes kept as they are")
        << QByteArray("\xCF\xE0\xF0\xEE\xEB\xFC") << QByteArray("\"\xCF\xE0\xF0\xEE\xEB\xFC\"");
    // Left single, the last backslash would escape the closing quote and the string would never
    // end.
    QTest::newRow("trailing backslash") << QByteArray("abc\\") << QByteArray("\"abc\\\\\"");
    QTest::newRow("tab and high bytes are allowed")
        << QByteArray("a\tb\xFF") << QByteArray("\"a\tb\xFF\"");
    // An IMAP quoted string has no way to carry CR, LF or NUL, not even escaped, so refusal is the
    // one possible answer here.
    QTest::newRow("CR refused") << QByteArray("pass\rword") << QByteArray();
    QTest::newRow("LF refused") << QByteArray("pass\nbb3 LOGOUT") << QByteArray();
    // The length 5 counts the zero byte; without it the input would be just "pa".
    QTest::newRow("NUL refused") << QByteArray("pa\0ss", 5) << QByteArray();
    QTest::newRow("CR LF at the end refused") << QByteArray("INBOX\r\n") << QByteArray();
}

void TestImapQuote::quoted() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const std::optional<std::string> quoted = imap::imapQuoted(view(input));
    // A null and an empty QByteArray both count as empty, so refusal is checked first and the
    // bytes are compared afterwards if there are any.
    QCOMPARE(quoted.has_value(), !expected.isEmpty());
    if (quoted)
        QCOMPARE(bytesOf(*quoted), expected);
}

// Each element of `turns` is what goes out before the client has to wait for the server's
// continuation. The elements have no line end of their own; a CR LF shows up just where it falls
// inside a turn.
void TestImapQuote::login_data() {
    using Turns = QList<QByteArray>;
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("literalPlus"); // the server offers LITERAL+
    QTest::addColumn<Turns>("turns");      // empty: refused
    QTest::newRow("plain") << QByteArray("bob") << QByteArray("secret") << false
                           << Turns{"LOGIN \"bob\" \"secret\""};
    QTest::newRow("quotes and spaces")
        << QByteArray("a b") << QByteArray("p\"w") << false << Turns{"LOGIN \"a b\" \"p\\\"w\""};
    QTest::newRow("empty password")
        << QByteArray("bob") << QByteArray("") << false << Turns{"LOGIN \"bob\" \"\""};
    QTest::newRow("line break in the user name")
        << QByteArray("bob\r\nbb2 LOGOUT") << QByteArray("secret") << false << Turns{};
    QTest::newRow("zero byte in the password")
        << QByteArray("bob") << QByteArray("se\0cret", 7) << false << Turns{};
    // ASCII entries stay quoted strings where literals could go straight out.
    QTest::newRow("plain, LITERAL+ offered")
        << QByteArray("bob") << QByteArray("p\"w") << true << Turns{"LOGIN \"bob\" \"p\\\"w\""};
    // "Пароль" and "дима" in Windows-1251.
    const QByteArray password("\xCF\xE0\xF0\xEE\xEB\xFC");
    const QByteArray user("\xE4\xE8\xEC\xE0");
    // "{6}" announces the six bytes of the password, one per letter in Windows-1251. The client
    // must wait for the server before sending them, hence two turns.
    QTest::newRow("Cyrillic password waits for the server")
        << QByteArray("bob") << password << false << Turns{"LOGIN \"bob\" {6}", password};
    // The '+' says the literal follows at once, so its CR LF and the bytes belong to the same turn
    // and nothing waits.
    QTest::newRow("Cyrillic password, LITERAL+")
        << QByteArray("bob") << password << true << Turns{"LOGIN \"bob\" {6+}\r\n" + password};
    // The second turn starts with the four announced bytes of the user name, and the command line
    // goes straight on with " {6}". Two literals therefore make three turns.
    QTest::newRow("both Cyrillic: a turn for each literal")
        << user << password << false << Turns{"LOGIN {4}", user + " {6}", password};
    QTest::newRow("both Cyrillic, LITERAL+")
        << user << password << true << Turns{"LOGIN {4+}\r\n" + user + " {6+}\r\n" + password};
    // Each entry picks its form separately. After the literal the line continues with a quoted
    // string, where the backslash is doubled as usual.
    QTest::newRow("Cyrillic user, quoted password after the literal")
        << user << QByteArray("p w\\") << false << Turns{"LOGIN {4}", user + " \"p w\\\\\""};
    // A literal carries quotes and backslashes as they are; its size counts bytes.
    QTest::newRow("quote and backslash inside a literal")
        << QByteArray("bob") << QByteArray("\xFF\"\\ x") << false
        << Turns{"LOGIN \"bob\" {5}", QByteArray("\xFF\"\\ x")};
    // A literal could carry the CR LF, yet the entry is refused all the same: the rule is about
    // the entry, not the form it would take.
    QTest::newRow("Cyrillic password with a line break")
        << QByteArray("bob") << password + "\r\nbb3 LOGOUT" << true << Turns{};
    // The fill constructor appends one real zero byte, so the user name is five bytes long.
    QTest::newRow("Cyrillic user with a zero byte")
        << user + QByteArray(1, '\0') << QByteArray("secret") << false << Turns{};
}

void TestImapQuote::login() {
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(bool, literalPlus);
    QFETCH(QList<QByteArray>, turns);
    const auto sent = imap::loginTurns(view(user), view(password),
                                       literalPlus ? imap::LiteralForm::NonSynchronizing
                                                   : imap::LiteralForm::Synchronizing);
    // An empty list stands for refusal; an accepted login has at least one turn.
    QCOMPARE(sent.has_value(), !turns.isEmpty());
    if (!sent)
        return;
    QList<QByteArray> got;
    for (const SecureBytes& turn : *sent)
        got << bytesOf(turn.view());
    QCOMPARE(got, turns);
}

// `utf7` is the bare encoding, `argument` the quoted form for the command. They are separate
// because modifiedUtf7() encodes names that mailboxName() then refuses.
void TestImapQuote::mailbox_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("utf7");
    QTest::addColumn<QByteArray>("argument");
    QTest::newRow("INBOX") << QStringLiteral("INBOX") << QByteArray("INBOX")
                           << QByteArray("\"INBOX\"");
    // The name Dovecot answers to for a Cyrillic inbox folder.
    QTest::newRow("Cyrillic") << QStringLiteral("Входящие")
                              << QByteArray("&BBIERQQ+BDQETwRJBDgENQ-")
                              << QByteArray("\"&BBIERQQ+BDQETwRJBDgENQ-\"");
    // '&' opens an encoded run, so a plain ampersand is written as the empty run "&-".
    QTest::newRow("ampersand") << QStringLiteral("a&b") << QByteArray("a&-b")
                               << QByteArray("\"a&-b\"");
    // RFC 3501's own example: ',' stands for '/', two runs around a plain '/'.
    QTest::newRow("RFC example") << QStringLiteral("~peter/mail/台北/日本語")
                                 << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-")
                                 << QByteArray("\"~peter/mail/&U,BTFw-/&ZeVnLIqe-\"");
    // The run is closed with '-' before the space. The five letters are 10 bytes and take 14
    // base64 digits.
    QTest::newRow("space ends no run")
        << QStringLiteral("Отчёт 2024") << QByteArray("&BB4EQgRHBFEEQg- 2024")
        << QByteArray("\"&BB4EQgRHBFEEQg- 2024\"");
    // Tab is U+0009, the bytes 00 09, which give the digits "AAk". A tab is encoded and accepted,
    // unlike CR, LF and NUL below.
    QTest::newRow("control character encoded")
        << QStringLiteral("a\tb") << QByteArray("a&AAk-b") << QByteArray("\"a&AAk-b\"");
    QTest::newRow("surrogate pair")
        << QStringLiteral("😀") << QByteArray("&2D3eAA-") << QByteArray("\"&2D3eAA-\"");
    // Quoting comes after encoding: the quote is still bare in `utf7` and gains its backslash in
    // `argument`.
    QTest::newRow("quote in name is escaped")
        << QStringLiteral("a\"b") << QByteArray("a\"b") << QByteArray("\"a\\\"b\"");
    QTest::newRow("empty") << QString() << QByteArray() << QByteArray("\"\"");
    // Names that were not typed as meant are refused rather than encoded (empty argument).
    QTest::newRow("CR refused") << QStringLiteral("IN\rBOX") << QByteArray("IN&AA0-BOX")
                                << QByteArray();
    QTest::newRow("LF refused") << QStringLiteral("INBOX\nbb4 LOGOUT")
                                << QByteArray("INBOX&AAo-bb4 LOGOUT") << QByteArray();
    QTest::newRow("NUL refused") << QString(QChar(0)) << QByteArray("&AAA-") << QByteArray();
    // The encoder takes each unit as it comes, so D83D gives "2D0" although it is half a
    // character. The refusal comes from mailboxName().
    QTest::newRow("lone high surrogate refused")
        << QString(QChar(0xD83D)) + 'x' << QByteArray("&2D0-x") << QByteArray();
    QTest::newRow("lone low surrogate refused")
        << 'x' + QString(QChar(0xDE00)) << QByteArray("x&3gA-") << QByteArray();
    // A pair needs the high half (D800 to DBFF) first; in this order neither unit has a partner.
    QTest::newRow("surrogates reversed refused")
        << QString(QChar(0xDE00)) + QChar(0xD83D) << QByteArray("&3gDYPQ-") << QByteArray();
}

void TestImapQuote::mailbox() {
    QFETCH(QString, name);
    QFETCH(QByteArray, utf7);
    QFETCH(QByteArray, argument);
    const std::u16string units = name.toStdU16String();
    // The encoding is checked even for the refused names, before the optional is looked at.
    QCOMPARE(bytesOf(imap::modifiedUtf7(units)), utf7);
    const std::optional<std::string> quoted = imap::mailboxName(units);
    QCOMPARE(quoted.has_value(), !argument.isEmpty());
    if (quoted)
        QCOMPARE(bytesOf(*quoted), argument);
}

// These eight bytes spell the same name as the Cyrillic row of mailbox_data(), so both ways in
// must give one argument. The length 6 in the last check lets the zero byte reach the function
// instead of cutting the name to "IN".
void TestImapQuote::mailboxFromCp1251() {
    // "Входящие" as the entry's Windows-1251 bytes.
    QCOMPARE(bytesOf(imap::mailboxNameFromCp1251("\xC2\xF5\xEE\xE4\xFF\xF9\xE8\xE5").value()),
             QByteArray("\"&BBIERQQ+BDQETwRJBDgENQ-\""));
    QCOMPARE(bytesOf(imap::mailboxNameFromCp1251("INBOX").value()), QByteArray("\"INBOX\""));
    QVERIFY(!imap::mailboxNameFromCp1251(std::string_view("IN\0BOX", 6)));
}

QTEST_APPLESS_MAIN(TestImapQuote)
#include "tst_imap_quote.moc"
