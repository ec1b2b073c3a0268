// The engine without a window: a session opened and a mailbox listed on the scripted socket, read
// as the wire reads (the server's bytes in, exactly the client's lines out), and what the engine
// shows read from its Screen and its rows, never from a widget. This program links the engine
// and no Qt Widgets: it also guards the layering.
#include "engine_fixture.h"
#include "session/dialogue.h"
#include "session/message_list.h"
#include "session/message_list_model.h"
#include "session/screen.h"
#include "test_environment.h"

#include <QtTest>

namespace {

// Announces no COMPRESS, so the scripted login is followed directly by SELECT.
const std::string Greeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready.\r\n";

// Starts the engine in its constructor, so each test begins with a running engine that has no line
// yet. The helpers read the Screen, which is all a window would be told.
struct Wire : EngineFixture {
    Wire() { start(); }
    const Screen& screen() const { return engine->screen(); }
    bool enabled(Screen::Command command) const { return screen().isEnabled(command); }
};

// Goes through the model's index and the default display role, so a test compares the text a view
// would paint: the size 3456 comes back as the string "3456".
QString cell(Engine& engine, int row, int column) {
    return engine.rows().index(row, column).data().toString();
}

} // namespace

class TestEngineSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void startsOffline();
    void opensAndListsAsTheWireReads_data();
    void opensAndListsAsTheWireReads();
    void refusedLoginEndsTheSession();
    void selectingARowNamesItsMessage();
};

void TestEngineSession::startsOffline() {
    Wire w;
    QCOMPARE(w.screen().status(), QString("offline"));
    QCOMPARE(w.screen().title(), QString("idle"));
    QVERIFY(w.enabled(Screen::Command::Connect));
    QVERIFY(!w.enabled(Screen::Command::Disconnect));
    QVERIFY(!w.enabled(Screen::Command::Download));
    QVERIFY(!w.enabled(Screen::Command::Resume));
    QCOMPARE(w.screen().progress().maximum, 10);
    QVERIFY(w.socket.sent.empty());
}

// The two rows share one script up to the size reply; without short headers a further FETCH for
// the header fields must follow.
void TestEngineSession::opensAndListsAsTheWireReads_data() {
    QTest::addColumn<bool>("shortHeaders");
    QTest::newRow("with headers") << false;
    QTest::newRow("short headers") << true;
}

// Plays the server one reply at a time and checks after each what the client sent next.
// tags.next() must be called once for each command, in sending order, or the expected tags no
// longer match those on the wire.
void TestEngineSession::opensAndListsAsTheWireReads() {
    QFETCH(bool, shortHeaders);
    Wire w;
    // Read when the sizes have been listed, as the check box is.
    w.entries.short_ = shortHeaders;
    w.connect();
    QCOMPARE(w.screen().status(), QString("connected"));
    QVERIFY(!w.enabled(Screen::Command::Connect));
    QVERIFY(w.enabled(Screen::Command::Disconnect));
    // The security choice is locked while the line is up; the refused login below shows it
    // released again.
    QVERIFY(!w.enabled(Screen::Command::SecurityChoice));

    w.socket.arrive(Greeting);
    const std::string login = w.tags.next();
    QCOMPARE(w.sentNow(), QStringList{QString::fromStdString(login + " LOGIN \"bob\" \"secret\"")});
    w.socket.arrive(login + " OK Logged in\r\n");
    const std::string select = w.tags.next();
    QCOMPARE(w.sentNow(), QStringList{QString::fromStdString(select + " SELECT \"INBOX\"")});
    w.socket.arrive("* FLAGS (\\Seen)\r\n* 2 EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n" +
                    select + " OK [READ-WRITE] Select completed.\r\n");
    QCOMPARE(w.screen().title(), QString("messages: 2"));
    QCOMPARE(w.screen().status(), QString("messages: 2"));
    const std::string sizes = w.tags.next();
    // The range 1:2 comes from the "2 EXISTS" in the reply to SELECT.
    QCOMPARE(w.sentNow(),
             QStringList{QString::fromStdString(sizes + " FETCH 1:2 (UID RFC822.SIZE)")});
    w.socket.arrive("* 1 FETCH (UID 11 RFC822.SIZE 120)\r\n* 2 FETCH (UID 12 RFC822.SIZE "
                    "3456)\r\n" +
                    sizes + " OK done\r\n");
    if (!shortHeaders) {
        const std::string headers = w.tags.next();
        QCOMPARE(w.sentNow(),
                 QStringList{QString::fromStdString(
                     headers + " FETCH 1:2 BODY.PEEK[HEADER.FIELDS (SUBJECT FROM TO DATE)]")});
        const std::string two = "Subject: =?utf-8?B?0L/RgNC40LLQtdGC?=\r\n\r\n";
        // The literal's length must match its bytes exactly: "Subject: one" is 12 characters and
        // the two CRLFs add 4, hence {16}. The second length is computed, 41 for the encoded
        // subject. A wrong count would make the parser take the closing bracket for header text,
        // or the reverse.
        w.socket.arrive("* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {16}\r\n"
                        "Subject: one\r\n\r\n)\r\n* 2 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO "
                        "DATE)] {" +
                        std::to_string(two.size()) + "}\r\n" + two + ")\r\n" + headers +
                        " OK done\r\n");
        QCOMPARE(cell(*w.engine, 0, 2), QString(" one"));
        // The base64 encoded word must arrive in the list decoded from UTF-8. The space after the
        // header's colon stays in the cell.
        QCOMPARE(cell(*w.engine, 1, 2), QString(" привет"));
    }
    // With short headers this shows that the size reply ended the listing and no header FETCH went
    // out.
    QVERIFY(w.sentNow().isEmpty());
    QCOMPARE(w.engine->dialogue().step(), Dialogue::Step::Listed);
    QCOMPARE(w.engine->rows().count(), 2);
    // Rows count from 0 and messages from 1, so row 1 shows message 2.
    QCOMPARE(cell(*w.engine, 1, 0), QString("2"));
    QCOMPARE(cell(*w.engine, 1, 1), QString("3456"));
    QCOMPARE(w.engine->rows().row(1).uid, std::uint64_t(12));
    // The script delivers 4 or 5 reads, too few to wrap a bar of 10, so the zero means that the
    // end of the listing reset it.
    QCOMPARE(w.screen().progress().value, 0);
    QVERIFY(!w.engine->dialogue().isRunning());
    QVERIFY(w.prompts.log().isEmpty());
}

// A tagged NO to LOGIN closes the line from the client's side: one warning, the connect command
// back, and nothing more sent.
void TestEngineSession::refusedLoginEndsTheSession() {
    Wire w;
    w.connect();
    w.socket.arrive(Greeting);
    const std::string login = w.tags.next();
    // Takes the LOGIN line out of the record, so that the empty check at the end speaks only of
    // what followed the refusal.
    w.sentNow();
    w.socket.arrive(login + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    QCOMPARE(w.prompts.log(), QStringList{"warning: Login and/or password incorrect"});
    QVERIFY(!w.socket.isOpen());
    QCOMPARE(w.screen().status(), QString("DISCONNECTED"));
    QVERIFY(w.enabled(Screen::Command::Connect));
    QVERIFY(!w.enabled(Screen::Command::Disconnect));
    QVERIFY(w.enabled(Screen::Command::SecurityChoice));
    QVERIFY(w.sentNow().isEmpty());
}

void TestEngineSession::selectingARowNamesItsMessage() {
    Wire w;
    w.entries.short_ = true;
    w.connect();
    w.socket.arrive(Greeting);
    w.socket.arrive(w.tags.next() + " OK Logged in\r\n");
    const std::string select = w.tags.next();
    w.socket.arrive("* 3 EXISTS\r\n" + select + " OK done\r\n");
    const std::string sizes = w.tags.next();
    w.socket.arrive("* 1 FETCH (UID 5 RFC822.SIZE 10)\r\n* 2 FETCH (UID 6 RFC822.SIZE 20)\r\n"
                    "* 3 FETCH (UID 9 RFC822.SIZE 30)\r\n" +
                    sizes + " OK done\r\n");
    // The argument is a row counted from 0: row 2 is message 3, whose UID 9 and size 30 came with
    // the third FETCH line. UID and message number differ here on purpose of the check, so mixing
    // them up would fail.
    w.engine->listClicked(2);
    QCOMPARE(w.screen().messageNumber(), QString("3"));
    QVERIFY(w.engine->messageList().selected());
    QCOMPARE(w.engine->messageList().selected()->uid, std::uint64_t(9));
    QCOMPARE(w.engine->messageList().selected()->size, std::int64_t(30));
    QVERIFY(w.enabled(Screen::Command::Download));
    // No row means no selection, which the screen shows as message number "0".
    w.engine->listClicked(std::nullopt);
    QCOMPARE(w.screen().messageNumber(), QString("0"));
    QVERIFY(!w.engine->messageList().selected());
}

// Runs on a QCoreApplication, without a GUI application object, so code that needed a widget could
// not work here.
QTEST_GUILESS_MAIN(TestEngineSession)
#include "tst_engine_session.moc"
