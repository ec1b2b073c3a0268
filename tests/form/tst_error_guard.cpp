// An error that a tick or a read event of the line does not handle: it ends the dialogue it
// happened in, the connection is closed before the one error box opens, and ticks and reads that
// come while that box is open start nothing. The ticks are raised through the window's wiring.
#include "form_fixture.h"
#include "session/app_error.h"
#include "session/dialogue.h"
#include "session/screen.h"
#include "tags.h"
#include "test_environment.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <stdexcept>

namespace {

const std::string Greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Dovecot ready.\r\n";

struct Line : FormFixture {
    Line() {
        form->Edit2->setText("127.0.0.1");
        form->logEdit4->setText("bob");
        form->passEdit5->setText("secret");
    }
    // A tick of each timer, as the event loop delivers it.
    void ticks() {
        QVERIFY(QMetaObject::invokeMethod(form->Timer1, "timeout"));
        QVERIFY(QMetaObject::invokeMethod(form->Timer2, "timeout"));
        QVERIFY(QMetaObject::invokeMethod(form->stallWatch, "timeout"));
    }
    void verifyClosed() {
        QVERIFY(!socket.isOpen());
        QCOMPARE(form->dialogue().step(), Dialogue::Step::Idle);
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(!form->Timer2->isActive());
        QCOMPARE(form->Label1->text(), TForm1::ClosedAfterErrorText);
        // Whole, before the disconnect button.
        QVERIFY(form->Label1->fontMetrics().horizontalAdvance(form->Label1->text()) <=
                form->Button2->x() - form->Label1->x());
        QVERIFY(form->Button1->isEnabled());
        QVERIFY(!form->Button2->isEnabled());
    }
};

} // namespace

class TestErrorGuard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void oneBoxWhateverComesWhileItIsOpen_data();
    void oneBoxWhateverComesWhileItIsOpen();
    void failedSendInAReadEndsTheDialogue();
    void failedSendInATickEndsTheDialogue();
    void clicksKeepTheLine();
};

void TestErrorGuard::oneBoxWhateverComesWhileItIsOpen_data() {
    QTest::addColumn<bool>("programError"); // AppError, or any other exception
    QTest::newRow("the program's own error") << true;
    QTest::newRow("an exception from elsewhere") << false;
}

// A handler that fails every time it runs: while its box is open, the same handler, the ticks of
// both timers and more reads come in, as the box's event loop would deliver them.
void TestErrorGuard::oneBoxWhateverComesWhileItIsOpen() {
    QFETCH(bool, programError);
    Line l;
    l.connectAndAccept();
    QVERIFY(l.form->Timer2->isActive());
    int runs = 0;
    const auto failing = [&] {
        ++runs;
        if (programError)
            throw AppError(QStringLiteral("disk on fire"));
        throw std::runtime_error("disk on fire");
    };
    l.prompts.whileOpen = [&] {
        // The line was closed before the box opened.
        QVERIFY(!l.socket.isOpen());
        l.form->guardedLine(failing);
        l.ticks();
        l.socket.arrive(Greeting);
    };
    l.form->guardedLine(failing);
    l.prompts.whileOpen = nullptr;
    QCOMPARE(runs, 1);
    QCOMPARE(l.prompts.log(), QStringList{"error: disk on fire"});
    l.verifyClosed();
    QVERIFY(l.socket.sent.empty());

    // Once the box is closed, events are handled again.
    l.form->guardedLine(failing);
    QCOMPARE(runs, 2);
    QCOMPARE(l.prompts.count("error"), 2);
}

// The socket fails the LOGIN in the read event of the greeting: the session ends with one box,
// and the next connect logs in as usual.
void TestErrorGuard::failedSendInAReadEndsTheDialogue() {
    Line l;
    TagSequence tags(l.form->connection());
    l.connectAndAccept();
    l.socket.sendFailure = QStringLiteral("Socket error 10053: connection aborted");
    const std::string failedLogin = tags.next();
    l.prompts.whileOpen = [&] {
        l.socket.arrive(failedLogin + " OK Logged in\r\n");
        l.ticks();
    };
    l.socket.arrive(Greeting);
    l.prompts.whileOpen = nullptr;
    QCOMPARE(l.prompts.log(), QStringList{"error: Socket error 10053: connection aborted"});
    l.verifyClosed();
    QVERIFY(l.socket.sent.empty());

    l.connectAndAccept();
    l.socket.arrive(Greeting);
    QCOMPARE(l.socket.sentLines(), QStringList{tags.nextText() + " LOGIN \"bob\" \"secret\""});
    l.socket.sent.clear();
    l.socket.arrive(tags.last() + " OK Logged in\r\n");
    QCOMPARE(l.socket.sentLines(), QStringList{tags.nextText() + " SELECT \"INBOX\""});
    QCOMPARE(l.prompts.count("error"), 1);
}

// The same when the step is taken at a tick: the greeting was read while the dialogue was held.
void TestErrorGuard::failedSendInATickEndsTheDialogue() {
    Line l;
    l.connectAndAccept();
    l.form->dialogue().hold();
    l.socket.arrive(Greeting);
    QVERIFY(l.socket.sent.empty());
    l.form->dialogue().begin();
    l.socket.sendFailure = QStringLiteral("Socket error 10054: connection reset");
    l.prompts.whileOpen = [&] { l.ticks(); };
    l.ticks();
    l.prompts.whileOpen = nullptr;
    QCOMPARE(l.prompts.log(), QStringList{"error: Socket error 10054: connection reset"});
    l.verifyClosed();
}

// Errors of the user's own actions are reported as before: the line stays up.
void TestErrorGuard::clicksKeepTheLine() {
    Line l;
    TagSequence tags(l.form->connection());
    l.connectAndAccept();
    l.form->guarded(
        [] { throw AppError(QStringLiteral("'99999999999' is not a valid integer value")); });
    QVERIFY(l.socket.isOpen());
    QVERIFY(l.form->Timer2->isActive());
    QCOMPARE(l.prompts.count("error"), 1);
    l.socket.arrive(Greeting);
    QCOMPARE(l.socket.sentLines(), QStringList{tags.nextText() + " LOGIN \"bob\" \"secret\""});
}

QTEST_MAIN(TestErrorGuard)
#include "tst_error_guard.moc"
