// The command line of talviren-imap-get: what each set of arguments asks for, and the usage
// errors, which never reach a server.
#include "cli/exit_codes.h"
#include "cli/options.h"

#include <QtTest>

using cli::Options;

// Each slot ending in _data fills a table, and Qt Test runs the slot of the same name without that
// ending once for each row. A new case is therefore usually just a new row. The first pair covers
// command lines that parse, the second those that are refused, the third the reading of
// certificate fingerprints. The last slot has no table and holds the help text against the exit
// codes.
class TestCliOptions : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void fingerprint_data();
    void fingerprint();
    void helpListsEveryExitCode();
};

void TestCliOptions::accepted_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("summary");
    // The action goes into the table as an int, because the column was declared as int and QFETCH
    // must name the same type. The summary is read as UTF-8, so that the Cyrillic mailbox name
    // compares equal to the parsed one.
    auto row = [](const char* name, QStringList args, Options::Action action, const char* summary) {
        QTest::newRow(name) << args << int(action) << QString::fromUtf8(summary);
    };
    row("help", {"--help"}, Options::Action::Help, "");
    // The same --get without -o is refused in refused_data(), so a request for help has to be
    // honoured before the rest of the line is checked for completeness.
    row("help wins over the rest", {"--get", "1", "-h"}, Options::Action::Help, "");
    row("list", {"--list"}, Options::Action::List, "tsv=0");
    row("list tsv quiet", {"--list", "--tsv", "-q"}, Options::Action::List, "tsv=1 quiet");
    row("get", {"--get", "12", "-o", "m.eml"}, Options::Action::Get, "n=12 o=m.eml");
    // 4294967295 is 2^32 - 1, the largest UID accepted; refused_data() holds the next number up.
    // Both options use the form with an equals sign here, while most rows put the value in an
    // argument of its own.
    row("uid with =", {"--uid=4294967295", "--output=m.eml"}, Options::Action::Get,
        "uid=4294967295 o=m.eml");
    row("connection",
        {"--list", "--host", "mail.example.org", "--port", "993", "--user", "bob", "--mailbox",
         "Архив", "--security", "tls"},
        Options::Action::List, "tsv=0 host=mail.example.org port=993 user=bob mailbox=Архив tls");
    row("tries and block", {"--get", "1", "-o", "f", "--tries", "3", "--block", "50000"},
        Options::Action::Get, "n=1 o=f tries=3 block=50000");
    row("no retry", {"--get", "1", "-o", "f", "--no-retry"}, Options::Action::Get,
        "n=1 o=f noretry");
}

namespace {

// Writes the parsed options as one line, in a fixed order that does not depend on the order of the
// arguments. An optional field shows up when it is set, so a row also fails if the parser sets one
// of these fields unasked. For example, --get 12 -o m.eml gives "n=12 o=m.eml".
QString summary(const Options& o) {
    QStringList s;
    // Help returns before the other fields are looked at, so the row that mixes --get 1 with -h
    // passes whatever the parser kept of the number.
    if (o.action == Options::Action::Help)
        return {};
    // A list always shows its flag, as 0 or 1, so a plain list has a summary that differs from the
    // empty one of help.
    if (o.action == Options::Action::List)
        s << QStringLiteral("tsv=%1").arg(int(o.tsv));
    if (o.number)
        s << QStringLiteral("n=%1").arg(*o.number);
    if (o.uid)
        s << QStringLiteral("uid=%1").arg(*o.uid);
    if (!o.output.isEmpty())
        s << QStringLiteral("o=") + o.output;
    if (o.quiet)
        s << QStringLiteral("quiet");
    if (o.host)
        s << QStringLiteral("host=") + *o.host;
    if (o.port)
        s << QStringLiteral("port=") + *o.port;
    if (o.user)
        s << QStringLiteral("user=") + *o.user;
    if (o.mailbox)
        s << QStringLiteral("mailbox=") + *o.mailbox;
    if (o.security)
        s << *o.security;
    if (o.tries)
        s << QStringLiteral("tries=%1").arg(*o.tries);
    if (o.blockSize)
        s << QStringLiteral("block=") + *o.blockSize;
    if (o.noRetry)
        s << QStringLiteral("noretry");
    return s.join(QLatin1Char(' '));
}

} // namespace

void TestCliOptions::accepted() {
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, summary);
    const cli::ParseResult r = cli::parseArguments(arguments);
    // A failed check leaves the slot, so the dereferences below are reached only when there are
    // options. The parser's own error is printed as the reason.
    QVERIFY2(r.options, qPrintable(r.error));
    QCOMPARE(int(r.options->action), action);
    // The local variable made by QFETCH hides the function of the same name; the leading colons
    // reach the function.
    QCOMPARE(::summary(*r.options), summary);
}

// The error column holds a fragment of the message, so the rest of the wording may change freely.
// Where a row tests a bad value, the rest of its line is complete: "get zero" still passes -o f,
// so that a missing file can't be the reason for the refusal.
void TestCliOptions::refused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing") << QStringList{} << "nothing to do";
    QTest::newRow("unknown") << QStringList{"--list", "--bogus"} << "unknown option --bogus";
    // With nothing but an unknown option, the complaint must be about that option and not the
    // "nothing to do" of an empty line.
    QTest::newRow("unknown last") << QStringList{"--frobnicate"} << "unknown option";
    // The option gets a message of its own instead of "unknown option", since arguments can show
    // up in process lists and shell history.
    QTest::newRow("password never an argument")
        << QStringList{"--list", "--password", "x"} << "never taken as an argument";
    QTest::newRow("get without file") << QStringList{"--get", "1"} << "need -o FILE";
    QTest::newRow("get zero") << QStringList{"--get", "0", "-o", "f"} << "from 1";
    QTest::newRow("get letters") << QStringList{"--get", "x", "-o", "f"} << "from 1";
    // 4294967296 is 2^32, which would wrap to 0 if it were cut to 32 bits. The expected fragment
    // is the upper limit that the message names.
    QTest::newRow("uid beyond 32 bits")
        << QStringList{"--uid", "4294967296", "-o", "f"} << "4294967295";
    QTest::newRow("get and uid") << QStringList{"--get", "1", "--uid", "2", "-o", "f"}
                                 << "together";
    QTest::newRow("list and get") << QStringList{"--list", "--get", "1", "-o", "f"} << "together";
    QTest::newRow("tsv alone") << QStringList{"--tsv", "--get", "1", "-o", "f"} << "--tsv";
    QTest::newRow("file for a list") << QStringList{"--list", "-o", "f"} << "-o goes with";
    QTest::newRow("value missing") << QStringList{"--list", "--host"} << "needs a value";
    QTest::newRow("port zero") << QStringList{"--list", "--port", "0"} << "1 to 65535";
    QTest::newRow("port too big") << QStringList{"--list", "--port", "65536"} << "1 to 65535";
    QTest::newRow("security") << QStringList{"--list", "--security", "ssl"} << "auto, tls";
    QTest::newRow("tries beyond the window's limit")
        << QStringList{"--get", "1", "-o", "f", "--tries", "11"} << "1 to 10";
    QTest::newRow("tries and no retry")
        << QStringList{"--get", "1", "-o", "f", "--tries", "2", "--no-retry"} << "together";
    QTest::newRow("flag with a value") << QStringList{"--list=yes"} << "takes no value";
    // The block size is kept as text in the options, yet the parser already refuses letters in it.
    QTest::newRow("block letters")
        << QStringList{"--get", "1", "-o", "f", "--block", "1k"} << "number of bytes";
    // AB:CD is well formed but gives 2 bytes, where a SHA-256 digest has 32.
    QTest::newRow("trust short") << QStringList{"--list", "--trust", "AB:CD"} << "SHA-256";
}

// A refusal needs both halves: no options at all, and an error that holds the row's fragment.
void TestCliOptions::refused() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const cli::ParseResult r = cli::parseArguments(arguments);
    QVERIFY(!r.options);
    QVERIFY2(r.error.contains(error), qPrintable(r.error));
}

// Both spellings of the same 64 hex digits must give the same 32 bytes. An empty array in the
// bytes column means that the text is refused.
void TestCliOptions::fingerprint_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray digest =
        QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    QTest::newRow("plain") << "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
                           << digest;
    QTest::newRow("colons, upper case")
        << "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:"
           "CC:DD:EE:FF"
        << digest;
    // This text has 63 digits. QByteArray::fromHex would still make 32 bytes of them, so the size
    // of the decoded result alone can't show that a digit is missing.
    QTest::newRow("one short") << "00112233445566778899aabbccddeeff00112233445566778899aabbccddeef"
                               << QByteArray();
    // The length is right at 64 characters, so it is the letter g that must cause the refusal;
    // QByteArray::fromHex skips such characters without an error.
    QTest::newRow("not hex") << "g0112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
                             << QByteArray();
}

void TestCliOptions::fingerprint() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> parsed = cli::parseFingerprint(text);
    QCOMPARE(parsed.value_or(QByteArray()), bytes);
}

// Builds the expected help line from each row of the exit code table: two spaces, the code, two
// spaces, the words. A code added to the table but missing from the help fails here, with its
// words as the message.
void TestCliOptions::helpListsEveryExitCode() {
    const QString help = cli::helpText();
    for (const cli::ExitCodeWords& row : cli::ExitCodeTable)
        QVERIFY2(help.contains(QStringLiteral("  %1  %2\n").arg(row.code).arg(row.words)),
                 row.words);
    QVERIFY(!help.contains(QLatin1String("--password")));
}

// No application object is created, as the functions tested here take their arguments directly.
// The moc file is included below because the class with Q_OBJECT is defined in this source file.
QTEST_APPLESS_MAIN(TestCliOptions)
#include "tst_cli_options.moc"
