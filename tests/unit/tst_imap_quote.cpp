// The entries as they go into LOGIN and SELECT: quoted strings, refused line breaks, and mailbox
// names in IMAP's modified UTF-7.
#include "bytes.h"
#include "imap/imap_quote.h"

#include <QtTest>

#include <string>

class TestImapQuote : public QObject {
    Q_OBJECT
private slots:
    void quoted_data();
    void quoted();
    void forbiddenControl_data();
    void forbiddenControl();
    void mailbox_data();
    void mailbox();
    void mailboxFromCp1251();
};

void TestImapQuote::quoted_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain user") << QByteArray("bob") << QByteArray("\"bob\"");
    // The password of the passwd-file user that Dovecot accepts as "p a\"ss\\w".
    QTest::newRow("space, quote, backslash")
        << QByteArray("p a\"ss\\w") << QByteArray("\"p a\\\"ss\\\\w\"");
    QTest::newRow("empty") << QByteArray("") << QByteArray("\"\"");
    QTest::newRow("an attempt to add a command stays one string")
        << QByteArray("x\" LOGOUT") << QByteArray("\"x\\\" LOGOUT\"");
    QTest::newRow("Windows-1251 bytes kept as they are")
        << QByteArray("\xCF\xE0\xF0\xEE\xEB\xFC") << QByteArray("\"\xCF\xE0\xF0\xEE\xEB\xFC\"");
    QTest::newRow("trailing backslash") << QByteArray("abc\\") << QByteArray("\"abc\\\\\"");
}

void TestImapQuote::quoted() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytesOf(imap::imapQuoted(view(input))), expected);
}

void TestImapQuote::forbiddenControl_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("forbidden");
    QTest::newRow("plain") << QByteArray("secret") << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("tab and high bytes are allowed") << QByteArray("a\tb\xFF") << false;
    QTest::newRow("CR") << QByteArray("pass\rword") << true;
    QTest::newRow("LF") << QByteArray("pass\nbb3 LOGOUT") << true;
    QTest::newRow("NUL") << QByteArray("pa\0ss", 5) << true;
    QTest::newRow("CR LF at the end") << QByteArray("INBOX\r\n") << true;
}

void TestImapQuote::forbiddenControl() {
    QFETCH(QByteArray, input);
    QFETCH(bool, forbidden);
    QCOMPARE(imap::hasForbiddenControl(view(input)), forbidden);
}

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
    QTest::newRow("ampersand") << QStringLiteral("a&b") << QByteArray("a&-b")
                               << QByteArray("\"a&-b\"");
    // RFC 3501's own example: ',' stands for '/', two runs around a plain '/'.
    QTest::newRow("RFC example") << QStringLiteral("~peter/mail/台北/日本語")
                                 << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-")
                                 << QByteArray("\"~peter/mail/&U,BTFw-/&ZeVnLIqe-\"");
    QTest::newRow("space ends no run")
        << QStringLiteral("Отчёт 2024") << QByteArray("&BB4EQgRHBFEEQg- 2024")
        << QByteArray("\"&BB4EQgRHBFEEQg- 2024\"");
    QTest::newRow("control character encoded")
        << QStringLiteral("a\tb") << QByteArray("a&AAk-b") << QByteArray("\"a&AAk-b\"");
    QTest::newRow("surrogate pair")
        << QStringLiteral("😀") << QByteArray("&2D3eAA-") << QByteArray("\"&2D3eAA-\"");
    QTest::newRow("quote in name is escaped")
        << QStringLiteral("a\"b") << QByteArray("a\"b") << QByteArray("\"a\\\"b\"");
    QTest::newRow("empty") << QString() << QByteArray() << QByteArray("\"\"");
}

void TestImapQuote::mailbox() {
    QFETCH(QString, name);
    QFETCH(QByteArray, utf7);
    QFETCH(QByteArray, argument);
    const std::u16string units = name.toStdU16String();
    QCOMPARE(bytesOf(imap::modifiedUtf7(units)), utf7);
    QCOMPARE(bytesOf(imap::mailboxName(units)), argument);
}

void TestImapQuote::mailboxFromCp1251() {
    // "Входящие" as the entry's Windows-1251 bytes.
    QCOMPARE(bytesOf(imap::mailboxNameFromCp1251("\xC2\xF5\xEE\xE4\xFF\xF9\xE8\xE5")),
             QByteArray("\"&BBIERQQ+BDQETwRJBDgENQ-\""));
    QCOMPARE(bytesOf(imap::mailboxNameFromCp1251("INBOX")), QByteArray("\"INBOX\""));
}

QTEST_APPLESS_MAIN(TestImapQuote)
#include "tst_imap_quote.moc"
