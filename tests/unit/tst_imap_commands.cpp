// Every command line the program sends, byte for byte as it goes on the wire after the tag: a
// server answers a command it cannot parse with BAD, and the engine tests compare these lines too.
#include "imap/commands.h"

#include <QtTest>

#include <optional>
#include <string>

namespace {

// The builders return std::string and the table columns hold QByteArray, so each line is copied
// across here. Passing the size keeps a zero byte inside the text from ending the copy early.
QByteArray bytesOf(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

// The SELECT line for a name as the user typed it, or "<refused>".
QByteArray selectLine(const QString& name) {
    // The cast views the QString's UTF-16 storage without converting it. The length counts code
    // units, so an emoji counts as two and a lone surrogate reaches the builder unchanged, which
    // the surrogate rows rely on.
    const std::u16string units(reinterpret_cast<const char16_t*>(name.constData()),
                               std::size_t(name.size()));
    const std::optional<std::string> command = imap::selectCommand(units);
    return command ? bytesOf(*command) : QByteArray("<refused>");
}

// The SELECT line for a name as the server listed it, or "<refused>".
QByteArray selectListedLine(const QByteArray& listed) {
    // Pointer and length go in together, so a name holding a zero byte arrives whole: the three
    // bytes of "a\0b" would otherwise end after the first.
    const std::optional<std::string> command =
        imap::selectListedCommand({listed.constData(), std::size_t(listed.size())});
    return command ? bytesOf(*command) : QByteArray("<refused>");
}

} // namespace

// Qt Test pairs the two slots by name: commandLine_data() fills the table once, then commandLine()
// runs for each row. The builders are called while the table is filled, so the test slot merely
// compares two byte arrays.
class TestImapCommands : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
};

void TestImapCommands::commandLine_data() {
    // Column names and types must match the QFETCH calls in commandLine().
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("CAPABILITY") << bytesOf(imap::capabilityCommand()) << QByteArray("CAPABILITY");
    QTest::newRow("STARTTLS") << bytesOf(imap::startTlsCommand()) << QByteArray("STARTTLS");
    QTest::newRow("LOGOUT") << bytesOf(imap::logoutCommand()) << QByteArray("LOGOUT");

    QTest::newRow("SELECT INBOX") << selectLine("INBOX") << QByteArray("SELECT \"INBOX\"");
    // The typed name has two quotes and one backslash, and each gets a backslash in front; the
    // source doubles them again for C++.
    QTest::newRow("SELECT, quote and backslash escaped")
        << selectLine("a \"b\" \\c") << QByteArray("SELECT \"a \\\"b\\\" \\\\c\"");
    // Eight letters are 16 bytes of UTF-16, which take 22 base64 digits between '&' and '-', with
    // no '=' padding.
    QTest::newRow("SELECT, Cyrillic in modified UTF-7")
        << selectLine(QStringLiteral("Входящие"))
        << QByteArray("SELECT \"&BBIERQQ+BDQETwRJBDgENQ-\"");
    // Sent as typed, the CR LF would end the command and "bb4 LOGOUT" would be read as the next
    // one.
    QTest::newRow("SELECT, a line break is refused")
        << selectLine("INBOX\r\nbb4 LOGOUT") << QByteArray("<refused>");

    // The space is printable ASCII, so it stands outside the encoded runs and the name has two of
    // them.
    QTest::newRow("SELECT, emoji as a surrogate pair")
        << selectLine(QStringLiteral("Фото 😀")) << QByteArray("SELECT \"&BCQEPgRCBD4- &2D3eAA-\"");
    QTest::newRow("SELECT, a lone surrogate is refused")
        << selectLine(QString(QChar(0xD83D))) << QByteArray("<refused>");

    QTest::newRow("LIST") << bytesOf(imap::listCommand()) << QByteArray("LIST \"\" \"*\"");

    // A listed name goes back as the server spelled it, even where encoding its decoded text
    // would spell it otherwise.
    QTest::newRow("SELECT listed, modified UTF-7 as it stands")
        << selectListedLine("&BBIERQQ+BDQETwRJBDgENQ-/&BBAEQARFBDgEMg-")
        << QByteArray("SELECT \"&BBIERQQ+BDQETwRJBDgENQ-/&BBAEQARFBDgEMg-\"");
    // The '&' opens an encoded run that no '-' closes. Decoding and encoding again could not be
    // relied on to give these bytes back.
    QTest::newRow("SELECT listed, invalid spelling unchanged")
        << selectListedLine("&Jjo!") << QByteArray("SELECT \"&Jjo!\"");
    // Treated as typed text, this name would become "a&--b", which is a different mailbox.
    QTest::newRow("SELECT listed, ampersand not doubled")
        << selectListedLine("a&-b") << QByteArray("SELECT \"a&-b\"");
    QTest::newRow("SELECT listed, quote and backslash escaped")
        << selectListedLine("a \"b\" \\c") << QByteArray("SELECT \"a \\\"b\\\" \\\\c\"");
    QTest::newRow("SELECT listed, line break refused")
        << selectListedLine("INBOX\r\nbb4 LOGOUT") << QByteArray("<refused>");
    // The explicit length 3 is needed because a QByteArray built from a bare C string stops at the
    // zero byte.
    QTest::newRow("SELECT listed, zero byte refused")
        << selectListedLine(QByteArray("a\0b", 3)) << QByteArray("<refused>");
    QTest::newRow("SELECT listed, 8-bit refused")
        << selectListedLine("Entw\xC3\xBCrfe") << QByteArray("<refused>");
    QTest::newRow("SELECT listed, empty refused")
        << selectListedLine("") << QByteArray("<refused>");

    QTest::newRow("sizes, one message")
        << bytesOf(imap::sizeListRequest(1)) << QByteArray("FETCH 1:1 (UID RFC822.SIZE)");
    // 2147483647 is 2^31 - 1, the largest value a signed 32-bit count can hold.
    QTest::newRow("sizes, largest count") << bytesOf(imap::sizeListRequest(2147483647))
                                          << QByteArray("FETCH 1:2147483647 (UID RFC822.SIZE)");
    // Called without a second argument, the request must equal the ListFields one below. PEEK
    // keeps the server from setting \Seen on messages that are merely listed.
    QTest::newRow("headers, the list's fields")
        << bytesOf(imap::headerListRequest(23))
        << QByteArray("FETCH 1:23 BODY.PEEK[HEADER.FIELDS (SUBJECT FROM TO DATE)]");
    QTest::newRow("headers, the list's fields named")
        << bytesOf(imap::headerListRequest(7, imap::HeaderSet::ListFields))
        << QByteArray("FETCH 1:7 BODY.PEEK[HEADER.FIELDS (SUBJECT FROM TO DATE)]");
    QTest::newRow("headers, whole")
        << bytesOf(imap::headerListRequest(100000, imap::HeaderSet::Whole))
        << QByteArray("FETCH 1:100000 BODY.PEEK[HEADER]");

    // The angle brackets hold the first byte and the byte count, so this asks for bytes 40000 to
    // 44999.
    QTest::newRow("block by number")
        << bytesOf(imap::blockRequest(5, 40000, 5000)) << QByteArray("FETCH 5 BODY[]<40000.5000>");
    QTest::newRow("block by number, first block")
        << bytesOf(imap::blockRequest(1, 0, 20000)) << QByteArray("FETCH 1 BODY[]<0.20000>");
    // The fourth argument switches to PEEK, so this read leaves \Seen alone. Here it covers the
    // last 24 bytes before offset 100000.
    QTest::newRow("tail check by number") << bytesOf(imap::blockRequest(3, 99976, 24, true))
                                          << QByteArray("FETCH 3 BODY.PEEK[]<99976.24>");
    QTest::newRow("block by UID") << bytesOf(imap::uidBlockRequest(57, 40000, 20000))
                                  << QByteArray("UID FETCH 57 BODY[]<40000.20000>");
    QTest::newRow("tail check by UID") << bytesOf(imap::uidBlockRequest(57, 100, 24, true))
                                       << QByteArray("UID FETCH 57 BODY.PEEK[]<100.24>");
    // The UID is the largest 32-bit value and the offset needs 64 bits, so a narrower type on the
    // way would change the digits.
    QTest::newRow("largest numbers")
        << bytesOf(imap::uidBlockRequest(4294967295ULL, 999999999999999LL, 1))
        << QByteArray("UID FETCH 4294967295 BODY[]<999999999999999.1>");
}

void TestImapCommands::commandLine() {
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built, expected);
}

QTEST_APPLESS_MAIN(TestImapCommands)
#include "tst_imap_commands.moc"
