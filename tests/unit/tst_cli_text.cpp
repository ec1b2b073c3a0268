// What talviren-imap-get prints: the list aligned for a terminal and as tab-separated fields, the
// progress line and its pace, and the connection it chooses from options and saved entries.
#include "cli/entries_choice.h"
#include "cli/list_text.h"
#include "cli/progress_text.h"

#include <QtTest>

// Except for the pace, the functions are tested by comparing whole results, so a changed space or
// separator fails a row. The entries tests also go through cli::parseArguments, so they cover the
// way from arguments to the chosen connection.
class TestCliText : public QObject {
    Q_OBJECT
private slots:
    void oneField_data();
    void oneField();
    void width_data();
    void width();
    void tableAligned();
    void tsvFields();
    void progress_data();
    void progress();
    void paceAtMostTenASecond();
    void entries_data();
    void entries();
};

void TestCliText::oneField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "Hello"
                           << "Hello";
    QTest::newRow("tab") << "a\tb"
                         << "a b";
    // Each control character is replaced by one space and runs are not merged, so CR LF leaves two
    // spaces.
    QTest::newRow("line breaks") << "a\r\nb\nc"
                                 << "a  b c";
    QTest::newRow("unicode line separator") << QString::fromUtf8("a\u2028b") << "a b";
    QTest::newRow("Cyrillic kept")
        << QString::fromUtf8("Отчёт\tза март") << QString::fromUtf8("Отчёт за март");
}

void TestCliText::oneField() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(cli::oneField(text), expected);
}

void TestCliText::width_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::newRow("ascii") << "abc" << 3;
    // Six letters take twelve bytes in UTF-8, so a width counted in bytes would be wrong here.
    QTest::newRow("Cyrillic, one column each") << QString::fromUtf8("Привет") << 6;
    // The letter and its accent are two characters in the string but share one column.
    QTest::newRow("combining mark") << QString::fromUtf8("e\u0301") << 1;
    // Two characters of two columns each make 4, so the string's length can't stand in for its
    // width.
    QTest::newRow("wide") << QString::fromUtf8("日本") << 4;
}

void TestCliText::width() {
    QFETCH(QString, text);
    QFETCH(int, width);
    QCOMPARE(cli::terminalWidth(text), width);
}

// Numbers are aligned right and texts left, and the space that starts the date, sender and subject
// fields is dropped. The long sender is cut to 29 characters plus three dots, 32 columns in all.
// The Cyrillic name is there to show that padding goes by columns.
void TestCliText::tableAligned() {
    const std::vector<cli::ListLine> lines = {
        {"1", "11", "458", " Mon, 3 Mar 2025", QString::fromUtf8(" Иван <ivan@example.ru>"),
         QString::fromUtf8(" Привет")},
        {"12", "7", "3145997", " Sun, 9 Mar 2025", " a-very-long-sender-name@far-away.example.org",
         " Every\tbyte"}};
    const QString expected = QString::fromUtf8(
        "NUMBER  UID     SIZE  DATE             FROM                              SUBJECT\n"
        "     1   11      458  Mon, 3 Mar 2025  Иван <ivan@example.ru>            Привет\n"
        "    12    7  3145997  Sun, 9 Mar 2025  a-very-long-sender-name@far-a...  Every byte\n");
    QCOMPARE(cli::tableText(lines), expected);
}

// The missing UID stays as an empty field between two tabs, so the later fields keep their places.
// A tab inside the sender becomes a space, as it would otherwise start a new field. The subject
// loses its outer spaces, while its CR LF becomes two.
void TestCliText::tsvFields() {
    const std::vector<cli::ListLine> lines = {
        {"1", "", "458", " Mon", QString::fromUtf8(" Ольга\t<o@x>"), " line\r\nbreak "}};
    QCOMPARE(cli::tsvText(lines), QString::fromUtf8("number\tuid\tsize\tdate\tfrom\tsubject\n"
                                                    "1\t\t458\tMon\tОльга <o@x>\tline  break\n"));
}

void TestCliText::progress_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start") << qint64(0) << qint64(1000) << ""
                           << "[..........] 0 of 1000  0%";
    // The rate is passed in as ready text and put at the end after two spaces; with an empty rate,
    // as in the other rows, the line ends at the percentage.
    QTest::newRow("half with rate") << qint64(500) << qint64(1000) << "850 KB/s, about 2 min left"
                                    << "[#####.....] 500 of 1000  50%  850 KB/s, about 2 min left";
    // 999 of 1000 is 99.9 percent and 9.99 cells. Both are rounded down, to 99 and 9, so a full
    // bar means that the last byte has arrived.
    QTest::newRow("not 100 before the last byte") << qint64(999) << qint64(1000) << ""
                                                  << "[#########.] 999 of 1000  99%";
    QTest::newRow("done") << qint64(1000) << qint64(1000) << ""
                          << "[##########] 1000 of 1000  100%";
    // 3 GiB is 3221225472, more than a signed 32-bit number holds. The first factor is a qint64 so
    // that the product is computed in 64 bits.
    QTest::newRow("beyond 2 GiB") << qint64(3) * 1024 * 1024 * 1024
                                  << qint64(6) * 1024 * 1024 * 1024 << ""
                                  << "[#####.....] 3221225472 of 6442450944  50%";
}

void TestCliText::progress() {
    QFETCH(qint64, bytes);
    QFETCH(qint64, size);
    QFETCH(QString, rate);
    QFETCH(QString, expected);
    // The last argument is the width of the bar in cells, so each # stands for a tenth of the
    // message.
    QCOMPARE(cli::progressLine(bytes, size, rate, 10), expected);
}

// The first call is due at once, and the next one exactly 100 ms later. The refused calls at 1050
// and 1099 must not restart the wait, or 1100 would not be due.
void TestCliText::paceAtMostTenASecond() {
    cli::ProgressPace pace;
    QVERIFY(pace.due(1000));
    QVERIFY(!pace.due(1050));
    QVERIFY(!pace.due(1099));
    QVERIFY(pace.due(1100));
    int shown = 0;
    // Steps of 7 ms don't hit 100 exactly: the first step past the limit is 105. Counted from the
    // last line shown, that gives 2000, 2105 and so on up to 2945, ten in all. The checks below
    // also allow nine.
    for (std::int64_t ms = 2000; ms < 3000; ms += 7)
        shown += pace.due(ms) ? 1 : 0;
    QVERIFY(shown <= 10);
    QVERIFY(shown >= 9);
}

void TestCliText::entries_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("savedPassword");
    // The chosen column lists host, port, user, mailbox, security and block size, parted by bars.
    // With nothing saved, host and user stay empty and the others take their defaults.
    QTest::newRow("nothing saved: the window's defaults")
        << QStringList{"--list"} << false << "|143||INBOX|auto|20000" << false;
    QTest::newRow("saved entries")
        << QStringList{"--list"} << true << "mail.example.org|993|bob|Archive|tls|30000" << true;
    QTest::newRow("options win") << QStringList{"--list", "--mailbox", "INBOX", "--block", "10000"}
                                 << true << "mail.example.org|993|bob|INBOX|tls|10000" << true;
    // The case of the host name does not matter when deciding whether the saved password applies,
    // but the name is passed on as it was typed.
    QTest::newRow("host named otherwise: same server")
        << QStringList{"--list", "--host", "MAIL.example.org"} << true
        << "MAIL.example.org|993|bob|Archive|tls|30000" << true;
    // Other saved entries still fill the gaps, but the password is withheld: it must not go to a
    // server it was not saved for. The next rows ask the same for another port, another user and a
    // connection without encryption.
    QTest::newRow("another host: no saved password")
        << QStringList{"--list", "--host", "evil.example.org"} << true
        << "evil.example.org|993|bob|Archive|tls|30000" << false;
    QTest::newRow("another port") << QStringList{"--list", "--port", "143"} << true
                                  << "mail.example.org|143|bob|Archive|tls|30000" << false;
    QTest::newRow("another user") << QStringList{"--list", "--user", "eve"} << true
                                  << "mail.example.org|993|eve|Archive|tls|30000" << false;
    QTest::newRow("less security") << QStringList{"--list", "--security", "none"} << true
                                   << "mail.example.org|993|bob|Archive|none|30000" << false;
}

void TestCliText::entries() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, saved);
    QFETCH(QString, chosen);
    QFETCH(bool, savedPassword);
    std::optional<SettingsEntries> s;
    // The values are matched to the fields by position: host, user, password, port, block size,
    // mailbox, security. They are all strings, so a swapped pair would still compile, and the
    // order differs from that of the chosen column.
    if (saved)
        s = SettingsEntries{QStringLiteral("mail.example.org"),
                            QStringLiteral("bob"),
                            QStringLiteral("pw"),
                            QStringLiteral("993"),
                            QStringLiteral("30000"),
                            QStringLiteral("Archive"),
                            QStringLiteral("tls")};
    // The parse result is used without a check, so each row needs arguments that the parser
    // accepts.
    const cli::ChosenEntries c = cli::chooseEntries(*cli::parseArguments(arguments).options, s);
    QCOMPARE(QStringList({c.host, c.port, c.user, c.mailbox, c.security, c.blockSize})
                 .join(QLatin1Char('|')),
             chosen);
    // Checked before the value is read: if a password was expected and none came, the slot ends
    // here and the empty optional is not dereferenced.
    QCOMPARE(c.savedPassword.has_value(), savedPassword);
    if (savedPassword)
        QCOMPARE(*c.savedPassword, QStringLiteral("pw"));
}

// These functions work on plain values, so the tests run without an application object.
QTEST_APPLESS_MAIN(TestCliText)
#include "tst_cli_text.moc"
