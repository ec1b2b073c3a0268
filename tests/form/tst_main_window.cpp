// The main window as start-up leaves it: every control with its name, text, hint, place and state,
// the names a screen reader reads, the icon, the list's columns, the tab order, and the window's
// own handlers.
#include "app/password_protection.h"
#include "app/progress_bar.h"
#include "app/settings_file.h"
#include "bytes.h"
#include "download/block_loop.h"
#include "download/download_start.h"
#include "form_fixture.h"
#include "io/file_layer.h"
#include "session/app_error.h"
#include "session/dialogue.h"
#include "session/message_list.h"
#include "session/message_list_model.h"
#include "session/screen.h"
#include "test_environment.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Builds the main window on a scripted socket and recorded prompts, then reads its controls and
// the engine behind them to check what start-up and the window's own handlers leave. Qt Test feeds
// the rows of a function ending in _data, one at a time, to the test of the same name, which
// fetches them by column name and type. A test makes its own window, through FormFixture or by
// filling FormPorts itself, so rows and tests share no window state. Input comes as clicks, set
// text, posted events or direct handler calls, and message boxes are read back from the prompts'
// record.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test function, so the call takes effect before a
    // window is built.
    void initTestCase() { isolateUserDirs(); }
    void controls_data();
    void controls();
    void captionsShowTheirWholeText();
    void accessibleNames_data();
    void accessibleNames();
    void windowIconIsTheInstalledOne_data();
    void windowIconIsTheInstalledOne();
    void startState();
    void tabOrder();
    void listColumns();
    void listHint_data();
    void listHint();
    void listFillsTheLowerPart_data();
    void listFillsTheLowerPart();
    void showPassword();
    void aboutBox();
    void blockSizeNotANumberAtStart_data();
    void blockSizeNotANumberAtStart();
    void uncaughtErrorReachesTheErrorBox_data();
    void uncaughtErrorReachesTheErrorBox();
    void closeWhoseSaveFailsKeepsTheWindowOpen();
    void startsFromTheSettingsFile_data();
    void startsFromTheSettingsFile();
    void securityChoice();
};

// Rectangles are x, y, width and height in the window's own coordinates. For labels and check
// boxes, controls() takes the listed width as a minimum and the listed x as a maximum; other
// controls must match exactly.
void TestMainWindow::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("enabled");
    // The name serves twice: as the row's title, so that a failure names the control, and as the
    // first column, by which controls() finds the widget.
    auto row = [](const char* name, const char* text, const char* hint, QRect r, bool enabled) {
        QTest::newRow(name) << name << text << hint << r << enabled;
    };
    row("Label2", "Host or IP", "", {8, 8, 47, 13}, true);
    row("Edit2", "", "address of IMAP server", {72, 8, 121, 21}, true);
    row("Label4", "port", "", {240, 8, 18, 13}, true);
    row("Edit3", "143", "IMAP port (default: 143)", {272, 8, 41, 21}, true);
    row("Label6", "Default mailbox", "", {384, 8, 72, 13}, true);
    row("EditMB", "INBOX", "Working mailbox (default: INBOX)", {464, 8, 65, 21}, true);
    // Beside it, the server's mailboxes: offline there are none to offer.
    row("ButtonMB", "", "Mailboxes on the server: choose one to open it", {531, 8, 21, 21}, false);
    row("Label3", "User name", "", {8, 40, 51, 13}, true);
    row("logEdit4", "", "login", {72, 40, 121, 21}, true);
    row("Label5", "password", "", {216, 40, 45, 13}, true);
    row("passEdit5", "", "password", {272, 40, 121, 21}, true);
    row("CheckBox1", "show password", "", {399, 38, 97, 17}, true);
    row("CheckBox2", "short headers", "Don't Load -SUBJ-FROM-TO-DATE", {400, 64, 97, 17}, true);
    row("Button6", "About", "", {488, 64, 41, 17}, true);
    row("Button1", "connect", "", {8, 88, 75, 25}, true);
    row("Button2", "disconnect", "", {232, 88, 75, 25}, false);
    // This caption is listed as ending at 408 + 47 = 455, nine pixels short of its edit at 464, so
    // a wider font has to push its left edge further left instead.
    row("Label8", "block size", "", {408, 96, 47, 13}, true);
    row("Edit1", "20000", "block size, bytes: minimum = 20 000", {464, 96, 65, 21}, true);
    row("ProgressBar1", "", "", {8, 128, 521, 16}, true);
    // Beside the bar, empty until a download runs.
    row("LabelRate", "", "", {537, 129, 220, 13}, true);
    row("Label7", "message number", "", {16, 168, 80, 13}, true);
    row("Button3", "download", "", {128, 160, 75, 25}, false);
    row("Button5", "Resume", "", {288, 160, 75, 25}, false);
    // The security choice and what the line has, in the free part to the right of the others.
    row("Label9", "security", "", {560, 8, 40, 13}, true);
    row("ComboBox1", "auto", "How the connection is protected", {616, 8, 81, 21}, true);
    row("Label10", "", "", {704, 12, 100, 13}, true);
}

void TestMainWindow::controls() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, hint);
    QFETCH(QRect, geometry);
    QFETCH(bool, enabled);
    FormFixture f;
    // An unknown name gives null here. The check after it leaves the test at once, so the lines
    // below can use the pointer without asking again.
    auto* w = f.form->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    // The kinds are tried in turn; the button branch covers push buttons, tool buttons and check
    // boxes through their common base. A control of none of these kinds leaves the string null,
    // which Qt compares equal to an empty one, so its row must list an empty text.
    QString shown;
    if (auto* l = qobject_cast<QLabel*>(w))
        shown = l->text();
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        shown = e->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        shown = b->text();
    else if (auto* c = qobject_cast<QComboBox*>(w))
        shown = c->currentText();
    QCOMPARE(shown, text);
    QCOMPARE(w->toolTip(), hint);
    if (qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w)) {
        // Captions keep their line and grow to the font this system has (see below).
        QCOMPARE(w->y(), geometry.y());
        QCOMPARE(w->height(), geometry.height());
        // A caption may grow and move left, never shrink or start further right: one listed at 408
        // and 47 wide passes at 400 and 55 wide, still ending at 455.
        QVERIFY(w->width() >= geometry.width());
        QVERIFY(w->x() <= geometry.x());
    } else {
        QCOMPARE(w->geometry(), geometry);
    }
    QCOMPARE(w->isEnabled(), enabled);
    // isHidden() tells whether the control itself was hidden. isVisible() would also depend on the
    // window being on screen.
    QVERIFY(!w->isHidden());
}

// Complements controls(), which lets captions grow: here they must have grown enough for the font
// in use, and not so far that they cover a neighbour.
void TestMainWindow::captionsShowTheirWholeText() {
    FormFixture f;
    // Direct children share the window's coordinates, so their rectangles can be compared. Widgets
    // nested inside a control, such as a table's viewport, have positions relative to another
    // parent and would give false overlaps.
    const QList<QWidget*> all = f.form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* w : all) {
        auto* label = qobject_cast<QLabel*>(w);
        auto* box = qobject_cast<QCheckBox*>(w);
        if (!label && !box)
            continue;
        // A label is measured by its text alone. A check box needs its size hint, which also
        // counts the square and the gap before the text.
        if (label)
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(w->objectName()));
        else
            QVERIFY2(box->sizeHint().width() <= box->width(), qPrintable(w->objectName()));
        // ... and no caption runs under another control.
        for (QWidget* other : all) {
            // isVisibleTo() answers as if the window were shown, so controls hidden on their own
            // account are passed over and the test has no need to show the window.
            if (other == w || other == f.form->mailListView1 || !other->isVisibleTo(f.form.get()))
                continue;
            // Rectangles intersect when they share at least one pixel; controls that merely touch
            // pass.
            QVERIFY2(!w->geometry().intersects(other->geometry()),
                     qPrintable(w->objectName() + " overlaps " + other->objectName()));
        }
    }
}

// What a screen reader says of each control: its name and its role ("Host or IP, edit"). An edit
// is named by its caption, which is also the edit's buddy.
void TestMainWindow::accessibleNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accessibleName");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("caption"); // the label whose buddy the control is; "" for none
    auto row = [](const char* name, const char* accessible, QAccessible::Role role,
                  const char* caption) {
        // The role is stored as a plain int, so accessibleNames() casts the interface's role the
        // same way before comparing.
        QTest::newRow(name) << name << accessible << int(role) << caption;
    };
    row("Edit2", "Host or IP", QAccessible::EditableText, "Label2");
    row("Edit3", "port", QAccessible::EditableText, "Label4");
    row("EditMB", "Default mailbox", QAccessible::EditableText, "Label6");
    row("logEdit4", "User name", QAccessible::EditableText, "Label3");
    row("passEdit5", "password", QAccessible::EditableText, "Label5");
    row("Edit1", "block size", QAccessible::EditableText, "Label8");
    row("CheckBox1", "show password", QAccessible::CheckBox, "");
    row("CheckBox2", "short headers", QAccessible::CheckBox, "");
    row("mailListView1", "messages", QAccessible::Table, "");
}

void TestMainWindow::accessibleNames() {
    QFETCH(QString, name);
    QFETCH(QString, accessibleName);
    QFETCH(int, role);
    QFETCH(QString, caption);
    FormFixture f;
    auto* w = f.form->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->accessibleName(), accessibleName);
    // This is the object that assistive tools query. Qt keeps ownership of it, so the test must
    // not delete it.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    QVERIFY(iface);
    // The name is read a second time through the interface, as the widget's property alone does
    // not prove what a screen reader receives.
    QCOMPARE(iface->text(QAccessible::Name), accessibleName);
    QCOMPARE(int(iface->role()), role);
    if (!caption.isEmpty()) {
        auto* label = f.form->findChild<QLabel*>(caption);
        QVERIFY2(label, qPrintable(caption));
        // The buddy link, the caption's text and the accessible name are tied together here:
        // rewording a caption means changing the accessible name and the table row with it.
        QCOMPARE(label->buddy(), w);
        QCOMPARE(label->text(), accessibleName);
    }
}

// The window shows the icon the program installs into the icon theme, in each installed size.
void TestMainWindow::windowIconIsTheInstalledOne_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("48") << 48;
    QTest::newRow("128") << 128;
}

void TestMainWindow::windowIconIsTheInstalledOne() {
    QFETCH(int, size);
    FormFixture f;
    const QIcon icon = f.form->windowIcon();
    QVERIFY(!icon.isNull());
    // Checked before the pixels, because QIcon scales a larger image down on request: with just
    // the 128 image present, asking for 48 would still return a picture of the right size.
    QVERIFY(icon.availableSizes().contains(QSize(size, size)));
    // The source directory comes from the environment. If the variable is unset, the path starts
    // at /data/icons, the image fails to load, and the check below prints the path that was tried.
    const QString installed = qEnvironmentVariable("TALVIREN_SOURCE_DIR") +
                              QStringLiteral("/data/icons/%1/" TALVIREN_APP_ID ".png").arg(size);
    const QImage expected(installed);
    QVERIFY2(!expected.isNull(), qPrintable(installed));
    QCOMPARE(expected.size(), QSize(size, size));
    const QImage shown = icon.pixmap(QSize(size, size)).toImage();
    // QImage treats images of different pixel formats as unequal, so both sides are brought to one
    // format first. Premultiplying also makes fully transparent pixels equal whatever colour they
    // were stored with.
    QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
             expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TestMainWindow::startState() {
    FormFixture f;
    TForm1& w = *f.form;
    QCOMPARE(w.windowTitle(), QString("TALVIREN IMAP DOWNLOADER"));
    QCOMPARE(w.Label1->text(), QString("offline"));
    QCOMPARE(w.Label_Message->text(), QString("0"));
    // With the counter at 1 here, the first command that the login tests see on a fresh window
    // goes out tagged bb2.
    QCOMPARE(w.connection().tagNumber(), 1);
    QCOMPARE(w.dialogue().step(), Dialogue::Step::Idle);
    QCOMPARE(w.dialogue().mailbox().messageCount, 0);
    // The engine's own number, kept apart from the text in Edit1; both start at 20000.
    QCOMPARE(w.engine().downloadStart().blockSize(), 20000);
    QVERIFY(!w.engine().messageList().selected());
    QVERIFY(w.blockLoop().isIdle());
    QCOMPARE(w.ProgressBar1->minimum(), 0);
    QCOMPARE(w.ProgressBar1->maximum(), 10);
    QCOMPARE(w.ProgressBar1->step(), 1);
    QCOMPARE(w.ProgressBar1->value(), 0);
    QVERIFY(!w.CheckBox1->isChecked());
    QVERIFY(!w.CheckBox2->isChecked());
    QCOMPARE(w.passEdit5->echoMode(), QLineEdit::Password);
    // Intervals are in milliseconds. They are set in advance while both timers stand still, as the
    // checks below confirm.
    QCOMPARE(w.Timer1->interval(), 50);
    QCOMPARE(w.Timer2->interval(), 100);
    QVERIFY(!w.Timer1->isActive());
    QVERIFY(!w.Timer2->isActive());
    QVERIFY(w.mailListView1->isEnabled());
    QCOMPARE(w.mailListView1->toolTip(), QString("Double Click on selected item to Download"));
    QVERIFY(f.prompts.shown.isEmpty());
}

void TestMainWindow::tabOrder() {
    FormFixture f;
    TForm1& w = *f.form;
    // The expected order is not the order on screen: the three buttons come before the host field,
    // and the security choice comes last.
    const QList<QWidget*> expected = {w.Button1,   w.Button2,  w.Button3,   w.Edit2,
                                      w.Edit3,     w.logEdit4, w.passEdit5, w.mailListView1,
                                      w.EditMB,    w.ButtonMB, w.CheckBox1, w.Button5,
                                      w.CheckBox2, w.Edit1,    w.Button6,   w.ComboBox1};
    // Walk the focus chain once round; children of the list (its viewport, scroll bars) are
    // passed over as they belong to the list.
    QList<QWidget*> seen;
    QWidget* at = w.Button1;
    // The focus chain is a ring without an end, so the step limit stops the walk when an expected
    // control is missing from it. The comparison below then fails and shows how far the walk got.
    for (int guard = 0; guard < 500 && seen.size() < expected.size(); ++guard) {
        if (expected.contains(at) && !seen.contains(at))
            seen << at;
        at = at->nextInFocusChain();
    }
    QCOMPARE(seen, expected);
}

void TestMainWindow::listColumns() {
    FormFixture f;
    QTableView* list = f.form->mailListView1;
    const QStringList captions = {"COUNT", "SIZE", "SUBJECT", "FROM", "TO", "DATE"};
    const int widths[] = {50, 70, 200, 200, 200, 200};
    QCOMPARE(list->model()->columnCount(), 6);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(list->model()->headerData(i, Qt::Horizontal).toString(), captions[i]);
        QCOMPARE(list->columnWidth(i), widths[i]);
        const auto align = Qt::Alignment(
            list->model()->headerData(i, Qt::Horizontal, Qt::TextAlignmentRole).toInt());
        // SIZE, column 1, is the one caption aligned right. The comparison also fails if another
        // column gains that flag.
        QCOMPARE(bool(align & Qt::AlignRight), i == 1);
    }
    QVERIFY(list->showGrid());
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The captions sort the list; until one is clicked it is in the mailbox's order.
    QVERIFY(list->horizontalHeader()->sectionsClickable());
    QVERIFY(list->isSortingEnabled());
    // Qt reports -1 when no column carries the sort indicator.
    QCOMPARE(list->horizontalHeader()->sortIndicatorSection(), -1);
    // Flags and alignment of a cell need a valid index, so the model gets one row first.
    f.form->mailList->addRows({{1, 0, 2345, {" Hi", " a", " b", " d"}}});
    const QModelIndex size = f.form->mailList->index(0, 1);
    QVERIFY(!(f.form->mailList->flags(size) & Qt::ItemIsEditable));
    QVERIFY(Qt::Alignment(size.data(Qt::TextAlignmentRole).toInt()) & Qt::AlignRight);
}

// Resting the pointer on the list shows its hint; on a cell whose column cuts its text off, the
// whole text comes first and the hint below it.
void TestMainWindow::listHint_data() {
    // Rows 0 to 2 refer to the three messages that listHint() adds. Their texts are written out in
    // both functions and must be kept in step, leading blanks included.
    const QString hint = "Double Click on selected item to Download";
    const QByteArray longSubject =
        " A subject far too long for its column of two hundred pixels to show in full";
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("tip");
    QTest::newRow("short subject") << 0 << 2 << hint;
    QTest::newRow("size") << 0 << 1 << hint;
    QTest::newRow("subject cut off") << 1 << 2 << QString(longSubject) + "\n" + hint;
    QTest::newRow("sender cut off, beyond Windows-1251")
        << 1 << 3 << QString(" 山田太郎 <taro.yamada@long-company-name.example.co.jp>\n") + hint;
    // A subject that looks like markup still shows as the text it is.
    QTest::newRow("markup in a cut-off subject")
        << 2 << 2
        << Qt::convertFromPlainText(QString(" <b>Offer</b> <i>that runs well past the column</i> "
                                            "edge & more\n") +
                                        hint,
                                    Qt::WhiteSpaceNormal);
    // listHint() adds three messages, so row 5 points at the empty area under them, where no cell
    // text can come before the hint.
    QTest::newRow("below the rows") << 5 << 2 << hint;
}

void TestMainWindow::listHint() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, tip);
    FormFixture f;
    TForm1& w = *f.form;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.mailList->addRows({{1, 0, 2345, {}}, {2, 0, 77, {}}, {3, 0, 5, {}}});
    // Header sets go to the rows in the order they were added: the second set, with the long
    // subject, is what the table calls row 1.
    w.mailList->setHeaders(
        {{" Hi", " a@example.org", " b@example.org", " Mon, 1 Jan 2024"},
         {" A subject far too long for its column of two hundred pixels to show in full",
          " 山田太郎 <taro.yamada@long-company-name.example.co.jp>", " b@example.org", " d"},
         {" <b>Offer</b> <i>that runs well past the column</i> edge & more", " a", " b", " d"}});
    QTableView* list = w.mailListView1;
    const int rowHeight = list->rowHeight(0);
    // Ten pixels into the column and halfway down the row. With columns of 50 and 70 before it,
    // column 2 starts at 120 and the point is at x = 130; with rows 30 high, row 1 gives y = 45.
    const QPoint at(list->columnViewportPosition(column) + 10, rowHeight * row + rowHeight / 2);
    // A point outside the viewport would not test the list. The row below the messages needs this
    // most, at five and a half row heights down.
    QVERIFY(at.y() < list->viewport()->height());
    // The event is sent by hand to the viewport, which is where a table receives its mouse and
    // help events, so no real pointer has to rest there.
    QHelpEvent event(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 2000);
    // QToolTip draws text that looks like markup as markup. That is why the row with tags in its
    // subject expects the escaped form and the others plain text.
    QCOMPARE(QToolTip::text(), tip);
    // The tip belongs to the whole application, so one left open could be mistaken for the next
    // row's.
    QToolTip::hideText();
}

void TestMainWindow::listFillsTheLowerPart_data() {
    QTest::addColumn<int>("height");
    QTest::newRow("800") << 800;
    QTest::newRow("633") << 633;
    QTest::newRow("1200") << 1200;
}

void TestMainWindow::listFillsTheLowerPart() {
    QFETCH(int, height);
    FormFixture f;
    TForm1& w = *f.form;
    w.show();
    w.resize(1023, height);
    // A window system may apply a resize later, so the height is awaited before the handler is
    // called and measured.
    QTRY_COMPARE_WITH_TIMEOUT(w.height(), height, 2000);
    w.FormResize();
    // The height counts the window's frame: without one, 633 gives a list of 383 and 1200 gives
    // 950.
    const int expected = w.frameGeometry().height() - 250;
    QCOMPARE(w.mailListView1->height(), expected);
    // QRect's bottom() is top + height - 1, the last row of pixels inside, hence the - 1 on the
    // window's height.
    QCOMPARE(w.mailListView1->geometry().bottom(), w.height() - 1); // at the bottom edge
    QCOMPARE(w.mailListView1->x(), 0);
    QCOMPARE(w.mailListView1->width(), w.width());
    // Offscreen a window has no frame: 800 pixels leave the list 550 below the 250 of controls.
    if (w.frameGeometry().height() == 800)
        QCOMPARE(w.mailListView1->height(), 550);
}

void TestMainWindow::showPassword() {
    FormFixture f;
    TForm1& w = *f.form;
    w.passEdit5->setText("s3cret");
    w.CheckBox1->click();
    QCOMPARE(w.passEdit5->echoMode(), QLineEdit::Normal);
    w.CheckBox1->click();
    QCOMPARE(w.passEdit5->echoMode(), QLineEdit::Password);
    // Switching the echo mode changes only how the text is drawn; the password itself must survive
    // both clicks.
    QCOMPARE(w.passEdit5->text(), QString("s3cret"));
}

void TestMainWindow::aboutBox() {
    FormFixture f;
    f.form->Button6->click();
    QCOMPARE(f.prompts.shown.size(), 1);
    const auto& box = f.prompts.shown.first();
    QCOMPARE(box.kind, QString("plain"));
    QCOMPARE(box.title, QString("TALVIREN IMAP DOWNLOADER"));
    // The box separates its lines with two carriage returns and holds no line feed, which the last
    // check confirms.
    const QStringList lines = box.text.split("\r\r");
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QString("TALVIREN IMAP DOWNLOADER"));
    QCOMPARE(lines[1], QString("Version 0.33"));
    QCOMPARE(lines[2], QString("5 August 2005"));
    QVERIFY(lines[3].startsWith("http"));
    QVERIFY(!box.text.contains('\n'));
}

void TestMainWindow::blockSizeNotANumberAtStart_data() {
    QTest::addColumn<QString>("blockSize");
    QTest::newRow("letters") << "2000o";
    // One more than 2147483647, the largest signed 32-bit number: made of digits throughout, yet
    // refused like letters.
    QTest::newRow("beyond 32 bits") << "2147483648";
    QTest::newRow("empty") << "";
}

void TestMainWindow::blockSizeNotANumberAtStart() {
    QFETCH(QString, blockSize);
    FormFixture f;
    TForm1& w = *f.form;
    // What a session leaves behind.
    Screen& screen = w.engine().screen();
    // The three buttons are switched on by hand so that finding them off at the end proves that
    // creatrform() did it.
    screen.setEnabled(Screen::Command::Disconnect, true);
    screen.setEnabled(Screen::Command::Download, true);
    screen.setEnabled(Screen::Command::Resume, true);
    QVERIFY(w.Button2->isEnabled());
    w.Edit1->setText(blockSize);
    // Start-up is called directly on a window already built, with the bad text in the edit. The
    // conversion error must become a box without cutting short the steps after it.
    w.creatrform();
    // The message quotes the text as typed, so the empty row expects a pair of quotes with nothing
    // between them.
    QCOMPARE(f.prompts.log(),
             QStringList{"error: '" + blockSize + "' is not a valid integer value"});
    // The rest of start-up still runs, so the window is offline in every respect.
    QVERIFY(!w.Button2->isEnabled());
    QVERIFY(!w.Button3->isEnabled());
    QVERIFY(!w.Button5->isEnabled());
    QVERIFY(w.blockLoop().isIdle());
    QVERIFY(!w.engine().messageList().selected());
    QCOMPARE(w.ProgressBar1->maximum(), 10);
    // Unchanged: a download settles it from the edit.
    QCOMPARE(w.engine().downloadStart().blockSize(), 20000);
}

void TestMainWindow::uncaughtErrorReachesTheErrorBox_data() {
    QTest::addColumn<bool>("programError"); // AppError, or any other exception
    QTest::newRow("the program's own error") << true;
    QTest::newRow("an exception from elsewhere") << false;
}

void TestMainWindow::uncaughtErrorReachesTheErrorBox() {
    QFETCH(bool, programError);
    FormFixture f;
    int runs = 0;
    // guarded() is the wrapper that event handlers run in: it catches what they throw and reports
    // it through the prompts. Both throws carry the same text, so the two rows can expect the same
    // box.
    f.form->guarded([&] {
        ++runs;
        if (programError)
            throw AppError(QStringLiteral("disk on fire"));
        throw std::runtime_error("disk on fire");
    });
    QCOMPARE(runs, 1); // run once, not again
    QCOMPARE(f.prompts.log(), QStringList{"error: disk on fire"});
    // The program goes on: the next event reaches its handler as usual.
    f.form->Button6->click();
    QCOMPARE(f.prompts.count("plain"), 1);
    QCOMPARE(f.prompts.count("error"), 1);
    QCOMPARE(f.form->Label1->text(), QString("offline"));
}

// Closing saves the settings; when no place can be written, the error ends the close handler
// before it agrees to close: the error box says why, and the window stays open. Once the disk
// has room again, the next close goes through.
void TestMainWindow::closeWhoseSaveFailsKeepsTheWindowOpen() {
    // A budget of 0 makes saving fail as on a full disk. The layer is declared before the fixture
    // that holds its address, so it is destroyed after it.
    FaultyFileLayer disk(0);
    FormFixture f(&disk);
    f.form->show();
    QVERIFY(!f.form->close());
    QVERIFY(f.form->isVisible());
    QCOMPARE(f.prompts.count("error"), 1);
    // The box must contain the system's own wording for a full disk, not just a general failure
    // message.
    QVERIFY2(f.prompts.shown.last().text.contains(std::strerror(ENOSPC)),
             qPrintable(f.prompts.shown.last().text));
    QCOMPARE(f.prompts.shown.size(), 1);

    disk.setBudget(1 << 20);
    QVERIFY(f.form->close());
    QVERIFY(!f.form->isVisible());
    // Still the one box from the failed attempt: the successful close adds none.
    QCOMPARE(f.prompts.shown.size(), 1);
}

void TestMainWindow::startsFromTheSettingsFile_data() {
    QTest::addColumn<QByteArray>("file");
    // host, user, password, port, block size, mailbox, security choice
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QStringList>("boxes");
    // A file of six lines has no security entry, and the choice comes up as auto.
    QTest::newRow("six lines") << QByteArray("mail.example.org\r\nbob\r\npw\r\n993\r\n30000\r\n"
                                             "Archive\r\n")
                               << QStringList{"mail.example.org", "bob", "pw", "993", "30000",
                                              "Archive",          "auto"}
                               << QStringList{};
    // The file's word differs from the entry shown: starttls selects STARTTLS, and tls in the next
    // row selects SSL/TLS.
    QTest::newRow("seven lines") << QByteArray("h\r\nbob\r\npw\r\n143\r\n30000\r\nINBOX\r\n"
                                               "starttls\r\n")
                                 << QStringList{"h",     "bob",   "pw",      "143",
                                                "30000", "INBOX", "STARTTLS"}
                                 << QStringList{};
    // The unusable block size stays in its edit for the user to correct, the lines after it are
    // still loaded, and the error box appears once.
    QTest::newRow("block size with letters")
        << QByteArray("h\r\nu\r\n\r\n143\r\n20k\r\nINBOX\r\ntls\r\n")
        << QStringList{"h", "u", "", "143", "20k", "INBOX", "SSL/TLS"}
        << QStringList{"error: '20k' is not a valid integer value"};
    // With lines four to seven absent, the port comes up empty, while block size, mailbox and
    // security take 20000, INBOX and auto. Plain line feeds are read as well as the CRLF pairs of
    // the other rows.
    QTest::newRow("three lines, LF ends")
        << QByteArray("h\nu\np w\n") << QStringList{"h", "u", "p w", "", "20000", "INBOX", "auto"}
        << QStringList{};
}

void TestMainWindow::startsFromTheSettingsFile() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, edits);
    QFETCH(QStringList, boxes);
    QTemporaryDir root;
    // The three places given to SettingsFile get a directory each, and the file is put in the
    // first alone, so the values checked below can have come from nowhere else among them.
    for (const char* sub : {"work", "program", "config"})
        QDir(root.path()).mkpath(sub);
    writeBytes(root.filePath("work/settings.ini"), file);
    SettingsFile settings(
        {root.filePath("work"), root.filePath("program"), root.filePath("config")},
        PasswordProtector::forThisUser(), FileLayer::system());
    ScriptedSocket socket;
    ScriptedPrompts prompts;
    FormPorts ports;
    ports.socket = &socket;
    ports.prompts = &prompts;
    ports.settings = &settings;
    // Declared last so that it is destroyed first: the window was handed pointers to the socket,
    // prompts and settings above.
    TForm1 w(ports);
    // The extra parentheses keep the commas inside the braces from being read as separators of the
    // macro's arguments.
    QCOMPARE((QStringList{w.Edit2->text(), w.logEdit4->text(), w.passEdit5->text(), w.Edit3->text(),
                          w.Edit1->text(), w.EditMB->text(), w.ComboBox1->currentText()}),
             edits);
    QCOMPARE(prompts.log(), boxes);
    // Whatever the file held, start-up ends offline with only connect and About enabled.
    QVERIFY(w.Button1->isEnabled());
    QVERIFY(w.Button6->isEnabled());
    QVERIFY(!w.Button2->isEnabled());
    QVERIFY(!w.Button3->isEnabled());
    QVERIFY(!w.Button5->isEnabled());
    QVERIFY(w.blockLoop().isIdle());
    QCOMPARE(w.ProgressBar1->maximum(), 10);
}

// The security choice: its entries, its caption (which a screen reader follows, as a combo box's
// own name is the entry it shows), and that closing saves it as the settings file's seventh line.
void TestMainWindow::securityChoice() {
    FormFixture f;
    TForm1& w = *f.form;
    QStringList entries;
    for (int i = 0; i < w.ComboBox1->count(); ++i)
        entries << w.ComboBox1->itemText(i);
    QCOMPARE(entries, (QStringList{"auto", "SSL/TLS", "STARTTLS", "none"}));
    QCOMPARE(w.ComboBox1->accessibleName(), QString("security"));
    QCOMPARE(w.Label9->buddy(), w.ComboBox1);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w.ComboBox1);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::ComboBox);
    QCOMPARE(w.Label10->text(), QString());

    w.ComboBox1->setCurrentIndex(2);
    // The close handler is called directly. It returns true when the window may close, which here
    // means that the settings were saved.
    QVERIFY(w.formclose());
    const QList<QByteArray> lines = contentsOf(f.settings->savePath()).split('\n');
    // Guards the index below: a shorter file fails the test here instead of being read past its
    // end.
    QVERIFY(lines.size() >= 7);
    // Splitting at the line feed leaves the carriage return on each piece, so the seventh line,
    // index 6, ends in one.
    QCOMPARE(lines[6], QByteArray("starttls\r"));
}

// Supplies main() with an application object and runs the tests. The moc file is included after it
// because a class with Q_OBJECT that is defined in a source file needs its generated code in the
// same unit.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
