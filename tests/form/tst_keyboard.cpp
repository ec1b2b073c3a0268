// The keyboard on the real window with a scripted socket: Enter in a field of the connection
// connects as the button does, and Enter on a row of the list downloads it as a double click does.
#include "scripted_line.h"
#include "test_environment.h"

#include <QHeaderView>

using namespace scripted;

namespace {

// Null when the form has no line edit of that name, so the caller checks the result before it
// sends a key.
QLineEdit* field(TForm1& form, const QString& name) {
    return form.findChild<QLineEdit*>(name);
}

// The main Enter key and the one on the keypad are different key codes in Qt, and the keypad one
// also carries a modifier. A handler that knows only Key_Return would miss the other.
void pressEnter(QWidget* widget, bool keypad) {
    QTest::keyClick(widget, keypad ? Qt::Key_Enter : Qt::Key_Return,
                    keypad ? Qt::KeypadModifier : Qt::NoModifier);
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the first test builds a window.
    void initTestCase() { isolateUserDirs(); }
    void enterInAConnectionFieldConnects_data();
    void enterInAConnectionFieldConnects();
    void enterWhileConnectIsDisabledDoesNothing();
    void enterInTheBlockSizeDoesNotConnect();
    void enterOnARowDownloadsIt_data();
    void enterOnARowDownloadsIt();
    void enterWithNoRowSelectedDownloadsNothing();
};

void TestKeyboard::enterInAConnectionFieldConnects_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("keypad");
    // Five fields with two keys each give ten rows, each named after its field and key.
    for (const char* name : {"Edit2", "Edit3", "logEdit4", "passEdit5", "EditMB"}) {
        QTest::addRow("%s, Return", name) << QString(name) << false;
        QTest::addRow("%s, keypad Enter", name) << QString(name) << true;
    }
}

void TestKeyboard::enterInAConnectionFieldConnects() {
    QFETCH(QString, name);
    QFETCH(bool, keypad);
    Line w;
    QLineEdit* edit = field(*w.form, name);
    QVERIFY(edit);
    pressEnter(edit, keypad);
    QCOMPARE(w.socket.opens, 1);
    // Host and address are joined so that the check holds whichever of the two was filled, and
    // fails if both were.
    QCOMPARE(w.socket.host + w.socket.address, QString("127.0.0.1"));
    // The session goes on as after the button: the greeting brings the login.
    w.socket.accept();
    w.socket.arrive(Greeting);
    const QStringList sent = w.socket.sentLines();
    QCOMPARE(sent.size(), 1);
    QVERIFY2(sent.first().contains(" LOGIN "), qPrintable(sent.first()));
}

void TestKeyboard::enterWhileConnectIsDisabledDoesNothing() {
    Line w;
    w.connectAndList();
    QVERIFY(!w.form->Button1->isEnabled());
    // Takes away what the listing sent, so that the empty list expected below speaks for the two
    // key presses alone.
    w.sentNow();
    pressEnter(w.form->Edit2, false);
    pressEnter(w.form->passEdit5, true);
    // The one open is that of connectAndList.
    QCOMPARE(w.socket.opens, 1);
    QCOMPARE(w.socket.sentLines(), QStringList());
    QVERIFY(w.prompts.log().isEmpty());
}

void TestKeyboard::enterInTheBlockSizeDoesNotConnect() {
    Line w;
    pressEnter(w.form->Edit1, false);
    QCOMPARE(w.socket.opens, 0);
}

void TestKeyboard::enterOnARowDownloadsIt_data() {
    QTest::addColumn<bool>("keypad");
    QTest::newRow("Return") << false;
    QTest::newRow("keypad Enter") << true;
}

void TestKeyboard::enterOnARowDownloadsIt() {
    QFETCH(bool, keypad);
    Line w;
    w.connectAndList();
    w.sentNow();
    w.form->mailListView1->selectRow(0);
    // selectRow raises no click, so the handler is called by hand, as a real click on the row
    // would do.
    w.form->mailListView1Click();
    w.prompts.saveAnswers << SaveChoice{w.path, 4};
    pressEnter(w.form->mailListView1, keypad);
    QCOMPARE(w.prompts.log(), QStringList{"save: "});
    QVERIFY(w.form->blockLoop().isRunning());
    const QStringList sent = w.socket.sentLines();
    QVERIFY(!sent.isEmpty());
    // The request names the message by UID 7 and starts at offset 0. The count is left open: "bb12
    // UID FETCH 7 BODY[]<0.9000>" would match.
    QVERIFY2(QRegularExpression(R"(^bb\d+ UID FETCH 7 BODY\[\]<0\.\d+>$)")
                 .match(sent.first())
                 .hasMatch(),
             qPrintable(sent.join(" | ")));
}

void TestKeyboard::enterWithNoRowSelectedDownloadsNothing() {
    Line w;
    w.connectAndList();
    w.sentNow();
    w.form->mailListView1->clearSelection();
    // An answer is queued although no dialog is expected: if one did open, it would be accepted
    // and the download would show in the checks below.
    w.prompts.saveAnswers << SaveChoice{w.path, 4};
    pressEnter(w.form->mailListView1, false);
    QCOMPARE(w.prompts.count("save"), 0);
    QVERIFY(!w.form->blockLoop().isRunning());
    QCOMPARE(w.socket.sentLines(), QStringList());
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
