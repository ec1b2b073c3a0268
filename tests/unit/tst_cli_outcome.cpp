// What the engine's words mean for talviren-imap-get's exit status: each box the window would
// show, and the code the tool ends with (none for a note that lets the run go on).
#include "cli/exit_codes.h"
#include "cli/outcome.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using cli::BoxKind;

// The table in code_data() fixes which exit code each message leads to, and
// wordsAreTheEnginesOwn() checks that the fragments used for recognising messages still occur in
// the engine. The first guards the mapping, the second the wording it rests on.
class TestCliOutcome : public QObject {
    Q_OBJECT
private slots:
    void code_data();
    void code();
    void oneLine();
    void wordsAreTheEnginesOwn();
};

void TestCliOutcome::code_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code"); // -1: the run goes on
    // Shortens the rows for warnings. Rows of the other two kinds are written out below, since
    // they have to name their kind.
    auto w = [](const char* name, const char* text, int code) {
        QTest::newRow(name) << int(BoxKind::Warning) << QString::fromUtf8(text) << code;
    };
    w("login", "Login and/or password incorrect", cli::LoginRefused);
    // A refused mailbox ends with the same code as a refused password, and so do refused headers
    // and a missing STARTTLS. A handshake that fails has a different one.
    w("mailbox INBOX", "The server refused the mailbox INBOX. The connection is closed.",
      cli::LoginRefused);
    w("headers", "The server refused the message headers: NO go away", cli::LoginRefused);
    w("no STARTTLS",
      "The server does not offer STARTTLS, so the connection can't be encrypted as chosen.",
      cli::LoginRefused);
    w("handshake", "The encrypted connection could not be set up: handshake failed",
      cli::CertRefused);
    w("gone",
      "Message 3 is no longer in the mailbox: it was deleted or moved since its "
      "download began. Nothing was added to the file.",
      cli::MessageGone);
    w("size changed",
      "Message 3 is no longer the message whose download was interrupted (its "
      "size has changed).",
      cli::MessageGone);
    w("uidvalidity", "The mailbox was rebuilt on the server since the download of message 2 began",
      cli::MessageGone);
    w("tail", "The file /t/m does not end with the bytes of message 1 that should stand there",
      cli::NotThisFile);
    // 900 bytes on disk against 800 in the message can't be a partial download of it, so the code
    // is the one for a wrong file and not the one for a file error.
    w("longer",
      "The file /t/m holds 900 bytes, more than the 800 of message 1: it is not a "
      "download of this message. The file is left as it is.",
      cli::NotThisFile);
    w("tries",
      "The connection was lost 10 times in a row without a new block, so the program "
      "stopped trying.",
      cli::LineGivenUp);
    w("open", "Cannot open file \"/x/y\": No such file or directory", cli::LocalFileError);
    w("write", "The block could not be written to the file:\rCannot write file",
      cli::LocalFileError);
    w("moved", "The file /t/m was moved or changed by another program while the download ran.",
      cli::LocalFileError);
    w("host", "Host Name or IP Address is not entered", cli::Usage);
    w("code page",
      "The user name and the password can hold only characters of the Windows-1251 "
      "code page",
      cli::Usage);
    // A warning does not have to end the run: this note and the next expect no code, which the
    // table writes as -1.
    w("store note", "The unfinished download can't be written down for the next start: disk full",
      -1);
    w("trust store note",
      "The file of trusted certificates and known servers can't be read, so "
      "nothing in it is used: denied",
      -1);
    QTest::newRow("done") << int(BoxKind::Information) << "download completed" << int(cli::Done);
    // The short count, 10 bytes of 12, still ends as done: the text added after "download
    // completed" must not change the code.
    QTest::newRow("short message") << int(BoxKind::Information)
                                   << "download completed\rThe server sent 10 bytes, fewer than "
                                      "the 12 it listed for message 1."
                                   << int(cli::Done);
    QTest::newRow("forgotten record")
        << int(BoxKind::Information)
        << "The unfinished download of message 2 into /t/m is forgotten: the file is gone." << -1;
    // The kind of box does not settle the code. This is an information box like the three above
    // it, yet it ends the run with the code of a missing message.
    QTest::newRow("not selected") << int(BoxKind::Information) << "Message is not selected"
                                  << int(cli::MessageGone);
    QTest::newRow("integer") << int(BoxKind::Error) << "'1k' is not a valid integer value"
                             << int(cli::Usage);
    // The error boxes show the same thing: a number that can't be read, a lost connection and a
    // file error share one kind and get three codes by their text.
    QTest::newRow("socket") << int(BoxKind::Error) << "Connection refused" << int(cli::LineGivenUp);
    QTest::newRow("file error box")
        << int(BoxKind::Error) << "Cannot close file \"/t/m\": EIO" << int(cli::LocalFileError);
}

void TestCliOutcome::code() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(int, code);
    // An empty result becomes -1, which works as a marker as long as no real exit code has that
    // value.
    QCOMPARE(cli::exitCodeOf(BoxKind(kind), text).value_or(-1), code);
}

void TestCliOutcome::oneLine() {
    // A CR, a CR LF pair and a line feed followed by a space each become one space. This differs
    // from cli::oneField, which turns CR LF into two.
    QCOMPARE(cli::oneLine(QStringLiteral("a\rb\r\nc\n d")), QStringLiteral("a b c d"));
}

// The codes are found by the engine's words: a text changed in the engine and not here would end
// the tool with the wrong code. Each word must still stand in the engine's sources, string
// literals that run on over several lines read as one.
void TestCliOutcome::wordsAreTheEnginesOwn() {
    // The test reads source files at run time, so the environment has to say where they are.
    // Without the variable it fails instead of passing with nothing checked.
    const QString sources = qEnvironmentVariable("TALVIREN_SOURCE_DIR");
    QVERIFY2(!sources.isEmpty(), "TALVIREN_SOURCE_DIR is not set");
    // Matches the seam between two adjacent string literals: the closing quote, white space,
    // possibly a bracket with a plus sign and a new QStringLiteral, then the opening quote.
    // Removing it turns "its " and "size" on two lines into its size, so a fragment that crosses
    // the line break is found.
    static const QRegularExpression joint(
        QStringLiteral(R"re("\s*(\)\s*\+\s*)?(QStringLiteral\()?")re"));
    QString engine;
    int files = 0;
    QDirIterator it(sources + QStringLiteral("/src"),
                    {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The tool's own directory is left out, so that a fragment standing only there does not
        // count as said by the engine.
        if (path.contains(QStringLiteral("/src/cli/")))
            continue;
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        // The line feed keeps the end of one file from joining the start of the next into a match
        // that neither contains.
        engine += QString::fromUtf8(file.readAll()).replace(joint, QString()) + QLatin1Char('\n');
        ++files;
    }
    // A wrong directory would give few files or none. This reports that directly, before the loop
    // below blames the first fragment it can't find.
    QVERIFY2(files > 50, qPrintable(QStringLiteral("%1 source files found").arg(files)));
    const QStringList words = cli::outcomeWords();
    // With an empty list the loop below would pass without checking anything.
    QVERIFY(words.size() > 30);
    for (const QString& word : words)
        QVERIFY2(engine.contains(word), qPrintable(QStringLiteral("no longer said: ") + word));
}

QTEST_APPLESS_MAIN(TestCliOutcome)
#include "tst_cli_outcome.moc"
