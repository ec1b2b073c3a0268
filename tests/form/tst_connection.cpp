// The connect and disconnect actions, the socket's events and the command channel, on the real
// window with a scripted socket: what reaches the socket settings, the status line, the buttons
// and the wire.
#include "app/progress_bar.h"
#include "bytes.h"
#include "download/block_loop.h"
#include "form_fixture.h"
#include "session/connection.h"
#include "session/dialogue.h"
#include "session/display_text.h"
#include "session/message_list_model.h"
#include "session/screen.h"
#include "test_environment.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <stdexcept>

namespace {

// Connects, logs in and selects a mailbox of `messages` messages as the server says; the
// dialogue has then asked for the sizes.
void selectMailboxOf(FormFixture& f, std::int64_t messages) {
    // Needs a fixture that has sent no command yet: the tags are written out as bb2 for LOGIN and
    // bb3 for SELECT, and tags are not restarted by a new connection. The size request that
    // follows is therefore bb4.
    f.form->Edit2->setText("127.0.0.1");
    f.form->logEdit4->setText("bob");
    f.form->passEdit5->setText("secret");
    f.connectAndAccept();
    f.socket.arrive("* OK [CAPABILITY IMAP4rev1] ready.\r\n");
    f.socket.arrive("bb2 OK Logged in\r\n");
    f.socket.arrive("* " + std::to_string(messages) + " EXISTS\r\nbb3 OK Select completed\r\n");
    // The count is held in 32 bits, so `messages` may go up to 2147483647. A failed QCOMPARE
    // returns from this helper only; the calling test runs on with the failure recorded.
    QCOMPARE(f.form->dialogue().mailbox().messageCount, std::int32_t(messages));
    QCOMPARE(f.form->dialogue().step(), Dialogue::Step::SizesRequested);
}

} // namespace

// Each test builds its own FormFixture, so tags, prompts and the socket's record start afresh and
// the tests don't depend on their order.
class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }

    void failedAttemptNamesItsCause_data();
    void failedAttemptNamesItsCause();
    void attemptNothingAnswersSaysSo();

    void hostIsAddressOrName_data();
    void hostIsAddressOrName();
    void portDefaults_data();
    void portDefaults();
    void portBeyondInt32IsAConversionError();
    void lineBreakInPasswordIsRefused_data();
    void lineBreakInPasswordIsRefused();
    void entriesBeyondWindows1251AreRefused_data();
    void entriesBeyondWindows1251AreRefused();
    void progressStepsOfAnAttempt();
    void openFailingAtOnce();
    void tagsRunOnAcrossConnections();
    void readIsRoutedByTag_data();
    void readIsRoutedByTag();
    void commandWaitsForAnotherExchangesReplies();
    void tenReadsWrapTheBar();
    void replyBeyondItsBoundsIsDropped_data();
    void replyBeyondItsBoundsIsDropped();
    void listReplyCapFollowsTheRows_data();
    void listReplyCapFollowsTheRows();
    void closingHandlers_data();
    void closingHandlers();
    void formclose_data();
    void formclose();
};

// The columns `address` and `hostName` are what the socket must be given. Each row fills one and
// leaves the other empty, because a literal address goes to the socket as it is and a name has to
// be looked up.
void TestConnection::hostIsAddressOrName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("warned");
    QTest::newRow("address") << "192.168.1.20"
                             << "192.168.1.20"
                             << ""
                             << "192.168.1.20" << false;
    QTest::newRow("name") << "mailhost"
                          << ""
                          << "mailhost"
                          << "mailhost" << false;
    // A digit at the end must not be enough to take the text for an address.
    QTest::newRow("name ending in a digit") << "server7"
                                            << ""
                                            << "server7"
                                            << "server7" << false;
    // An empty entry becomes the loopback address, which is also written back into the edit so
    // that the user sees where the attempt goes.
    QTest::newRow("empty") << ""
                           << "127.0.0.1"
                           << ""
                           << "127.0.0.1" << true;
    QTest::newRow("dotted name") << "mail.example.org"
                                 << ""
                                 << "mail.example.org"
                                 << "mail.example.org" << false;
}

void TestConnection::hostIsAddressOrName() {
    QFETCH(QString, typed);
    QFETCH(QString, address);
    QFETCH(QString, hostName);
    QFETCH(QString, edit);
    QFETCH(bool, warned);
    FormFixture f;
    f.form->Edit2->setText(typed);
    f.form->Button1->click();
    // Both settings are compared, the empty one too: a name left in `host` beside an address would
    // make the target ambiguous.
    QCOMPARE(f.socket.address, address);
    QCOMPARE(f.socket.host, hostName);
    QCOMPARE(f.form->Edit2->text(), edit);
    QCOMPARE(f.prompts.log().contains("warning: Host Name or IP Address is not entered"), warned);
    // The attempt starts in each case, even after the warning about an empty host.
    QCOMPARE(f.socket.opens, 1);
}

// Text that is no plain number falls back to 143, the standard IMAP port. `shown` is what the edit
// must hold after the click, `port` what the socket was given.
void TestConnection::portDefaults_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("port");
    QTest::newRow("empty") << ""
                           << "143" << 143;
    QTest::newRow("letters") << "14a"
                             << "143" << 143;
    // A number that can be read is left as typed, so the edit keeps "0143" while the socket gets
    // 143.
    QTest::newRow("leading zero") << "0143"
                                  << "0143" << 143;
    QTest::newRow("space") << "1 43"
                           << "143" << 143;
    QTest::newRow("sign") << "-1"
                          << "143" << 143;
    QTest::newRow("plain") << "10143"
                           << "10143" << 10143;
    QTest::newRow("highest") << "65535"
                             << "65535" << 65535;
}

void TestConnection::portDefaults() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, port);
    FormFixture f;
    f.form->Edit2->setText("127.0.0.1");
    f.form->Edit3->setText(typed);
    f.form->Button1->click();
    QCOMPARE(f.form->Edit3->text(), shown);
    QCOMPARE(f.socket.port, port);
    QCOMPARE(f.socket.opens, 1);
    // Falling back to the default port is silent; the corrected edit is the only sign of it.
    QVERIFY(f.prompts.shown.isEmpty());
}

// Covers two kinds of port that can't be used. 99999999999 exceeds the 32-bit limit of 2147483647
// and fails as a conversion; 65536 converts but is no port. They leave the buttons in different
// states.
void TestConnection::portBeyondInt32IsAConversionError() {
    FormFixture f;
    f.form->Edit2->setText("127.0.0.1");
    // A row put in beforehand shows whether the click got as far as clearing the list.
    f.form->mailList->addRows({MessageRow{1, 0, imap::NoSize, {}}});
    f.form->Edit3->setText("99999999999");
    f.form->Button1->click();
    QCOMPARE(f.prompts.log(), QStringList{"error: '99999999999' is not a valid integer value"});
    QCOMPARE(f.socket.opens, 0);
    QCOMPARE(f.form->mailList->count(), 1);
    // The conversion fails after the buttons were switched for an attempt and before the list was
    // cleared or the socket opened, so the window is left looking as if it were connecting.
    QVERIFY(!f.form->Button1->isEnabled());
    QVERIFY(f.form->Button2->isEnabled());
    // Button2 must bring Button1 back even though no line was ever opened.
    f.form->Button2->click();
    QVERIFY(f.form->Button1->isEnabled());

    // Above 65535 fits the number type but no port: a warning and no attempt.
    f.prompts.clear();
    f.form->Edit3->setText("65536");
    f.form->Button1->click();
    QCOMPARE(f.prompts.log(), QStringList{"warning: The port must be a number from 1 to 65535"});
    QCOMPARE(f.socket.opens, 0);
    // The range check, unlike the failed conversion, leaves the window ready for another try
    // without a click on Button2.
    QVERIFY(f.form->Button1->isEnabled());
    QVERIFY(!f.form->Button2->isEnabled());
}

// An IMAP command ends with its line, so the LF in the first row would end LOGIN early and have
// the server read "bb9 DELETE INBOX" as a command of its own. A zero byte can't stand in a quoted
// string either.
void TestConnection::lineBreakInPasswordIsRefused_data() {
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::newRow("LF in password") << "bob"
                                    << "pw\nbb9 DELETE INBOX";
    QTest::newRow("CR in password") << "bob"
                                    << "pw\r";
    // Put together from pieces because a QString made from a plain C string would end at the zero.
    QTest::newRow("zero in user name") << QString("bo") + QChar(0) + "b"
                                       << "pw";
}

void TestConnection::lineBreakInPasswordIsRefused() {
    QFETCH(QString, login);
    QFETCH(QString, password);
    FormFixture f;
    f.form->Edit2->setText("127.0.0.1");
    f.form->logEdit4->setText(login);
    f.form->passEdit5->setText(password);
    f.form->Button1->click();
    QCOMPARE(f.prompts.count("warning"), 1);
    // The refusal comes before the socket is opened, so neither a connection nor a byte leaves the
    // program.
    QCOMPARE(f.socket.opens, 0);
    QVERIFY(f.socket.sent.empty());
    QVERIFY(f.form->Button1->isEnabled());
    // The refused password must not be kept for the line either.
    QVERIFY(f.form->connection().lineLogin().password.empty());
}

// Sent as Windows-1251, such a character would go out as '?': another user name or password,
// tried against the server and saved that way.
void TestConnection::entriesBeyondWindows1251AreRefused_data() {
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refused");
    QTest::newRow("check mark in password") << "bob" << QString::fromUtf8("pass\u2713") << true;
    QTest::newRow("Chinese in user name") << QString::fromUtf8("\u674e") << "pw" << true;
    // This character lies outside the 16-bit range and takes two QChars, so a check that goes
    // character by character meets a surrogate pair.
    QTest::newRow("emoji in password") << "bob" << QString::fromUtf8("\U0001F511") << true;
    // The letter exists in Latin-1 but not in Windows-1251, so a test for "fits in one byte" would
    // wrongly let it through.
    QTest::newRow("Latin-1 letter outside the code page")
        << QString::fromUtf8("j\u00f8rgen") << "pw" << true;
    // The counterpart that must pass: the Cyrillic letters and the numero sign all have a place in
    // Windows-1251.
    QTest::newRow("Cyrillic goes out")
        << QString::fromUtf8("Пользователь") << QString::fromUtf8("Пароль №1") << false;
}

void TestConnection::entriesBeyondWindows1251AreRefused() {
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, refused);
    FormFixture f;
    f.form->Edit2->setText("127.0.0.1");
    f.form->logEdit4->setText(login);
    f.form->passEdit5->setText(password);
    f.form->Button1->click();
    if (!refused) {
        QVERIFY(f.prompts.shown.isEmpty());
        QCOMPARE(f.socket.opens, 1);
        QCOMPARE(f.form->connection().lineLogin().password.view(), toCp1251(password));
        // The comparison above would also hold if both sides had replaced a character by '?'. The
        // typed password has no question mark, so finding none shows that nothing was replaced.
        QVERIFY(f.form->connection().lineLogin().password.view().find('?') ==
                std::string_view::npos);
        return;
    }
    QCOMPARE(f.prompts.log(),
             QStringList{"warning: The user name and the password can hold only characters of "
                         "the Windows-1251 code page (Latin and Cyrillic letters, digits and "
                         "common signs)"});
    QCOMPARE(f.socket.opens, 0);
    QVERIFY(f.socket.sent.empty());
    QVERIFY(f.form->Button1->isEnabled());
    // A refused pair leaves nothing behind in the connection, not even the user name, which in
    // some rows was fine by itself.
    QVERIFY(f.form->connection().lineLogin().login.empty());
    QVERIFY(f.form->connection().lineLogin().password.empty());
}

void TestConnection::progressStepsOfAnAttempt() {
    FormFixture f;
    f.form->Edit2->setText("10.0.0.1");
    f.form->mailList->addRows({MessageRow{1, 0, imap::NoSize, {}}});
    QStringList labels;
    // The scripted socket emits both signals inside the click, so the label must be caught while
    // they are being handled; after the click only the last text would be left to see.
    connect(&f.socket, &ClientSocket::lookup, [&] { labels << f.form->Label1->text(); });
    connect(&f.socket, &ClientSocket::connecting, [&] { labels << f.form->Label1->text(); });
    f.form->Button1->click();
    // The window's own handlers run before these observers, so each sees its handler's text.
    QCOMPARE(labels, (QStringList{"DNS lookingup...", "connecting..."}));
    QVERIFY(!f.form->Button1->isEnabled());
    QVERIFY(f.form->Button2->isEnabled());
    // The attempt has started, so the row of the last session is gone. Compare openFailingAtOnce,
    // where it stays.
    QCOMPARE(f.form->mailList->count(), 0);
    f.socket.accept();
    QCOMPARE(f.form->Label1->text(), QString("connected"));
    // Being connected is not enough to send LOGIN: the dialogue first waits for the server's
    // greeting.
    QCOMPARE(f.form->dialogue().step(), Dialogue::Step::AwaitGreeting);
    QVERIFY(f.form->Timer2->isActive());
}

void TestConnection::openFailingAtOnce() {
    FormFixture f;
    f.form->Edit2->setText("1.2.3.4.5");
    f.form->mailList->addRows({MessageRow{1, 0, imap::NoSize, {}}});
    // Has to be set before the click, since the scripted open reports the failure during it.
    f.socket.openFailure = "Invalid address: 1.2.3.4.5";
    f.form->Button1->click();
    QCOMPARE(f.prompts.log(), QStringList{"error: Invalid address: 1.2.3.4.5"});
    QCOMPARE(f.form->mailList->count(), 1); // the list is cleared only after a started attempt
    // As after a port that can't be converted, the buttons stay as for a running attempt, and
    // Button2 is the way back.
    QVERIFY(!f.form->Button1->isEnabled());
    QVERIFY(f.form->Button2->isEnabled());
}

// A tag is not used again after a reconnect: bb2 and bb3 go out on the first line and the next
// line begins with bb4. Closing by Button2 takes no tag itself.
void TestConnection::tagsRunOnAcrossConnections() {
    FormFixture f;
    f.form->Edit2->setText("127.0.0.1");
    f.connectAndAccept();
    f.form->connection().sendCommand(f.form->dialogue(), "NOOP");
    f.form->connection().sendCommand(f.form->dialogue(), "SELECT INBOX");
    QCOMPARE(f.socket.takeSent(), std::string("bb2 NOOP\r\nbb3 SELECT INBOX\r\n"));
    f.form->Button2->click();
    f.connectAndAccept();
    f.form->connection().sendCommand(f.form->dialogue(), "NOOP");
    QCOMPARE(f.socket.takeSent(), std::string("bb4 NOOP\r\n"));
}

void TestConnection::readIsRoutedByTag_data() {
    // Who sent the command in flight when "* 3 EXISTS" arrives: nobody (the greeting is the
    // dialogue's), the dialogue, the download, the download after its reply ended, or nobody
    // after LOGOUT.
    QTest::addColumn<QString>("sender");
    // `toReply` means that the bytes reach the dialogue's reply, `toFetch` that they reach the
    // block loop. After LOGOUT both are false: the read is given to neither.
    QTest::addColumn<bool>("toReply");
    QTest::addColumn<bool>("toFetch");
    QTest::newRow("greeting") << "none" << true << false;
    QTest::newRow("dialogue's command") << "dialogue" << true << false;
    QTest::newRow("download's request") << "download" << false << true;
    // With no command in flight the reads stay with the exchange that was answered last, so late
    // untagged lines don't slip into the dialogue.
    QTest::newRow("after the download's reply") << "download answered" << false << true;
    QTest::newRow("closing") << "logout" << false << false;
}

// Brings the connection into the state named by `sender`, then delivers the same untagged line and
// looks at every place it could end up in.
void TestConnection::readIsRoutedByTag() {
    QFETCH(QString, sender);
    QFETCH(bool, toReply);
    QFETCH(bool, toFetch);
    FormFixture f;
    f.form->Edit2->setText("127.0.0.1");
    f.connectAndAccept();
    Connection& c = f.form->connection();
    std::uint64_t fedBefore = 0;
    if (sender == "dialogue") {
        c.sendCommand(f.form->dialogue(), "NOOP");
    } else if (sender.startsWith("download")) {
        c.sendCommand(f.form->blockLoop(), "NOOP");
        if (sender == "download answered") {
            // Ends the download's command with its tag in capitals, which must count as bb2 all
            // the same.
            f.socket.arrive("BB2 OK done\r\n");
            QCOMPARE(c.commandsInFlight(), std::size_t(0));
            // "BB2 OK done" and its CRLF are 13 bytes, already counted by the block loop before
            // the read under test.
            fedBefore = 13;
        }
    } else if (sender == "logout") {
        c.logout();
    }
    std::string tapped;
    // Set after the earlier reads, so `tapped` holds the bytes of the last one alone.
    c.onRead = [&tapped](std::string_view bytes) { tapped += bytes; };
    const int bar = f.form->ProgressBar1->value();
    f.socket.arrive("* 3 EXISTS\r\n");
    const Dialogue& d = f.form->dialogue();
    // Together with the next line this allows just two outcomes, the whole line or an empty reply;
    // a part of it would fail one of the two.
    QCOMPARE(d.reply() == "* 3 EXISTS\r\n", toReply);
    QCOMPARE(d.reply().empty(), !toReply);
    // A download's reads go to the block loop, which counts every byte it is fed.
    QCOMPARE(f.form->blockLoop().bytesFed(), fedBefore + (toFetch ? 12u : 0u));
    // The bar moves for reads that go to the dialogue. A download's reads, and those after LOGOUT,
    // leave it where it was.
    QCOMPARE(f.form->ProgressBar1->value(), toReply ? bar + 1 : bar);
    // The watch on the line sees every read, wherever it goes.
    QCOMPARE(tapped, std::string("* 3 EXISTS\r\n"));
}

// A reply is read by the exchange whose command it answers: another exchange's command waits
// until the last of them has its tagged status line, and one read that holds the end of one
// reply and more is split where the reply ends.
void TestConnection::commandWaitsForAnotherExchangesReplies() {
    FormFixture f;
    f.form->Edit2->setText("127.0.0.1");
    f.connectAndAccept();
    Connection& c = f.form->connection();
    Dialogue& dialogue = f.form->dialogue();
    BlockLoop& loop = f.form->blockLoop();
    // One exchange may have several commands in flight: these go out as bb2 and bb3 without
    // waiting for a reply.
    c.sendCommand(loop, "NOOP");
    c.sendCommand(loop, "CHECK");
    f.socket.takeSent();
    // Sending for another exchange now throws instead of queueing. The refused command leaves no
    // bytes, is not counted as in flight and takes no tag, which is why the SELECT sent later is
    // bb4.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, c.sendCommand(dialogue, "SELECT Work"));
    QVERIFY(f.socket.takeSent().empty());
    QCOMPARE(c.commandsInFlight(), std::size_t(2));
    // A tagged line inside a literal is no status line, and a tag is matched in any case.
    f.socket.arrive("* 1 FETCH (BODY[] {13}\r\nbb2 OK fake\r\n)\r\n");
    QCOMPARE(c.commandsInFlight(), std::size_t(2));
    // The second tag closes the last open command in the middle of this read. The line after it
    // still goes to the block loop, because no other exchange has sent anything yet.
    f.socket.arrive("bb2 OK done\r\nBB3 OK done\r\n* 4 EXISTS\r\n");
    QCOMPARE(c.commandsInFlight(), std::size_t(0));
    // 40 bytes are the FETCH with its literal (24 for the first line, 13 for the literal, 3 for
    // the end), 26 the two tagged lines of 13 each, and 12 the late EXISTS line.
    QCOMPARE(loop.bytesFed(), std::uint64_t(40 + 26 + 12));
    QVERIFY(dialogue.reply().empty());
    c.sendCommand(dialogue, "SELECT Work");
    QCOMPARE(f.socket.takeSent(), std::string("bb4 SELECT Work\r\n"));
    f.socket.arrive("* 2 EXISTS\r\nbb4 OK [READ-WRITE] Select completed\r\n");
    // From the dialogue's own command on, the reads are the dialogue's, so the block loop's count
    // stands still.
    QCOMPARE(loop.bytesFed(), std::uint64_t(40 + 26 + 12));
    QCOMPARE(dialogue.reply(),
             std::string("* 2 EXISTS\r\nbb4 OK [READ-WRITE] Select completed\r\n"));
}

void TestConnection::tenReadsWrapTheBar() {
    FormFixture f;
    f.form->Edit2->setText("127.0.0.1");
    f.connectAndAccept();
    for (int i = 1; i <= 9; ++i) {
        // A single byte without a line end is enough: the bar counts reads, not lines or replies.
        f.socket.arrive("x");
        QCOMPARE(f.form->ProgressBar1->value(), i);
    }
    f.socket.arrive("x");
    // The tenth read starts the bar again at 0; a full bar is not shown.
    QCOMPARE(f.form->ProgressBar1->value(), 0);
}

void TestConnection::replyBeyondItsBoundsIsDropped_data() {
    QTest::addColumn<QByteArray>("reply"); // what arrives while the greeting is awaited
    QTest::addColumn<bool>("dropped");
    // 12 bytes long. 1048576 / 12 gives 87381 repeats, 1048572 bytes, which still fit into the
    // limit of 1 MiB; one more line makes 1048584 and goes over it.
    const QByteArray line = "* 1 RECENT\r\n";
    QTest::newRow("short lines up to the reply limit")
        << line.repeated((1 << 20) / line.size()) << false;
    QTest::newRow("short lines beyond the reply limit")
        << line.repeated((1 << 20) / line.size() + 1) << true;
    // 9 + 65525 + 1 characters make a line of 65535 before its CRLF, which must be accepted.
    QTest::newRow("a line at the line bound") << "* FLAGS (" + QByteArray(65536 - 11, 'x') + ")\r\n"
                                              << false;
    // 65537 bytes with no line end. The line is dropped as soon as it is too long, since waiting
    // for an end that may not come would let the buffer grow.
    QTest::newRow("a line beyond the line bound, its end not arrived")
        << "* OK " + QByteArray(65536 - 4, 'x') << true;
    // The announced length alone is enough to drop the connection; not one byte of the literal has
    // to arrive.
    QTest::newRow("a literal beyond the literal cap")
        << QByteArray("* 1 FETCH (BODY[] {1000000000000000}\r\n") << true;
}

// Feeds the reply while the greeting is awaited, when the plain limit of 1 MiB applies. Within the
// bounds the reply is kept whole, beyond them the line is closed, the user warned and the buffer
// emptied.
void TestConnection::replyBeyondItsBoundsIsDropped() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, dropped);
    FormFixture f;
    f.form->Edit2->setText("127.0.0.1");
    f.connectAndAccept();
    f.socket.arrive(reply.toStdString());
    QCOMPARE(f.socket.isOpen(), !dropped);
    if (!dropped) {
        QCOMPARE(f.form->dialogue().reply().size(), std::size_t(reply.size()));
        QVERIFY(f.prompts.shown.isEmpty());
        return;
    }
    QCOMPARE(f.form->Label1->text(), QString("too much data"));
    QCOMPARE(f.prompts.log(),
             QStringList{"warning: The server sent far more than an answer to the last command can "
                         "hold. The connection is closed."});
    QVERIFY(f.form->dialogue().reply().empty());
    // Idle again, so a new connection can be started as after an ordinary close.
    QCOMPARE(f.form->dialogue().step(), Dialogue::Step::Idle);
}

// The cap is 1 MiB plus an allowance for each row, 256 bytes in the size reply and 64 KiB in the
// header reply, and it stops at MaxReplyBytes. The number of rows is held to the window's bound
// before it is multiplied.
void TestConnection::listReplyCapFollowsTheRows_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("rowBound"); // the window's bound on rows
    QTest::addColumn<int>("rows");     // rows the size reply made
    QTest::addColumn<qulonglong>("cap");
    const qulonglong base = 1 << 20;
    const qulonglong most = Dialogue::MaxReplyBytes;
    // The server declares 2^31 - 1 messages each time.
    QTest::newRow("sizes, the real bound")
        << int(Dialogue::Step::SizesRequested) << int(imap::MaxListRows) << 0 << most;
    // 1048576 + 1000 * 256 = 1304576, although the server spoke of over two thousand million
    // messages.
    QTest::newRow("sizes, a bound of 1000")
        << int(Dialogue::Step::SizesRequested) << 1000 << 0 << base + 1000 * 256;
    // 1048576 + 65536 = 1114112: one row was made, so one header is allowed for, whatever the
    // server declared.
    QTest::newRow("headers for one row") << int(Dialogue::Step::HeadersRequested)
                                         << int(imap::MaxListRows) << 1 << base + (64 << 10);
    QTest::newRow("headers for no row")
        << int(Dialogue::Step::HeadersRequested) << int(imap::MaxListRows) << 0 << base;
    // The smaller of rows and bound counts, here 1000: 1048576 + 1000 * 65536 = 66584576.
    QTest::newRow("headers for 3000 rows, a bound of 1000")
        << int(Dialogue::Step::HeadersRequested) << 1000 << 3000 << base + 1000 * (64 << 10);
    // 5000 headers of 64 KiB would come to 328728576 bytes with the base, so the fixed maximum
    // takes over.
    QTest::newRow("headers for 5000 rows")
        << int(Dialogue::Step::HeadersRequested) << int(imap::MaxListRows) << 5000 << most;
    // A SELECT reply does not grow with the list, so rows already present add nothing to its cap.
    QTest::newRow("SELECT") << int(Dialogue::Step::SelectSent) << int(imap::MaxListRows) << 5000
                            << base;
}

// What the server declared widens the reply's bound only as far as the rows the list may hold,
// and the header reply's only as far as the rows the size reply made.
void TestConnection::listReplyCapFollowsTheRows() {
    QFETCH(int, state);
    QFETCH(int, rowBound);
    QFETCH(int, rows);
    QFETCH(qulonglong, cap);
    // The bound is a port of the form and has to be set before the form is built, hence the
    // callback and not an assignment afterwards.
    FormFixture f(nullptr, [rowBound](FormPorts& ports) { ports.listRowBound = rowBound; });
    selectMailboxOf(f, 2147483647);
    f.form->dialogue().hold();
    // The rows are copies of each other, since only their number enters the limit.
    f.form->mailList->addRows(std::vector<MessageRow>(std::size_t(rows), MessageRow{1, 0, 10, {}}));
    f.form->dialogue().stepTo(Dialogue::Step(state));
    QCOMPARE(qulonglong(f.form->dialogue().replyLimit()), cap);
}

// Button2 is the one way that resets the title and the mailbox. The bar is reset when a live line
// closes, not when an attempt ends. A refused attempt has a status text of its own.
void TestConnection::closingHandlers_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("titleReset");
    QTest::addColumn<bool>("barReset");
    QTest::addColumn<bool>("replyCleared");
    QTest::newRow("disconnect button, live") << "button"
                                             << "DISCONNECTED" << true << true << true;
    QTest::newRow("server closes") << "server"
                                   << "DISCONNECTED" << false << true << true;
    QTest::newRow("error on a live connection") << "live error"
                                                << "DISCONNECTED" << false << true << true;
    QTest::newRow("refused attempt") << "refused"
                                     << "Can't connect" << false << false << false;
    QTest::newRow("disconnect button during attempt") << "button during attempt"
                                                      << "DISCONNECTED" << true << false << true;
}

void TestConnection::closingHandlers() {
    // Each row builds the same leftovers, closes the line in its own way and checks what was reset
    // and what was kept. The order matters: first a session with an interrupted download, then the
    // state to close from, then the marks, then the close.
    QFETCH(QString, how);
    QFETCH(QString, label);
    QFETCH(bool, titleReset);
    QFETCH(bool, barReset);
    QFETCH(bool, replyCleared);
    FormFixture f;
    TForm1& w = *f.form;
    Connection& c = w.connection();
    QTemporaryDir dir;
    // What a session and an interrupted download leave behind: a mailbox of 3 messages listed
    // (the size reply is the last reply read), two blocks of message 2 written and the third
    // refused, so the download waits for Resume with the line still its own.
    w.CheckBox2->setChecked(true);
    // Uses up the tags to bb4, which is the size request answered next. With CheckBox2 set no
    // header request follows, so the download's first tag is bb5.
    selectMailboxOf(f, 3);
    f.socket.arrive("* 1 FETCH (RFC822.SIZE 100)\r\n* 2 FETCH (RFC822.SIZE 60000)\r\n"
                    "* 3 FETCH (RFC822.SIZE 300)\r\nbb4 OK Fetch completed.\r\n");
    QCOMPARE(w.dialogue().step(), Dialogue::Step::Listed);
    // Row 1 is message 2 with 60000 bytes, which makes three blocks of 20000.
    w.mailListView1->selectRow(1);
    w.mailListView1Click();
    // The answer must be waiting before Button3 is clicked, because the click asks for the file
    // name at once.
    f.prompts.saveAnswers << SaveChoice{dir.filePath("m"), 4};
    w.Button3->click();
    const std::string block(20000, 'b');
    // Answers bb5 with offset 0 and bb6 with offset 20000. The third block, bb7, is refused below,
    // which leaves 40000 bytes on disk.
    for (int i = 0; i < 2; ++i)
        f.socket.arrive("* 2 FETCH (BODY[]<" + std::to_string(i * 20000) + "> {20000}\r\n" + block +
                        ")\r\nbb" + std::to_string(5 + i) + " OK Fetch completed.\r\n");
    f.socket.arrive("bb7 NO Message gone\r\n");
    QCOMPARE(c.commandsInFlight(), std::size_t(0));
    QVERIFY(!w.blockLoop().isRunning());
    // True for "button", "server" and "live error"; the other two close an attempt that has not
    // become a line.
    const bool live = !how.contains("attempt") && how != "refused";
    // The server ends that session, and the next connect's attempt meets what it left behind.
    if (!live) {
        f.socket.serverCloses();
        w.Button1->click();
        QVERIFY(f.socket.isConnecting());
    }
    // The size reply went to the list as it came; the reader that read it still counts its bytes.
    QCOMPARE(w.dialogue().replyReader().bytesFed() == 0, !live);
    QCOMPARE(w.blockLoop().bytesOnDisk(), std::int64_t(40000));
    QVERIFY(!w.blockLoop().isIdle());
    // Forgets the save dialog of the setup, so that the count of errors at the end covers the
    // close alone.
    f.prompts.shown.clear();
    Screen& screen = w.engine().screen();
    // Sets by hand the opposite of what a closed line must show: a bar at 5, Download and Resume
    // enabled, BlockSize disabled. Without this a close that reset nothing could pass.
    screen.setProgressValue(5);
    screen.setEnabled(Screen::Command::Download, true);
    screen.setEnabled(Screen::Command::Resume, true);
    screen.setEnabled(Screen::Command::BlockSize, false);
    // The title still names the old mailbox, even where the server has closed that session and a
    // new attempt is running.
    QCOMPARE(w.windowTitle(), QString("messages: 3"));
    QCOMPARE(w.ProgressBar1->value(), 5);
    QVERIFY(!w.Edit1->isEnabled());

    if (how == "button" || how == "button during attempt")
        w.Button2->click();
    else if (how == "server")
        f.socket.serverCloses();
    else if (how == "live error")
        f.socket.failLive();
    else
        f.socket.refuse();

    QCOMPARE(w.Label1->text(), label);
    QCOMPARE(w.dialogue().step(), Dialogue::Step::Idle);
    QVERIFY(w.Button1->isEnabled());
    QVERIFY(!w.Button2->isEnabled());
    QVERIFY(!w.Button3->isEnabled());
    QVERIFY(!w.Button5->isEnabled());
    QVERIFY(w.Edit1->isEnabled());
    // Compared with a bool so that both directions are checked: where no reset is expected, the
    // old title must still be there.
    QCOMPARE(w.windowTitle() == "TALVIREN IMAP DOWNLOADER", titleReset);
    // The mailbox goes together with the title: if one is kept, the other is too.
    QCOMPARE(w.dialogue().mailbox().messageCount == 0, titleReset);
    QCOMPARE(w.ProgressBar1->value() == 0, barReset);
    // Only a live line still holds a reply: the close of the last line emptied it before an
    // attempt.
    QCOMPARE(w.dialogue().replyReader().bytesFed() == 0, live ? replyCleared : true);
    QVERIFY(w.dialogue().reply().empty());
    // No download runs after a close, whatever closed the line.
    QVERIFY(!w.Timer1->isActive());
    QVERIFY(!f.socket.isOpen());
    QVERIFY(!f.socket.isConnecting());
    QVERIFY(!f.socket.errorLeftSet);
    QCOMPARE(f.prompts.count("error"), 0);
    // A download cut off keeps what Resume needs.
    QCOMPARE(w.blockLoop().bytesOnDisk(), std::int64_t(40000));
    QVERIFY(!w.blockLoop().isIdle());
}

void TestConnection::formclose_data() {
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("answer"); // to "Exit ?", asked only while online
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("stillOpen");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("state"); // the dialogue's step afterwards

    // The expected log entry: the kind of box, then its text exactly as shown, carriage returns
    // included.
    const QStringList exitAsked{"yesNo: Programm is online\r\r  Exit ? "};
    QTest::newRow("offline: closes without a word")
        << false << false << true << QStringList() << QByteArray() << false << "offline"
        << int(Dialogue::Step::Idle);
    // The answer No has to leave everything as it was, the dialogue's step included.
    QTest::newRow("online, No: stays online and sends nothing")
        << true << false << false << exitAsked << QByteArray() << true << "connected"
        << int(Dialogue::Step::Listed);
    // LOGOUT takes the next tag after the session's last command.
    QTest::newRow("online, Yes: logs out and closes the line")
        << true << true << true << exitAsked << QByteArray("bb3 LOGOUT\r\n") << false
        << "DISCONNECTED" << int(Dialogue::Step::Idle);
}

void TestConnection::formclose() {
    QFETCH(bool, online);
    QFETCH(bool, answer);
    QFETCH(bool, closes);
    QFETCH(QStringList, boxes);
    QFETCH(QByteArray, sent);
    QFETCH(bool, stillOpen);
    QFETCH(QString, label);
    QFETCH(int, state);
    FormFixture f;
    if (online) {
        f.form->Edit2->setText("127.0.0.1");
        f.connectAndAccept();
        // Sets the step directly, as the close needs a session that is online, not a scripted
        // login.
        f.form->dialogue().stepTo(Dialogue::Step::Listed);
        // Takes the tag bb2, so that LOGOUT has to be bb3. The next line drops it from the record,
        // and what is left to compare is what the close itself sent.
        f.form->connection().sendCommand(f.form->dialogue(), "NOOP");
        f.socket.takeSent();
        // Queued only while online, because offline the form closes without asking.
        f.prompts.yesNoAnswers << answer;
    }
    QCOMPARE(f.form->formclose(), closes);
    QCOMPARE(f.prompts.log(), boxes);
    // Enter closes the program, as it always did: nothing is trusted or lost by it.
    if (online)
        QCOMPARE(f.prompts.shown.first().enter, Prompts::EnterGives::Yes);
    QCOMPARE(bytesOf(f.socket.sent), sent);
    // With Yes the line is closed as soon as LOGOUT is sent; no answer from the server is scripted
    // or waited for.
    QCOMPARE(f.socket.isOpen(), stillOpen);
    QCOMPARE(f.form->Label1->text(), label);
    QCOMPARE(int(f.form->dialogue().step()), state);
}

// Pairs each cause the socket can report here with its status text. The unnamed cause gives the
// bare words, the others add what went wrong after a colon.
void TestConnection::failedAttemptNamesItsCause_data() {
    QTest::addColumn<ConnectFailure>("why");
    QTest::addColumn<QString>("status");
    QTest::newRow("unnamed") << ConnectFailure::Other << "Can't connect";
    QTest::newRow("no such host") << ConnectFailure::HostNotFound
                                  << "Can't connect: host not found";
    QTest::newRow("nothing on the port")
        << ConnectFailure::Refused << "Can't connect: connection refused";
    QTest::newRow("unreachable") << ConnectFailure::NoAnswer << "Can't connect: no answer";
}

void TestConnection::failedAttemptNamesItsCause() {
    QFETCH(ConnectFailure, why);
    QFETCH(QString, status);
    FormFixture f;
    f.form->Edit2->setText("mail.example.org");
    f.form->Button1->click();
    f.socket.refuse(why);
    QCOMPARE(f.form->Label1->text(), status);
    QVERIFY(f.form->Button1->isEnabled());
    // A failed attempt is told in the status line alone, with no box to dismiss before the next
    // try.
    QVERIFY(f.prompts.shown.isEmpty());
    // The words fit the status line above the progress bar.
    const QLabel* label = f.form->Label1;
    // Wraps the text at the label's width in a rectangle 1000 high, far more than needed, so the
    // result is the height the text really takes. It must not exceed the label's, or the last line
    // would be cut off.
    QVERIFY(label->fontMetrics()
                .boundingRect(QRect(0, 0, label->width(), 1000), Qt::TextWordWrap, status)
                .height() <= label->height());
}

// An attempt that nothing answers is given up at the stall limit, and says that nothing answered
// rather than that a line stalled which never was up.
void TestConnection::attemptNothingAnswersSaysSo() {
    using namespace std::chrono_literals;
    // Time is the fixture's own clock, moved by hand, so the limit is tested to the millisecond
    // without waiting for it.
    FormFixture f;
    f.form->Edit2->setText("127.0.0.1");
    f.form->Button1->click();
    QVERIFY(f.socket.isConnecting());
    f.clock.advance(Connection::DefaultStallLimit - 1ms);
    QVERIFY(f.socket.isConnecting());
    // Reaches the limit exactly: one millisecond before it the attempt is still running, at the
    // limit it is given up.
    f.clock.advance(1ms);
    QVERIFY(!f.socket.isConnecting());
    QCOMPARE(f.form->Label1->text(), QString("Can't connect: no answer"));
    QVERIFY(f.form->Button1->isEnabled());
}

// The form is made of real widgets, which need a QApplication; this macro creates one, unlike the
// main of the engine's tests.
QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
