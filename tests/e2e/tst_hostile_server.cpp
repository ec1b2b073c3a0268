// A server that means harm, played by the scripted server on 127.0.0.1 against the real program
// path: a message count it declares costs no memory, a reply that never ends is cut off at a fixed
// bound whatever that count says, a list longer than the mailbox or the list's bound is refused,
// and its words reach the user's boxes as plain text.
#include "app/password_protection.h"
#include "app/security_choice.h"
#include "app/settings_file.h"
#include "io/file_layer.h"
#include "live_form.h"
#include "scripted_server.h"
#include "session/connection.h"
#include "session/dialogue.h"
#include "session/message_list_model.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray Greeting = "* OK fake IMAP ready\r\n";
const QByteArray HugeCount = "2147483647";

ScriptedServer::Step answer(const QByteArray& text) {
    return ScriptedServer::expectLine(
        [text](const QByteArray& line) { return ScriptedServer::tagOf(line) + " " + text; });
}

// Greeting, login and a SELECT reply that declares `count` messages.
ScriptedServer::Script selectDeclaring(const QByteArray& count) {
    return {ScriptedServer::send(Greeting), answer("OK Logged in\r\n"),
            ScriptedServer::expectLine([count](const QByteArray& line) {
                return "* " + count + " EXISTS\r\n* 0 RECENT\r\n" + ScriptedServer::tagOf(line) +
                       " OK [READ-WRITE] Select completed.\r\n";
            })};
}

QByteArray headerFetch(int n, const QByteArray& block) {
    return "* " + QByteArray::number(n) + " FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {" +
           QByteArray::number(block.size()) + "}\r\n" + block + ")\r\n";
}

// The size lines of messages 1..n, each with its UID, as a server answers the size request.
QByteArray sizeLines(int n) {
    QByteArray out;
    for (int i = 1; i <= n; ++i)
        out += "* " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(i) +
               " RFC822.SIZE " + QByteArray::number(100 + i) + ")\r\n";
    return out;
}

QByteArray headerLines(int n) {
    QByteArray out;
    for (int i = 1; i <= n; ++i)
        out += headerFetch(i, "Subject: message " + QByteArray::number(i) + "\r\n\r\n");
    return out;
}

// The bound on rows the window gets in the tests of a list beyond it: the real one would make
// those tests send millions of lines.
constexpr int TestRowBound = 1000;

// The bound on a reply of the dialogue in the test of a reply that never ends.
constexpr std::size_t TestMaxReplyBytes = std::size_t(1) << 20;

} // namespace

class TestHostileServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void declaredCountCostsNothing();
    void endlessReplyIsCutWhateverTheDeclaredCount();
    void listBeyondItsBoundsIsRefused_data();
    void listBeyondItsBoundsIsRefused();
    void serverWordsAreShownAsPlainText();
};

// "* 2147483647 EXISTS", then a size for that number and one for message 1: the list holds the
// one row that arrived, and nothing was set aside for the others.
void TestHostileServer::declaredCountCostsNothing() {
    ScriptedServer server;
    ScriptedServer::Script script = selectDeclaring(HugeCount);
    script << ScriptedServer::expectLine([](const QByteArray& line) {
        return "* " + HugeCount + " FETCH (RFC822.SIZE 10)\r\n* 1 FETCH (RFC822.SIZE 20)\r\n" +
               ScriptedServer::tagOf(line) + " OK Fetch completed.\r\n";
    }) << ScriptedServer::expectLine([](const QByteArray& line) {
        return headerFetch(1, "Subject: the one that came\r\n\r\n") + ScriptedServer::tagOf(line) +
               " OK Fetch completed.\r\n";
    }) << ScriptedServer::silent();
    server.setScript(script);

    LiveForm f;
    f.connectTo("127.0.0.1", server.port(), "u", "p");
    QVERIFY(f.waitListed(30000));
    QCOMPARE(f.form->windowTitle(), QStringLiteral("messages: ") + QString::fromLatin1(HugeCount));
    QVERIFY(server.receivedLines().contains("bb4 FETCH 1:" + HugeCount + " (UID RFC822.SIZE)"));
    QCOMPARE(f.form->mailList->count(), 1);
    QCOMPARE(f.form->mailList->row(0).size, std::int64_t(20));
    QCOMPARE(f.form->mailList->index(0, 2).data().toString(), QStringLiteral(" the one that came"));
    QCOMPARE(f.prompts.count("error"), 0);
}

// The count would allow a reply of hundreds of gigabytes; the fixed bound ends it much sooner,
// with the same words as every reply beyond its bounds. The bound is the test's own (1 MiB, not
// the program's 256 MiB), so the flood ends within seconds.
void TestHostileServer::endlessReplyIsCutWhateverTheDeclaredCount() {
    ScriptedServer server;
    ScriptedServer::Script script = selectDeclaring(HugeCount);
    script << ScriptedServer::expectLine()
           << ScriptedServer::flood(QByteArray("* 1 RECENT\r\n").repeated(4096));
    server.setScript(script);

    LiveForm f(std::chrono::milliseconds(60000),
               [](FormPorts& ports) { ports.maxReplyBytes = TestMaxReplyBytes; });
    f.connectTo("127.0.0.1", server.port(), "u", "p");
    QVERIFY(waitFor([&] { return f.form->Label1->text() == "too much data"; }, 60000));
    QCOMPARE(f.prompts.log(),
             QStringList{"warning: The server sent far more than an answer to the last command can "
                         "hold. The connection is closed."});
    QCOMPARE(f.form->dialogue().step(), Dialogue::Step::Idle);
    QVERIFY(f.form->dialogue().reply().empty());
    QVERIFY(waitFor([&] { return !server.hasClient(); }, 5000));
    QCOMPARE(f.form->mailList->count(), 0);
}

void TestHostileServer::listBeyondItsBoundsIsRefused_data() {
    QTest::addColumn<QByteArray>("count"); // what EXISTS declares
    QTest::addColumn<int>("sizes");        // size lines for 1..sizes
    QTest::addColumn<int>("headers");      // header blocks for 1..headers
    QTest::addColumn<int>("rows");         // the rows listed; -1: the list is refused
    QTest::addColumn<QString>("warning");  // the one box, when refused

    const QString beyondBound = "The mailbox holds more than " + QString::number(TestRowBound) +
                                " messages, more than the list can show. The connection is closed.";
    const QString beyondCount = QStringLiteral(
        "The server listed more messages than the mailbox holds. The connection is closed.");
    QTest::newRow("a declared count of 2^31 - 1 and far more sizes than the bound")
        << HugeCount << 5 * TestRowBound << 0 << -1 << beyondBound;
    QTest::newRow("one size more than the bound")
        << HugeCount << TestRowBound + 1 << 0 << -1 << beyondBound;
    QTest::newRow("sizes up to the bound are listed")
        << HugeCount << TestRowBound << TestRowBound << TestRowBound << QString();
    QTest::newRow("sizes beyond the count") << QByteArray("3") << 5 << 0 << -1 << beyondCount;
    QTest::newRow("headers beyond the count") << QByteArray("3") << 3 << 4 << -1 << beyondCount;
}

// The list never holds more rows than the mailbox has messages or than the bound allows: a reply
// that would make more is refused whole, the line is closed as for any reply the program can't
// read, and one box says why.
void TestHostileServer::listBeyondItsBoundsIsRefused() {
    QFETCH(QByteArray, count);
    QFETCH(int, sizes);
    QFETCH(int, headers);
    QFETCH(int, rows);
    QFETCH(QString, warning);
    ScriptedServer server;
    ScriptedServer::Script script = selectDeclaring(count);
    script << ScriptedServer::expectLine([sizes](const QByteArray& line) {
        return sizeLines(sizes) + ScriptedServer::tagOf(line) + " OK Fetch completed.\r\n";
    }) << ScriptedServer::expectLine([headers](const QByteArray& line) {
        return headerLines(headers) + ScriptedServer::tagOf(line) + " OK Fetch completed.\r\n";
    }) << ScriptedServer::silent();
    server.setScript(script);

    LiveForm f(std::chrono::milliseconds(60000),
               [](FormPorts& ports) { ports.listRowBound = TestRowBound; });
    f.connectTo("127.0.0.1", server.port(), "u", "p");
    if (rows >= 0) {
        QVERIFY(f.waitListed(30000));
        QCOMPARE(f.form->mailList->count(), rows);
        QCOMPARE(f.form->mailList->index(rows - 1, 2).data().toString(),
                 " message " + QString::number(rows));
        QVERIFY(f.prompts.log().isEmpty());
        QVERIFY(server.hasClient());
        return;
    }
    QVERIFY(waitFor(
        [&] {
            return f.form->Label1->text() == Dialogue::ListRefusedText ||
                   f.form->dialogue().step() == Dialogue::Step::Listed;
        },
        30000));
    QCOMPARE(f.form->mailList->count(), 0);
    QCOMPARE(f.form->Label1->text(), Dialogue::ListRefusedText);
    QCOMPARE(f.prompts.log(), QStringList{"warning: " + warning});
    QCOMPARE(f.form->dialogue().step(), Dialogue::Step::Idle);
    QVERIFY(waitFor([&] { return !server.hasClient(); }, 5000));
    // Nothing more was asked of a server whose size list was refused.
    if (headers == 0)
        QVERIFY(!server.receivedLines().contains("bb5 FETCH 1:" + count +
                                                 " BODY.PEEK[HEADER.FIELDS (SUBJECT FROM TO "
                                                 "DATE)]"));
    // The box came once, and nothing later added another.
    QTest::qWait(200);
    QCOMPARE(f.prompts.log().size(), 1);
}

// The refusal's text is the server's own; in a box that took it for rich text it could show a
// link of the server's choosing. The window here has the program's own Qt boxes.
void TestHostileServer::serverWordsAreShownAsPlainText() {
    const QByteArray words = "<a href=\"http://evil.example/\">Log in again here</a> <b>now</b>";
    ScriptedServer server;
    ScriptedServer::Script script = selectDeclaring("1");
    script << answer("NO " + words + "\r\n") << ScriptedServer::silent();
    server.setScript(script);

    QTemporaryDir settingsRoot;
    SettingsFile settings({settingsRoot.filePath("work"), settingsRoot.filePath("program"),
                           settingsRoot.filePath("config")},
                          PasswordProtector::forThisUser(), FileLayer::system());
    FormPorts ports;
    ports.settings = &settings; // the socket and the boxes are the program's own
    TForm1 form(ports);
    // The scripted server speaks plain IMAP without capabilities.
    setSecurityChoice(*form.ComboBox1, imap::SecurityMode::None);
    form.show();

    QString shownText;
    Qt::TextFormat shownFormat = Qt::AutoText;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        shownFormat = label ? label->textFormat() : box->textFormat();
        shownText = label ? label->text() : box->text();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(10);

    form.Edit2->setText("127.0.0.1");
    form.Edit3->setText(QString::number(server.port()));
    form.logEdit4->setText("u");
    form.passEdit5->setText("p");
    form.Button1->click();
    QVERIFY(waitFor([&] { return !shownText.isEmpty(); }, 30000));
    QCOMPARE(shownText, "The server refused the list of messages: " + QString::fromLatin1(words));
    QCOMPARE(shownFormat, Qt::PlainText);
}

QTEST_MAIN(TestHostileServer)
#include "tst_hostile_server.moc"
