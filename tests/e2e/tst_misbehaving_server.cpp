// Servers that misbehave, played by the scripted server on 127.0.0.1 against the real program
// path: every case must end in a clear word to the user or a correct file, never a crash, a hang
// without a word or a corrupted file. The stall limit is shortened to keep the cases quick.
#include "bytes.h"
#include "live_form.h"
#include "scripted_server.h"
#include "session/message_list_model.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

using namespace std::chrono_literals;
// Rows that expect "line stalled" each wait this limit out, so it sets much of the run time. The
// waitFor limits of 20 and 30 seconds lie far above it.
constexpr auto StallLimit = 1000ms;
// With the 30000-byte message this gives two blocks: bytes 0 to 19999, then a short one of 10000.
constexpr int BlockSize = 20000;

const QByteArray Greeting = "* OK fake IMAP ready\r\n";

QByteArray messageBytes() {
    QByteArray m = "Subject: test\r\nFrom: a@b\r\n\r\n";
    // The running number makes each line different, so a block that is lost, repeated or put in
    // the wrong place shows when the file is compared. The loop overshoots, and the cut below
    // brings the size to exactly 30000.
    for (int i = 0; m.size() < 30000; ++i)
        m += "line " + QByteArray::number(i) + " of the body of the test message\r\n";
    return m.left(30000);
}

// The answer of an honest server to one command line of the program.
QByteArray honest(const QByteArray& line) {
    // Each tagged reply must carry the tag of the command it answers. The tests of the wrong tag
    // show that the program goes on waiting otherwise.
    const QByteArray tag = ScriptedServer::tagOf(line);
    const QByteArray message = messageBytes();
    if (line.contains(" LOGIN "))
        return tag + " OK Logged in\r\n";
    if (line.contains(" SELECT "))
        return "* 1 EXISTS\r\n* 0 RECENT\r\n" + tag + " OK [READ-WRITE] Select completed.\r\n";
    if (line.contains("RFC822.SIZE"))
        return "* 1 FETCH (RFC822.SIZE " + QByteArray::number(message.size()) + ")\r\n" + tag +
               " OK Fetch completed.\r\n";
    if (line.contains("HEADER.FIELDS")) {
        const QByteArray header = "Subject: test\r\nFrom: a@b\r\n\r\n";
        return "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {" +
               QByteArray::number(header.size()) + "}\r\n" + header + ")\r\n" + tag +
               " OK Fetch completed.\r\n";
    }
    // Group 1 is the offset and group 2 the count, with or without .PEEK. A request ending in
    // <20000.20000> gets the 10000 bytes that are left, since mid() stops at the end of the
    // message. The literal's length is taken from the part itself, so the short last block is
    // announced correctly too.
    static const QRegularExpression block(R"(FETCH 1 BODY(?:\.PEEK)?\[\]<(\d+)\.(\d+)>)");
    const auto m = block.match(QString::fromLatin1(line));
    if (m.hasMatch()) {
        const QByteArray part = message.mid(m.captured(1).toInt(), m.captured(2).toInt());
        return "* 1 FETCH (BODY[]<" + m.captured(1).toLatin1() + "> {" +
               QByteArray::number(part.size()) + "}\r\n" + part + ")\r\n" + tag +
               " OK Fetch completed.\r\n";
    }
    if (line.contains("LOGOUT"))
        return "* BYE\r\n" + tag + " OK Logout completed.\r\n";
    // An unexpected command gets a tagged refusal instead of silence, so it does not look like a
    // stall.
    return tag + " BAD unknown\r\n";
}

// Greeting, login, select, sizes and headers as an honest server gives them.
ScriptedServer::Script honestUntilTheFirstBlock() {
    ScriptedServer::Script s{ScriptedServer::send(Greeting)};
    // Four command lines, one each for login, select, sizes and headers. If the program sends
    // another number of commands before its first block, this count must change with it, or the
    // misbehaviour the callers append meets the wrong command.
    for (int i = 0; i < 4; ++i)
        s << ScriptedServer::expectLine(honest);
    return s;
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows for a slot from the one with the same
// name and _data. Each test builds its own server and form, so no row depends on another.
class TestMisbehavingServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void listingCases_data();
    void listingCases();
    void blockCases_data();
    void blockCases();
    void stallInABlockIsTakenUpAgain();
};

void TestMisbehavingServer::listingCases_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("status");
    QTest::newRow("greeting never comes") << 0 << "line stalled";
    QTest::newRow("tagged line of another tag") << 1 << "line stalled";
    QTest::newRow("endless untagged lines") << 2 << "too much data";
}

void TestMisbehavingServer::listingCases() {
    QFETCH(int, kind);
    QFETCH(QString, status);
    ScriptedServer server;
    ScriptedServer::Script script;
    if (kind == 0) {
        script << ScriptedServer::silent();
    } else if (kind == 1) {
        script << ScriptedServer::send(Greeting)
               << ScriptedServer::expectLine(
                      [](const QByteArray&) { return QByteArray("bb999 OK Logged in\r\n"); })
               << ScriptedServer::silent();
    } else {
        // The login is answered, the next command is taken without a reply, and then untagged
        // lines pour in. As data keeps arriving, it is the limit on the amount that must end this
        // case, not the stall limit.
        script << ScriptedServer::send(Greeting) << ScriptedServer::expectLine(honest)
               << ScriptedServer::expectLine() << ScriptedServer::flood("* 1 RECENT\r\n");
    }
    server.setScript(script);
    LiveForm f(StallLimit);
    f.connectTo("127.0.0.1", server.port(), "u", "p");
    QVERIFY(waitFor([&] { return f.form->Label1->text().startsWith(status); }, 20000));
    // The status alone is not enough: the program must also have closed its connection.
    QVERIFY(waitFor([&] { return !server.hasClient(); }, 5000));
    QCOMPARE(f.form->dialogue().step(), Dialogue::Step::Idle);
    QVERIFY(f.form->Button1->isEnabled());
    // The reason stays on the status line; it is not replaced by "DISCONNECTED".
    QTest::qWait(300);
    QVERIFY(f.form->Label1->text().startsWith(status));
    // The reply kept in memory stays below 2 MiB (2097152 bytes), however long the flood lasts.
    QVERIFY(f.form->dialogue().reply().size() < (2u << 20));
}

void TestMisbehavingServer::blockCases_data() {
    QTest::addColumn<QByteArray>("reply"); // what the server sends for the first block
    QTest::addColumn<bool>("flood");
    QTest::addColumn<QString>("status");
    const QByteArray part = messageBytes().left(BlockSize);
    QTest::newRow("malformed FETCH line")
        << QByteArray("* 1 FETCH (BODY[]<0> {2x0}\r\n" + part + ")\r\nTAG OK done\r\n") << false
        << "download stopped";
    // The 20000 bytes and the closing lines all fall inside the announced 30000, so the tagged
    // line is swallowed as message data and the program waits for the rest until the stall limit.
    QTest::newRow("literal larger than what follows")
        << QByteArray("* 1 FETCH (BODY[]<0> {30000}\r\n" + part + ")\r\nTAG OK done\r\n") << false
        << "line stalled";
    // The literal ends after 100 bytes, and message text stands where the closing parenthesis
    // belongs.
    QTest::newRow("literal smaller than what follows")
        << QByteArray("* 1 FETCH (BODY[]<0> {100}\r\n" + part + ")\r\nTAG OK done\r\n") << false
        << "download stopped";
    QTest::newRow("hundreds of megabytes announced, never sent")
        << QByteArray("* 1 FETCH (BODY[]<0> {300000000}\r\n" + part.left(1000)) << false
        << "line stalled";
    // All 20000 bytes arrive here, yet the file must stay empty: a block counts only once its own
    // tagged line has come.
    QTest::newRow("status line of another tag")
        << QByteArray("* 1 FETCH (BODY[]<0> {20000}\r\n" + part + ")\r\nbb999 OK done\r\n") << false
        << "line stalled";
    QTest::newRow("endless untagged lines")
        << QByteArray("* 1 RECENT\r\n") << true << "too much data";
    QTest::newRow("silent in the middle of the block")
        << QByteArray("* 1 FETCH (BODY[]<0> {20000}\r\n" + part.left(7000)) << false
        << "line stalled";
}

void TestMisbehavingServer::blockCases() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, flood);
    QFETCH(QString, status);
    ScriptedServer server;
    ScriptedServer::Script script = honestUntilTheFirstBlock();
    if (flood) {
        script << ScriptedServer::expectLine() << ScriptedServer::flood(reply);
    } else {
        // TAG in the row's text becomes the tag of the actual request, which is known only when
        // the line arrives. Rows without TAG go out unchanged. The copy is needed because the
        // captured reply is const and replace() works in place.
        script << ScriptedServer::expectLine([reply](const QByteArray& line) {
            QByteArray r = reply;
            return r.replace("TAG", ScriptedServer::tagOf(line));
        }) << ScriptedServer::silent();
    }
    server.setScript(script);
    QTemporaryDir dir;
    const QString path = dir.filePath("m.msg");
    LiveForm f(StallLimit);
    f.connectTo("127.0.0.1", server.port(), "u", "p");
    QVERIFY(f.waitListed(20000));
    f.startDownload(1, path, BlockSize);
    QVERIFY(waitFor([&] { return f.form->Label1->text().startsWith(status); }, 30000));
    QVERIFY(!f.form->Timer1->isActive());
    QCOMPARE(f.prompts.count("information"), 0); // never "download completed"
    // Nothing but whole blocks: here none, as the first block never came whole.
    QCOMPARE(fileBytes(path), QByteArray());
    QVERIFY(f.form->Button5->isEnabled() || f.form->dialogue().step() == Dialogue::Step::Idle);
    // A stalled line speaks through the status line alone; every other stop also explains
    // itself in one warning.
    QCOMPARE(f.prompts.count("warning"), status == "line stalled" ? 0 : 1);
}

void TestMisbehavingServer::stallInABlockIsTakenUpAgain() {
    const QByteArray message = messageBytes();
    ScriptedServer server;
    ScriptedServer::Script bad = honestUntilTheFirstBlock();
    bad << ScriptedServer::expectLine(honest) // the first block, whole
        << ScriptedServer::expectLine([&](const QByteArray& line) {
               return honest(line).left(5000); // the second block breaks off
           })
        << ScriptedServer::silent();
    ScriptedServer::Script good{ScriptedServer::send(Greeting)};
    // The first connection plays the bad script, the second the good one, which only greets; the
    // automatic reply answers the commands after that.
    server.setScripts({bad, good});
    server.setAutoReply(honest);
    QTemporaryDir dir;
    const QString path = dir.filePath("m.msg");
    LiveForm f(StallLimit);
    f.connectTo("127.0.0.1", server.port(), "u", "p");
    QVERIFY(f.waitListed(20000));
    f.startDownload(1, path, BlockSize);
    QVERIFY(waitFor([&] { return f.form->Label1->text().startsWith("line stalled"); }, 30000));
    // The part of the second block that did arrive is not in the file, so the download can resume
    // at the block boundary, 20000.
    QCOMPARE(fileBytes(path), message.left(BlockSize));
    // Disconnect and connect again: the listing offers Resume, which brings the file to the
    // whole message.
    f.endTries();
    f.connectTo("127.0.0.1", server.port(), "u", "p");
    QVERIFY(f.waitListed(20000));
    // click() does nothing on a disabled button, so without this check a missing offer would only
    // show later as a download that never ends.
    QVERIFY(f.form->Button5->isEnabled());
    f.form->Button5->click();
    QVERIFY(f.waitDownloadEnded(30000));
    // The remaining 10000 bytes must follow the first 20000 exactly; starting over behind them
    // would give a longer file.
    QCOMPARE(fileBytes(path), message);
}

QTEST_MAIN(TestMisbehavingServer)
#include "tst_misbehaving_server.moc"
