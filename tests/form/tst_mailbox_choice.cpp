// The list of the server's mailboxes beside the mailbox field, on the real window with a scripted
// socket: offered once the mailbox is listed, asked for when it opens (once per line, never while a
// download has a command on its way), the names decoded and without the ones that can't be
// opened; choosing one opens and lists it on the same line. A selection made in another mailbox
// is not taken for one of this mailbox.
#include "scripted_line.h"
#include "session/dialogue.h"
#include "session/screen.h"
#include "test_environment.h"

#include <QMenu>
#include <QToolButton>

using namespace scripted;

namespace {

const std::string Names = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                          "* LIST (\\HasNoChildren) \"/\" Archive\r\n"
                          "* LIST (\\HasNoChildren) \"/\" \"&BB8EPgRHBEIEMA-\"\r\n"
                          "* LIST (\\Noselect \\HasChildren) \"/\" Folders\r\n";

QStringList menuTexts(const TForm1& form) {
    QStringList texts;
    for (const QAction* action : form.menuMB->actions())
        texts << (action->isEnabled() ? QString() : QStringLiteral("(off) ")) + action->text();
    return texts;
}

// Opens the list as a click on the arrow does.
void open(Line& w) {
    emit w.form->menuMB->aboutToShow();
}

} // namespace

class TestMailboxChoice : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void offeredOnceListedAskedOnce();
    void choosingOpensTheMailbox();
    void notAskedWhileADownloadRuns();
    void goneWithTheLine();
    void selectionOfAnotherMailboxIsForgotten();
};

void TestMailboxChoice::offeredOnceListedAskedOnce() {
    Line w;
    QVERIFY(!w.form->ButtonMB->isEnabled());
    w.connectAndAccept();
    QVERIFY(!w.form->ButtonMB->isEnabled());
    w.listing(Uid, 2);
    QVERIFY(w.form->ButtonMB->isEnabled());
    QVERIFY(w.form->Button3->isEnabled());
    w.sentNow();

    open(w);
    QCOMPARE(w.socket.sentLines().size(), 1);
    QVERIFY(w.socket.sentLines().first().endsWith(" LIST \"\" \"*\""));
    QCOMPARE(menuTexts(*w.form), QStringList{"(off) asking the server..."});
    // Nothing of a download may go out while the names are on their way.
    QVERIFY(!w.form->Button3->isEnabled());
    w.answer(Names);
    QCOMPARE(menuTexts(*w.form), QStringList({"INBOX", "Archive", "Почта"}));
    QVERIFY(w.form->Button3->isEnabled());
    QCOMPARE(w.form->dialogue().step(), Dialogue::Step::Listed);

    open(w);
    QVERIFY(w.socket.sentLines().isEmpty());
    QCOMPARE(menuTexts(*w.form), QStringList({"INBOX", "Archive", "Почта"}));
}

void TestMailboxChoice::choosingOpensTheMailbox() {
    Line w;
    w.connectAndAccept();
    w.listing(Uid, 2);
    w.form->mailListView1->selectRow(1);
    w.form->mailListView1Click();
    QCOMPARE(w.form->Label_Message->text(), QString("2"));
    open(w);
    w.answer(Names);
    w.sentNow();

    w.form->menuMB->actions().at(2)->trigger();
    QCOMPARE(w.form->EditMB->text(), QString("Почта"));
    // As the server spelled it, on the same line, the old mailbox's rows gone at once.
    QCOMPARE(w.socket.opens, 1);
    const QStringList sent = w.socket.sentLines();
    QCOMPARE(sent.size(), 1);
    QVERIFY2(sent.first().endsWith(" SELECT \"&BB8EPgRHBEIEMA-\""), qPrintable(sent.first()));
    QCOMPARE(w.form->mailList->rowCount(), 0);
    QCOMPARE(w.form->Label_Message->text(), QString("0"));
    QVERIFY(!w.form->Button3->isEnabled());

    w.answer("* 3 EXISTS\r\n* OK [UIDVALIDITY 77] UIDs valid\r\n");
    QCOMPARE(w.form->Label1->text(), QString("messages: 3"));
    w.answer("* 1 FETCH (UID 5 RFC822.SIZE 10)\r\n* 2 FETCH (UID 6 RFC822.SIZE 20)\r\n"
             "* 3 FETCH (UID 9 RFC822.SIZE 30)\r\n");
    QCOMPARE(w.form->mailList->rowCount(), 3);
    QCOMPARE(w.form->dialogue().mailbox().name, std::string("Почта"));
    QVERIFY(w.form->Button3->isEnabled());
    // The old selection does not come back as this mailbox's message.
    w.form->Button3->click();
    QCOMPARE(w.prompts.log(), QStringList{"information: Message is not selected"});
}

void TestMailboxChoice::notAskedWhileADownloadRuns() {
    Line w;
    w.connectAndList();
    w.startDownload();
    w.collect();
    w.socket.sent.clear();
    open(w);
    QVERIFY(w.socket.sentLines().isEmpty());
    QCOMPARE(menuTexts(*w.form),
             QStringList{"(off) the mailboxes can be listed once the download has ended"});
    // Choosing is refused the same way, and the download goes on untouched.
    w.form->engine().mailboxChosen(QStringLiteral("Archive"));
    QVERIFY(w.socket.sentLines().isEmpty());
    QCOMPARE(w.form->EditMB->text(), QString("Work"));
    QVERIFY(w.serve(10) >= 3);
    QCOMPARE(w.onDisk(), bytesOf(w.message));
    // Once it has ended, the list may be asked for.
    w.prompts.clear();
    open(w);
    QVERIFY(w.socket.sentLines().last().endsWith(" LIST \"\" \"*\""));
}

void TestMailboxChoice::goneWithTheLine() {
    Line w;
    w.connectAndList();
    open(w);
    w.answer(Names);
    QCOMPARE(w.form->menuMB->actions().size(), 3);
    w.form->Button2->click();
    QVERIFY(!w.form->ButtonMB->isEnabled());
    QCOMPARE(menuTexts(*w.form), QStringList{"(off) the server listed no mailboxes"});
    // A new line asks again.
    w.connectAndList();
    w.sentNow();
    open(w);
    QVERIFY(w.socket.sentLines().last().endsWith(" LIST \"\" \"*\""));
}

void TestMailboxChoice::selectionOfAnotherMailboxIsForgotten() {
    Line w;
    w.connectAndList();
    w.form->mailListView1->selectRow(0);
    w.form->mailListView1Click();
    QCOMPARE(w.form->Label_Message->text(), QString("1"));
    w.form->Button2->click();
    // The same mailbox again keeps it, as it always did ...
    w.connectAndList();
    QCOMPARE(w.form->Label_Message->text(), QString("1"));
    w.form->Button2->click();
    // ... another one does not: the message of UID 7 there is another message.
    w.form->EditMB->setText("Other");
    w.connectAndList();
    QCOMPARE(w.form->Label_Message->text(), QString("0"));
    w.form->Button3->click();
    QCOMPARE(w.prompts.log(), QStringList{"information: Message is not selected"});
}

QTEST_MAIN(TestMailboxChoice)
#include "tst_mailbox_choice.moc"
