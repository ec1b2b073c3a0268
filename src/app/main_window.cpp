#include "app/main_window.h"

#include "app/app_info.h"
#include "app/message_list_tip.h"
#include "app/presenter.h"
#include "app/progress_bar.h"
#include "app/qt_prompts.h"
#include "app/security_choice.h"
#include "app/settings_binding.h"
#include "app/settings_file.h"
#include "app/user_config_dir.h"
#include "app/window_entries.h"
#include "download/block_loop.h"
#include "io/file_layer.h"
#include "session/defaults.h"
#include "session/dialogue.h"
#include "session/message_list_model.h"
#include "session/message_sort.h"
#include "session/qt_client_socket.h"
#include "session/screen.h"
#include "session/status_texts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

namespace {

// The window's design: client area, and each control's left, top, width and height.
constexpr int DesignWidth = 1023;
constexpr int DesignHeight = 633;
constexpr int ListTop = 208;
// The list's height is the window's whole height (frame and title bar included) less this.
constexpr int ListHeightMargin = 250;

template <typename T> T* place(T* widget, const char* name, int x, int y, int w, int h) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const char* text, bool centred, int x, int y,
              int w, int h) {
    auto* l = place(new QLabel(QString::fromLatin1(text), parent), name, x, y, w, h);
    l->setAlignment(centred ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// The sizes below were laid out for a narrow font (MS Sans Serif). With the font this system has, a
// caption or a check box grows to show its whole text and, where it would run under the control to
// its right (at `limit`), moves left instead.
void fitText(QWidget* w, int limit) {
    int width = w->width();
    if (auto* l = qobject_cast<QLabel*>(w))
        width = std::max(width, l->fontMetrics().horizontalAdvance(l->text()) + 2);
    else
        width = std::max(width, w->sizeHint().width());
    int left = w->x();
    if (left + width > limit)
        left = std::max(0, limit - width);
    w->setGeometry(left, w->y(), width, w->height());
}

QLineEdit* edit(QWidget* parent, const char* name, const QString& text, const QString& hint, int x,
                int y, int w, int h) {
    auto* e = place(new QLineEdit(text, parent), name, x, y, w, h);
    e->setToolTip(hint);
    return e;
}

QPushButton* button(QWidget* parent, const char* name, const char* text, int x, int y, int w,
                    int h) {
    return place(new QPushButton(QString::fromLatin1(text), parent), name, x, y, w, h);
}

// The icon the desktop shows for the program, in the sizes installed into the icon theme.
QIcon programIcon() {
    QIcon icon;
    for (const int size : {48, 128})
        icon.addFile(QStringLiteral(":/icons/%1/%2.png").arg(size).arg(AppInfo::Id),
                     QSize(size, size));
    return icon;
}

} // namespace

TForm1::TForm1(FormPorts ports, QWidget* parent) : QWidget(parent) {
    ClientSocket* socket = ports.socket;
    if (!socket) {
        ownSocket_ = std::make_unique<QtClientSocket>();
        socket = ownSocket_.get();
    }
    Prompts* prompts = ports.prompts;
    if (!prompts) {
        ownPrompts_ = std::make_unique<QtPrompts>(this);
        prompts = ownPrompts_.get();
    }
    if (ports.settings) {
        settings_ = ports.settings;
    } else {
        ownSettings_ = std::make_unique<SettingsFile>(SettingsFile::forThisProgram());
        settings_ = ownSettings_.get();
    }

    buildControls();
    entries_ = std::make_unique<WindowEntries>(WindowEntries::Fields{
        Edit2, Edit3, logEdit4, passEdit5, EditMB, Edit1, CheckBox2, ComboBox1});
    EnginePorts enginePorts = ports;
    enginePorts.socket = socket;
    enginePorts.prompts = prompts;
    enginePorts.entries = entries_.get();
    if (enginePorts.trustStoreFile.isEmpty())
        enginePorts.trustStoreFile = trustStorePath();
    if (enginePorts.unfinishedDownloadsFile.isEmpty())
        enginePorts.unfinishedDownloadsFile = unfinishedDownloadsPath();
    enginePorts.idleTitle = windowTitle();
    engine_ = std::make_unique<Engine>(enginePorts);
    Timer1 = &engine_->blockLoop().Timer1;
    Timer2 = &engine_->dialogue().Timer2;
    stallWatch = engine_->stallWatch;
    buildList();
    presenter_ = new Presenter(engine_->screen(), *this);
    presenter_->paint(Screen::All);
    wireEvents();
    guarded([this] { creatrform(); });
}

TForm1::~TForm1() {
    // The presenter paints no more: the widgets go before the engine's last words.
    delete presenter_;
    presenter_ = nullptr;
    engine_.reset();
}

void TForm1::buildControls() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(AppInfo::Title);
    setWindowIcon(programIcon());
    resize(DesignWidth, DesignHeight);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    Label1 = label(this, "Label1", statusText::Offline, true, 104, 88, 28, 13);
    Label2 = label(this, "Label2", "Host or IP", true, 8, 8, 47, 13);
    Label3 = label(this, "Label3", "User name", true, 8, 40, 51, 13);
    Label4 = label(this, "Label4", "port", false, 240, 8, 18, 13);
    Label5 = label(this, "Label5", "password", false, 216, 40, 45, 13);
    Label6 = label(this, "Label6", "Default mailbox", false, 384, 8, 72, 13);
    Label7 = label(this, "Label7", "message number", false, 16, 168, 80, 13);
    Label_Message = label(this, "Label_Message", "0", true, 104, 168, 6, 13);
    Label8 = label(this, "Label8", "block size", true, 408, 96, 47, 13);
    // The status line and the message number grow to the right with their text, as auto-sized
    // labels do; the status texts are kept short enough to end before the disconnect button.
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Up to three lines, down to the progress bar: the countdown of a lost line is longer than
    // the space before the disconnect button.
    Label1->setWordWrap(true);
    Label1->resize(124, 39);
    Label_Message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label_Message->resize(22, 13);

    Button1 = button(this, "Button1", "connect", 8, 88, 75, 25);
    Button2 = button(this, "Button2", "disconnect", 232, 88, 75, 25);
    Button3 = button(this, "Button3", "download", 128, 160, 75, 25);
    Button5 = button(this, "Button5", "Resume", 288, 160, 75, 25);
    ButtonStop = button(this, "ButtonStop", "stop", 368, 160, 75, 25);
    ButtonStop->setToolTip(QStringLiteral("Stop the download; Resume goes on from the file"));
    ButtonStop->setEnabled(false);
    Button6 = button(this, "Button6", "About", 488, 64, 41, 17);

    Edit2 = edit(this, "Edit2", "", "address of IMAP server", 72, 8, 121, 21);
    const QString port = QString::number(defaults::Port);
    Edit3 = edit(this, "Edit3", port, QStringLiteral("IMAP port (default: %1)").arg(port), 272, 8,
                 41, 21);
    logEdit4 = edit(this, "logEdit4", "", "login", 72, 40, 121, 21);
    passEdit5 = edit(this, "passEdit5", "", "password", 272, 40, 121, 21);
    passEdit5->setEchoMode(QLineEdit::Password);
    passEdit5->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // '*'
    const QString inbox = QString::fromLatin1(defaults::Mailbox);
    EditMB = edit(this, "EditMB", inbox, QStringLiteral("Working mailbox (default: %1)").arg(inbox),
                  464, 8, 65, 21);
    ButtonMB = place(new QToolButton(this), "ButtonMB", 531, 8, 21, 21);
    ButtonMB->setArrowType(Qt::DownArrow);
    ButtonMB->setToolTip(QStringLiteral("Mailboxes on the server: choose one to open it"));
    ButtonMB->setAccessibleName(QStringLiteral("mailboxes on the server"));
    ButtonMB->setEnabled(false);
    menuMB = new QMenu(ButtonMB);
    ButtonMB->setMenu(menuMB);
    ButtonMB->setPopupMode(QToolButton::InstantPopup);
    // The arrow says it all: no second, smaller one for the menu.
    ButtonMB->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    Edit1 = edit(this, "Edit1", QString::number(defaults::BlockSize),
                 QStringLiteral("block size, bytes: minimum = 20 000"), 464, 96, 65, 21);

    CheckBox1 =
        place(new QCheckBox(QStringLiteral("show password"), this), "CheckBox1", 399, 38, 97, 17);
    CheckBox2 =
        place(new QCheckBox(QStringLiteral("short headers"), this), "CheckBox2", 400, 64, 97, 17);
    CheckBox2->setToolTip(QStringLiteral("Don't Load -SUBJ-FROM-TO-DATE"));

    Label9 = label(this, "Label9", "security", false, 560, 8, 40, 13);
    ComboBox1 = place(new QComboBox(this), "ComboBox1", 616, 8, 81, 21);
    ComboBox1->addItems(securityChoiceEntries());
    ComboBox1->setToolTip(QStringLiteral("How the connection is protected"));
    // Shows nothing until a line is up; then "TLS 1.3", "TLS 1.2" or "not encrypted".
    Label10 = label(this, "Label10", "", false, 704, 12, 100, 13);
    // A screen reader names each edit by its caption ("Host or IP, edit"): the caption is the
    // edit's buddy, and the name is also set on the edit itself, so it does not depend on how the
    // platform's accessibility bridge follows buddies.
    const std::pair<QLabel*, QWidget*> captioned[] = {
        {Label2, Edit2},     {Label4, Edit3}, {Label6, EditMB},   {Label3, logEdit4},
        {Label5, passEdit5}, {Label8, Edit1}, {Label9, ComboBox1}};
    for (const auto& [caption, field] : captioned) {
        caption->setBuddy(field);
        field->setAccessibleName(caption->text());
    }
    CheckBox1->setAccessibleName(CheckBox1->text());
    CheckBox2->setAccessibleName(CheckBox2->text());
    const std::pair<QWidget*, int> captions[] = {
        {Label2, 70},  {Label4, 270}, {Label6, 462},     {Label3, 70},     {Label5, 270},
        {Label8, 462}, {Label7, 102}, {CheckBox1, 1023}, {CheckBox2, 486}, {Label9, 614}};
    for (const auto& [widget, limit] : captions)
        fitText(widget, limit);

    ProgressBar1 = place(new ProgressBar(this), "ProgressBar1", 8, 128, 521, 16);
    ProgressBar1->setTextVisible(false);
    // A range for the window as built; start-up sets the one the dialogue uses.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setStep(10);
    ProgressBar1->setValue(0);
    // The rate and the time left of a running download, beside the bar; empty otherwise.
    LabelRate = label(this, "LabelRate", "", false, 537, 129, 220, 13);
    LabelRate->setAccessibleName(QStringLiteral("download rate"));

    mailListView1 = place(new QTableView(this), "mailListView1", 0, ListTop, DesignWidth,
                          DesignHeight - ListTop);

    // The tab order; the progress bar takes no focus.
    QWidget* order[] = {Button1,    Button2,       Button3, Edit2,    Edit3,     logEdit4,
                        passEdit5,  mailListView1, EditMB,  ButtonMB, CheckBox1, Button5,
                        ButtonStop, CheckBox2,     Edit1,   Button6,  ComboBox1};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void TForm1::buildList() {
    mailList = &engine_->rows();
    // The view shows the rows in the order the user sorted them by; the engine keeps them in the
    // mailbox's order, and every row the view names is mapped back to its record.
    mailSort = new MessageSortModel(*mailList, this);
    mailListView1->setModel(mailSort);
    mailListView1->setItemDelegate(new MessageListTip(mailListView1));
    mailListView1->setToolTip(QStringLiteral("Double Click on selected item to Download"));
    mailListView1->setAccessibleName(QStringLiteral("messages"));
    mailListView1->setShowGrid(true);
    mailListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    mailListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    mailListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mailListView1->setWordWrap(false);
    mailListView1->setTabKeyNavigation(false);
    mailListView1->verticalHeader()->hide();
    mailListView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    mailListView1->verticalHeader()->setDefaultSectionSize(17);
    mailListView1->horizontalHeader()->setHighlightSections(false);
    // Unsorted until a column's caption is clicked: the mailbox's order.
    mailListView1->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    mailListView1->setSortingEnabled(true);
    mailListView1->horizontalHeader()->setStretchLastSection(false);
    // The columns keep their widths where the style asks more of a section (Windows leaves room
    // for the sort arrow beside the caption); the user can still narrow one by hand.
    mailListView1->horizontalHeader()->setMinimumSectionSize(20);
    const int widths[MessageListModel::ColumnCount] = {50, 70, 200, 200, 200, 200};
    for (int i = 0; i < MessageListModel::ColumnCount; ++i)
        mailListView1->setColumnWidth(i, widths[i]);
    // The selection stays visible when the list loses the focus.
    QPalette palette = mailListView1->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    mailListView1->setPalette(palette);
    // A listing that replaces the rows whole (the program's own try at a lost line) keeps the
    // selected message selected and the list where it was scrolled to.
    QObject::connect(mailList, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        const std::optional<int> row = selectedRow();
        keptUid_ = row ? mailList->row(*row).uid : 0;
        keptScroll_ = mailListView1->verticalScrollBar()->value();
    });
    QObject::connect(mailList, &QAbstractItemModel::modelReset, this, [this] {
        const int row = mailList->rowOfUid(keptUid_);
        keptUid_ = 0;
        if (row < 0)
            return;
        const QModelIndex shown = mailSort->mapFromSource(mailList->index(row, 0));
        mailListView1->selectionModel()->setCurrentIndex(
            shown, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        mailListView1->verticalScrollBar()->setValue(keptScroll_);
    });
    mailListView1->viewport()->installEventFilter(this);
    mailListView1->installEventFilter(this);
}

void TForm1::wireEvents() {
    Engine& e = *engine_;
    QObject::connect(Button1, &QPushButton::clicked, this, [&e] { e.connectClicked(); });
    QObject::connect(Button2, &QPushButton::clicked, this, [&e] { e.disconnectClicked(); });
    QObject::connect(Button3, &QPushButton::clicked, this, [&e] { e.downloadClicked(); });
    QObject::connect(Button5, &QPushButton::clicked, this, [&e] { e.resumeClicked(); });
    QObject::connect(ButtonStop, &QPushButton::clicked, this, [&e] { e.stopClicked(); });
    QObject::connect(Button6, &QPushButton::clicked, this,
                     [this] { guarded([this] { about(); }); });
    QObject::connect(CheckBox1, &QCheckBox::clicked, this,
                     [this] { guarded([this] { CheckBox1Click(); }); });
    // The names are asked for as the menu opens; it shows them when they come, open or not.
    QObject::connect(menuMB, &QMenu::aboutToShow, this, [&e] { e.mailboxListOpened(); });
    // Enter in a field of the connection connects, as the button does when it can.
    for (QLineEdit* field : {Edit2, Edit3, logEdit4, passEdit5, EditMB})
        QObject::connect(field, &QLineEdit::returnPressed, this, [this] {
            if (Button1->isEnabled())
                Button1->click();
        });
}

void TForm1::fillMailboxMenu() {
    const Screen& screen = engine_->screen();
    menuMB->clear();
    for (const QString& name : screen.mailboxNames()) {
        // The name as it is: an ampersand is no shortcut here.
        QString shown = name;
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = menuMB->addAction(shown);
        QObject::connect(action, &QAction::triggered, this,
                         [this, name] { engine_->mailboxChosen(name); });
    }
    if (screen.mailboxNames().isEmpty()) {
        const QString note = screen.mailboxNote().isEmpty()
                                 ? QStringLiteral("the server listed no mailboxes")
                                 : screen.mailboxNote();
        menuMB->addAction(note)->setEnabled(false);
    }
}

void TForm1::mailListView1Click() {
    engine_->listClicked(selectedRow());
}

void TForm1::mailListView1KeyDown() {
    engine_->listKeyReleased(selectedRow());
}

std::optional<int> TForm1::selectedRow() const {
    const QItemSelectionModel* selection = mailListView1->selectionModel();
    const QModelIndexList rows = selection ? selection->selectedRows() : QModelIndexList();
    if (rows.isEmpty())
        return std::nullopt;
    return mailSort->mapToSource(rows.first()).row();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mailListView1->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease)
            mailListView1Click();
        else if (event->type() == QEvent::MouseButtonDblClick) {
            // Let the view select the row under the pointer first.
            const bool handled = QWidget::eventFilter(watched, event);
            engine_->listDoubleClicked();
            return handled;
        }
    } else if (watched == mailListView1 && event->type() == QEvent::KeyRelease) {
        mailListView1KeyDown();
    } else if (watched == mailListView1 && event->type() == QEvent::KeyPress) {
        // Enter on a row downloads it, as a double click does.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && selectedRow()) {
            engine_->listDoubleClicked();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::guarded(const std::function<void()>& handler) {
    engine_->guarded(handler);
}

SettingsFields TForm1::settingsFields() const {
    return {Edit2, logEdit4, passEdit5, Edit3, Edit1, EditMB, ComboBox1};
}

void TForm1::creatrform() {
    // A settings file that can't be read is reported and start-up goes on.
    guarded([this] { loadSettingsInto(settingsFields(), *settings_, engine_->prompts()); });
    engine_->start();
}

void TForm1::FormResize() {
    const int height = frameGeometry().height() - ListHeightMargin;
    mailListView1->setGeometry(0, this->height() - height, this->width(), height);
}

void TForm1::CheckBox1Click() {
    passEdit5->setEchoMode(CheckBox1->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void TForm1::about() {
    const QString gap = QStringLiteral("\r\r");
    engine_->prompts().plain(AppInfo::Title, AppInfo::Title + gap + AppInfo::Version + gap +
                                                 AppInfo::Date + gap + AppInfo::WebPage);
}

bool TForm1::formclose() {
    if (!engine_->close())
        return false;
    saveSettingsFrom(settingsFields(), *settings_);
    return true;
}

void TForm1::closeEvent(QCloseEvent* event) {
    bool closes = false;
    guarded([&] { closes = formclose(); });
    if (closes)
        event->accept();
    else
        event->ignore();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    guarded([this] { FormResize(); });
}

void TForm1::bringToFront() {
    if (isMinimized())
        showMaximized();
    show();
    raise();
    activateWindow();
}
