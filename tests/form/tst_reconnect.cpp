// A line lost under a running download, on the real window with a scripted socket: the program
// waits, connects again with the entries of the last connect, lists the mailbox and resumes by
// itself; what ends the tries (the user's disconnect, a refused login, a message gone, any box)
// and the count of tries without a block; the security choice of the connect, which every try
// keeps, and a question about a plain login that comes up in a try. The waits are the program's
// own; a test calls the try that is due instead of waiting for it.
#include "app/progress_bar.h"
#include "app/security_choice.h"
#include "download/retry_schedule.h"
#include "links_and_fifos.h"
#include "scripted_line.h"
#include "session/line_security.h"
#include "session/trust_store.h"
#include "test_environment.h"

#include <QComboBox>
#include <QFile>
#include <QTimer>

using namespace scripted;

class TestReconnect : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void cutIsTakenUpByItself();
    void waitsDoubleAndTheProgramGivesUp();
    void aBlockStartsTheCountAgain();
    void disconnectDuringTheWait();
    void connectDuringTheWaitTriesNow();
    void listBarAndSelectionStayDuringTheTries();
    void disconnectDuringATrySaysHowToGoOn();
    void stalledLineWaitOffersDisconnect();
    void refusedLoginEndsTheTries();
    void messageGoneEndsTheTries();
    void refusedListEndsTheTries();
    void linkInPlaceOfTheFileEndsTheTries();
    void closingIsNoLineLost();
    void userDisconnectIsNoLineLost();
    void refusedBlockIsNoLineLost();
    void countdownFitsBesideTheButtons();
    void connectThatHangsIsATry();
    void tryComesWhenItsWaitIsOver();
    void securityChoiceHeldWhileConnectedAndWaiting();
    void tryKeepsTheSecurityChoiceOfTheConnect();
    void plainLoginAllowedOnceHoldsForTheTries();
    void plainLoginQuestionInATryEndsTheTries();
};

void TestReconnect::cutIsTakenUpByItself() {
    Line w;
    w.connectAndList();
    w.startDownload();
    QCOMPARE(w.serve(1), 1);
    w.cut();
    QCOMPARE(w.again().state(), Reconnector::State::Waiting);
    QCOMPARE(w.status(), QString("line lost, again in 2 s (try 1 of 10); connect: try now"));
    QVERIFY(w.form->Button2->isEnabled());
    QVERIFY(w.again().retryTimer()->isActive());
    QCOMPARE(w.socket.opens, 1);

    // What the fields show meanwhile is not where the download lives.
    w.form->Edit2->setText("10.9.9.9");
    w.form->EditMB->setText("Elsewhere");
    w.again().tryNow();
    QCOMPARE(w.socket.opens, 2);
    QCOMPARE(w.socket.address, QString("127.0.0.1"));
    QCOMPARE(w.again().state(), Reconnector::State::Reconnecting);
    w.socket.accept();
    w.listing();
    QVERIFY(w.log.contains(QRegularExpression(R"(^bb\d+ SELECT "?Work"?$)")));
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    // The check of the file's end comes first, alone; then the blocks, to the end.
    const QList<BlockRequest> first = w.collect();
    QCOMPARE(first.size(), 1);
    QVERIFY(first.first().peek);
    QCOMPARE(first.first().offset + first.first().count, qint64(20000));
    QVERIFY(w.serve(10) >= 3);
    QCOMPARE(w.onDisk(), bytesOf(w.message));
    QCOMPARE(w.prompts.log(), QStringList{"information: download completed"});
}

void TestReconnect::waitsDoubleAndTheProgramGivesUp() {
    Line w;
    w.cutAfterTheFirstBlock();
    const int seconds[] = {2, 4, 8, 16, 32, 60, 60, 60, 60, 60};
    // Each try logs in with the password of the connect it repeats.
    const SecureBytes password = w.form->connection().lineLogin().password.copy();
    QVERIFY(!password.empty());
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(w.form->connection().lineLogin().password, password);
        QCOMPARE(w.status(), QString("line lost, again in %1 s (try %2 of 10); connect: try now")
                                 .arg(seconds[i])
                                 .arg(i + 1));
        w.again().tryNow();
        // The server can't be reached: the error and no disconnect, as a refused connect gives.
        w.socket.refuse();
    }
    QCOMPARE(w.socket.opens, 11);
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QVERIFY(!w.again().retryTimer()->isActive());
    QCOMPARE(w.status(), Reconnector::GaveUpStatus);
    QCOMPARE(w.prompts.count("warning"), 1);
    QVERIFY(w.prompts.log().last().contains("lost 10 times in a row"));
    // No try of the program's own is to come: the password is wiped.
    QVERIFY(w.form->connection().lineLogin().password.empty());
    // Resume comes back as it always did: connect, and the listing enables it.
    w.connectAndAccept();
    w.listing();
    QVERIFY(w.form->Button5->isEnabled());
    QCOMPARE(w.socket.opens, 12);
}

void TestReconnect::aBlockStartsTheCountAgain() {
    Line w;
    w.cutAfterTheFirstBlock();
    for (int i = 0; i < 3; ++i) {
        w.again().tryNow();
        w.socket.refuse();
    }
    QVERIFY(w.status().endsWith("(try 4 of 10); connect: try now"));
    w.again().tryNow();
    w.socket.accept();
    w.listing();
    QCOMPARE(w.serve(2), 2); // the check, then one block
    w.cut();
    QCOMPARE(w.status(), QString("line lost, again in 2 s (try 1 of 10); connect: try now"));
    // A try that connects and lists but brings no block counts as a try.
    w.again().tryNow();
    w.socket.accept();
    w.listing();
    w.cut();
    QVERIFY(w.status().endsWith("in 4 s (try 2 of 10); connect: try now"));
    QCOMPARE(w.onDisk(), bytesOf(w.message.substr(0, 40000)));
}

void TestReconnect::disconnectDuringTheWait() {
    Line w;
    w.cutAfterTheFirstBlock();
    QVERIFY(w.form->Button2->isEnabled());
    w.form->Button2->click();
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QVERIFY(!w.again().retryTimer()->isActive());
    // The user learns how the download goes on: the tries are over, the file is kept.
    QCOMPARE(w.status(), QString("DISCONNECTED; Resume goes on from the file later"));
    QCOMPARE(w.form->LabelRate->text(), QString());
    QVERIFY(!w.form->Button2->isEnabled());
    // A try that was due finds nothing to do.
    w.again().tryNow();
    w.again().tick();
    QCOMPARE(w.socket.opens, 1);
    QVERIFY(w.prompts.log().isEmpty());
    QCOMPARE(w.onDisk(), bytesOf(w.message.substr(0, 20000)));
}

void TestReconnect::connectDuringTheWaitTriesNow() {
    Line w;
    w.cutAfterTheFirstBlock();
    QVERIFY(w.form->Button1->isEnabled());
    w.form->Button1->click();
    // The try comes at once, with the entries of the connect it repeats, and the download goes on
    // after the listing with no further click.
    QCOMPARE(w.socket.opens, 2);
    QCOMPARE(w.again().state(), Reconnector::State::Reconnecting);
    QVERIFY(!w.again().retryTimer()->isActive());
    w.socket.accept();
    w.listing();
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QCOMPARE(w.collect().size(), 1);
    QVERIFY(w.serve(10) >= 3);
    QCOMPARE(w.onDisk(), bytesOf(w.message));
    QCOMPARE(w.prompts.log(), QStringList{"information: download completed"});
}

// While the line is away and while a try lists the mailbox again, the window keeps what it
// showed: the rows, the selected message, the bar and "D of S" beside it. The new listing then
// replaces the rows whole, and the selection stays with the message, wherever it now is.
void TestReconnect::listBarAndSelectionStayDuringTheTries() {
    Line w;
    w.connectAndAccept();
    w.listing(Uid, 3); // UIDs 101, 102 and 7
    QCOMPARE(w.form->mailList->rowCount(), 3);
    w.form->mailListView1->selectRow(2);
    w.form->mailListView1Click();
    w.prompts.saveAnswers << SaveChoice{w.path, 4};
    w.form->Button3->click();
    w.prompts.clear();
    QCOMPARE(w.serve(1, 3), 1);
    w.cut();

    auto kept = [&w](const char* when) {
        QVERIFY2(w.form->mailList->rowCount() == 3, when);
        QVERIFY2(w.form->ProgressBar1->value() == 20000, when);
        QVERIFY2(w.form->ProgressBar1->maximum() == int(MessageSize), when);
        QVERIFY2(w.form->LabelRate->text() == QString("20000 of 50000"), when);
        const QModelIndexList selected = w.form->mailListView1->selectionModel()->selectedRows();
        QVERIFY2(selected.size() == 1 && selected.first().row() == 2, when);
    };
    kept("waiting");
    QVERIFY(w.status().startsWith("line lost, again in 2 s"));
    w.again().tryNow();
    kept("connecting");
    w.socket.accept();
    w.socket.arrive(Greeting);
    w.answer("");
    kept("logged in");
    // The mailbox lost a message meanwhile: the one downloaded is now the second.
    w.answer("* 2 EXISTS\r\n* OK [UIDVALIDITY 42] UIDs valid\r\n");
    kept("selected");
    w.answer("* 1 FETCH (UID 101 RFC822.SIZE 50000)\r\n* 2 FETCH (UID 7 RFC822.SIZE 50000)\r\n");
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QCOMPARE(w.form->mailList->rowCount(), 2);
    const QModelIndexList selected = w.form->mailListView1->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(w.form->mailList->row(selected.first().row()).uid, Uid);
    QCOMPARE(w.form->Label_Message->text(), QString("2"));
    // The download goes on from the file, its bar where it was.
    QCOMPARE(w.form->ProgressBar1->value(), 20000);
    QVERIFY(w.serve(10, 2) >= 3);
    QCOMPARE(w.onDisk(), bytesOf(w.message));
}

// A line given up as stalled is closed by the program itself, and the disconnect that raises
// resets the controls once more: the wait still offers disconnect and connect, and keeps the
// file's figures in sight.
void TestReconnect::stalledLineWaitOffersDisconnect() {
    using namespace std::chrono_literals;
    Line w;
    w.connectAndList();
    w.startDownload();
    QCOMPARE(w.serve(1), 1);
    w.clock.advance(Connection::DefaultStallLimit);
    QVERIFY(!w.socket.isOpen());
    QVERIFY2(w.status().startsWith("line stalled, again in"), qPrintable(w.status()));
    QCOMPARE(w.again().state(), Reconnector::State::Waiting);
    QVERIFY(w.form->Button2->isEnabled());
    QVERIFY(w.form->Button1->isEnabled());
    QVERIFY(!w.form->ComboBox1->isEnabled());
    QCOMPARE(w.form->LabelRate->text(), QString("20000 of 50000"));
    QCOMPARE(w.form->ProgressBar1->value(), 20000);
    w.form->Button2->click();
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QCOMPARE(w.status(), Reconnector::EndedByUserStatus);
    QCOMPARE(w.socket.opens, 1);
}

// Disconnect while a try is connecting or listing ends the tries just as during the wait.
void TestReconnect::disconnectDuringATrySaysHowToGoOn() {
    Line w;
    w.cutAfterTheFirstBlock();
    w.again().tryNow();
    w.socket.accept();
    w.socket.arrive(Greeting);
    w.form->Button2->click();
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QCOMPARE(w.status(), QString("DISCONNECTED; Resume goes on from the file later"));
    QVERIFY(!w.socket.isOpen());
    QCOMPARE(w.onDisk(), bytesOf(w.message.substr(0, 20000)));
    // Connect and Resume go on from the file.
    w.connectAndAccept();
    w.listing();
    QVERIFY(w.form->Button5->isEnabled());
    QVERIFY(w.collect().isEmpty());
}

void TestReconnect::refusedLoginEndsTheTries() {
    Line w;
    w.cutAfterTheFirstBlock();
    w.again().tryNow();
    w.socket.accept();
    w.socket.arrive(Greeting);
    w.answer("", "NO [AUTHENTICATIONFAILED] Authentication failed.");
    QCOMPARE(w.prompts.log(), QStringList{"warning: Login and/or password incorrect"});
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QVERIFY(!w.again().retryTimer()->isActive());
    w.again().tryNow();
    QCOMPARE(w.socket.opens, 2);
    QCOMPARE(w.onDisk(), bytesOf(w.message.substr(0, 20000)));
}

void TestReconnect::messageGoneEndsTheTries() {
    Line w;
    w.cutAfterTheFirstBlock();
    w.again().tryNow();
    w.socket.accept();
    w.listing(Uid + 1); // another message has its number now
    QCOMPARE(w.prompts.count("warning"), 1);
    QVERIFY(w.prompts.log().last().contains("no longer in the mailbox"));
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QVERIFY(w.collect().isEmpty());
    QCOMPARE(w.onDisk(), bytesOf(w.message.substr(0, 20000)));
}

// While the program waited to try again, a link to another file of the user's, longer than the
// bytes downloaded, took the file's name: the try's Resume leaves both files as they are.
void TestReconnect::linkInPlaceOfTheFileEndsTheTries() {
    if (!LinksAndFifos)
        QSKIP("Wine shows a symbolic link as the file it leads to");
    Line w;
    w.cutAfterTheFirstBlock();
    const QString other = w.dir.filePath("notes.txt");
    const QByteArray notes(30000, 'n');
    writeBytes(other, notes);
    QVERIFY(QFile::rename(w.path, w.dir.filePath("moved.eml")));
    QVERIFY(QFile::link(other, w.path));
    w.again().tryNow();
    w.socket.accept();
    w.listing();
    QCOMPARE(fileBytes(other), notes);
    QCOMPARE(fileBytes(w.dir.filePath("moved.eml")), bytesOf(w.message.substr(0, 20000)));
    QCOMPARE(w.prompts.count("warning"), 1);
    QVERIFY(w.prompts.log().last().contains("it is a link"));
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QVERIFY(w.collect().isEmpty());
}

void TestReconnect::refusedListEndsTheTries() {
    Line w;
    w.cutAfterTheFirstBlock();
    w.again().tryNow();
    w.socket.accept();
    w.socket.arrive(Greeting);
    w.answer("");
    w.answer("* 1 EXISTS\r\n* OK [UIDVALIDITY 42] UIDs valid\r\n");
    w.answer("", "NO busy");
    QCOMPARE(w.prompts.count("warning"), 1);
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    // A list that is not whole can't tell whether the message is there: nothing resumes.
    QVERIFY(w.collect().isEmpty());
}

void TestReconnect::closingIsNoLineLost() {
    Line w;
    w.connectAndList();
    w.startDownload();
    w.serve(1);
    w.prompts.yesNoAnswers << true;
    QVERIFY(w.form->formclose());
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QVERIFY(w.socket.sentLines().last().endsWith(" LOGOUT"));
    // The disconnect that follows the close is no line lost either.
    w.socket.serverCloses();
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QCOMPARE(w.socket.opens, 1);
}

void TestReconnect::userDisconnectIsNoLineLost() {
    Line w;
    w.connectAndList();
    w.startDownload();
    w.serve(1);
    w.form->Button2->click();
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QCOMPARE(w.status(), QString("DISCONNECTED"));
    QVERIFY(!w.again().retryTimer()->isActive());
}

void TestReconnect::refusedBlockIsNoLineLost() {
    Line w;
    w.connectAndList();
    w.startDownload();
    w.serve(1);
    // A refusal stops the download with its own words; the line that goes after it is not
    // tried again, as the server would only refuse once more.
    const QList<BlockRequest> next = w.collect();
    QVERIFY(!next.isEmpty());
    w.socket.arrive(next.first().tag.toStdString() + " NO [SERVERBUG] broken\r\n");
    QCOMPARE(w.prompts.count("warning"), 1);
    w.cut();
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QCOMPARE(w.socket.opens, 1);
}

void TestReconnect::countdownFitsBesideTheButtons() {
#ifdef _WIN32
    // Qt's offscreen platform under Wine draws with DejaVu Sans, much wider than the window's
    // font on Windows: what fits there can't be measured here.
    QSKIP("the test machine's font is not the window's on Windows");
#endif
    Line w;
    QLabel* status = w.form->Label1;
    const QString longest =
        QString::fromStdString(RetrySchedule::waitingText(
            std::chrono::milliseconds(60000), RetrySchedule::MostTries, "line stalled")) +
        w.again().countdownHint;
    const QRect needed = status->fontMetrics().boundingRect(
        QRect(0, 0, status->width(), 1000), Qt::AlignLeft | Qt::TextWordWrap, longest);
    QVERIFY2(needed.height() <= status->height(), qPrintable(QString::number(needed.height())));
    QVERIFY(status->wordWrap());
    QVERIFY(status->geometry().right() < w.form->Button2->geometry().left());
    QVERIFY(status->geometry().bottom() < w.form->ProgressBar1->geometry().top());
    const QRect endedNeeds = status->fontMetrics().boundingRect(QRect(0, 0, status->width(), 1000),
                                                                Qt::AlignLeft | Qt::TextWordWrap,
                                                                Reconnector::EndedByUserStatus);
    QVERIFY(endedNeeds.height() <= status->height());
    for (const QString& text : {Reconnector::GaveUpStatus, QString("DISCONNECTED")})
        QCOMPARE(status->fontMetrics()
                     .boundingRect(QRect(0, 0, status->width(), 1000), Qt::TextWordWrap, text)
                     .height(),
                 status->fontMetrics().height());
}

// A connection attempt that nothing answers is given up after the stall limit like a silent
// line, and the next try follows.
void TestReconnect::connectThatHangsIsATry() {
    using namespace std::chrono_literals;
    Line w;
    w.connectAndList();
    w.startDownload();
    w.serve(1);
    w.cut();
    w.again().tryNow();
    QVERIFY(w.socket.isConnecting());
    w.clock.advance(Connection::DefaultStallLimit - 1ms);
    QVERIFY(w.socket.isConnecting());
    QCOMPARE(w.socket.aborts, 0);
    w.clock.advance(1ms);
    QCOMPARE(w.socket.aborts, 1);
    QCOMPARE(w.again().state(), Reconnector::State::Waiting);
    QCOMPARE(w.status(), QString("line stalled, again in 4 s (try 2 of 10); connect: try now"));
}

// The retry timer itself: the countdown runs and the try comes when its wait is over, not before.
void TestReconnect::tryComesWhenItsWaitIsOver() {
    using namespace std::chrono_literals;
    Line w;
    w.cutAfterTheFirstBlock();
    QCOMPARE(w.status(), QString("line lost, again in 2 s (try 1 of 10); connect: try now"));
    w.clock.advance(999ms);
    QCOMPARE(w.status(), QString("line lost, again in 2 s (try 1 of 10); connect: try now"));
    w.clock.advance(1ms);
    QCOMPARE(w.status(), QString("line lost, again in 1 s (try 1 of 10); connect: try now"));
    w.clock.advance(999ms);
    QCOMPARE(w.socket.opens, 1);
    QCOMPARE(w.again().state(), Reconnector::State::Waiting);
    QVERIFY(w.again().retryTimer()->isActive());
    w.clock.advance(1ms);
    QCOMPARE(w.socket.opens, 2);
    QCOMPARE(w.again().state(), Reconnector::State::Reconnecting);
    QVERIFY(!w.again().retryTimer()->isActive());
}

// The security box can be changed only while no line is up and no try is waited for.
void TestReconnect::securityChoiceHeldWhileConnectedAndWaiting() {
    Line w;
    QComboBox* box = w.form->ComboBox1;
    QVERIFY(box->isEnabled());
    w.form->Button1->click();
    QVERIFY(!box->isEnabled()); // connecting
    w.socket.accept();
    w.listing();
    QVERIFY(!box->isEnabled());
    w.startDownload();
    QCOMPARE(w.serve(1), 1);
    w.cut();
    QCOMPARE(w.again().state(), Reconnector::State::Waiting);
    QVERIFY(!box->isEnabled());
    w.again().tryNow();
    QVERIFY(!box->isEnabled());
    w.socket.refuse();
    QCOMPARE(w.again().state(), Reconnector::State::Waiting);
    QVERIFY(!box->isEnabled());
    // The user's disconnect ends the wait and gives the box back.
    w.form->Button2->click();
    QVERIFY(box->isEnabled());
    w.connectAndList();
    QVERIFY(!box->isEnabled());
    w.form->Button2->click();
    QVERIFY(box->isEnabled());
    // A server that ends the line gives it back as well.
    w.connectAndAccept();
    w.socket.serverCloses();
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QVERIFY(box->isEnabled());
}

// A try connects as the connect it repeats did, whatever the box shows by then: "auto" on port
// 993 opens with TLS, "none" would open plain.
void TestReconnect::tryKeepsTheSecurityChoiceOfTheConnect() {
    Line w;
    w.form->Edit3->setText("993");
    setSecurityChoice(*w.form->ComboBox1, imap::SecurityMode::Auto);
    w.connectAndAccept();
    QCOMPARE(w.socket.transport, imap::Transport::Tls);
    w.listing();
    w.startDownload();
    QCOMPARE(w.serve(1), 1);
    w.cut();
    QCOMPARE(w.again().state(), Reconnector::State::Waiting);
    setSecurityChoice(*w.form->ComboBox1, imap::SecurityMode::None);
    w.again().tryNow();
    QCOMPARE(w.socket.port, 993);
    QCOMPARE(w.socket.transport, imap::Transport::Tls);
    w.socket.accept();
    w.listing();
    QVERIFY(w.serve(10) >= 3);
    QCOMPARE(w.onDisk(), bytesOf(w.message));
    QCOMPARE(w.prompts.log(), QStringList{"information: download completed"});
}

// The Yes given at the user's connect holds for the program's own tries: they never ask again.
void TestReconnect::plainLoginAllowedOnceHoldsForTheTries() {
    Line w;
    w.form->Edit2->setText("mail.example.org");
    w.socket.peer = "192.0.2.7";
    w.prompts.yesNoAnswers << true;
    w.connectAndList();
    QCOMPARE(w.prompts.log(),
             QStringList{"yesNo: " + LineSecurity::plainLoginQuestion("mail.example.org", 143)});
    w.prompts.clear();
    w.startDownload();
    QCOMPARE(w.serve(1), 1);
    w.cut();
    // The answer is held for this run as well as in the file: a file lost meanwhile does not
    // bring the question back.
    QVERIFY(QFile::remove(w.form->trustStore().filePath()));
    w.again().tryNow();
    w.socket.accept();
    w.listing();
    QVERIFY(w.log.contains(QRegularExpression(R"(^bb\d+ LOGIN "bob" "pw"$)")));
    QVERIFY(w.serve(10) >= 3);
    QCOMPARE(w.onDisk(), bytesOf(w.message));
    QCOMPARE(w.prompts.count("yesNo"), 0);
}

// A try whose line leads to another machine where the lost one did not asks, and the question
// ends the tries as any box does; its default No sends nothing.
void TestReconnect::plainLoginQuestionInATryEndsTheTries() {
    Line w;
    w.form->Edit2->setText("mail.example.org");
    w.cutAfterTheFirstBlock();
    QVERIFY(w.prompts.shown.isEmpty());
    w.socket.peer = "192.0.2.7";
    w.again().tryNow();
    w.socket.accept();
    w.socket.arrive(Greeting);
    QCOMPARE(w.prompts.log(),
             QStringList{"yesNo: " + LineSecurity::plainLoginQuestion("mail.example.org", 143)});
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QVERIFY(!w.again().retryTimer()->isActive());
    QVERIFY(!w.socket.isOpen());
    QVERIFY(w.socket.sent.find("LOGIN") == std::string::npos);
    QVERIFY(w.form->ComboBox1->isEnabled());
    w.again().tryNow();
    QCOMPARE(w.socket.opens, 2);
}

QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
