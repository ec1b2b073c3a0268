#include "app/main_window.h"

#include "app/app_info.h"
#include "app/qt_prompts.h"
#include "app/settings_binding.h"
#include "app/settings_file.h"
#include "app/user_config_dir.h"
#include "app/watching_prompts.h"
#include "download/block_loop.h"
#include "download/download_memory.h"
#include "download/download_start.h"
#include "download/reconnector.h"
#include "download/unfinished_downloads.h"
#include "imap/commands.h"
#include "io/file_layer.h"
#include "session/app_error.h"
#include "session/connection.h"
#include "session/dialogue.h"
#include "session/line_security.h"
#include "session/message_list.h"
#include "session/message_list_model.h"
#include "session/message_list_tip.h"
#include "session/progress_bar.h"
#include "session/qt_client_socket.h"
#include "session/security_choice.h"
#include "session/trust_store.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTimer>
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

QLineEdit* edit(QWidget* parent, const char* name, const char* text, const char* hint, int x, int y,
                int w, int h) {
    auto* e = place(new QLineEdit(QString::fromLatin1(text), parent), name, x, y, w, h);
    e->setToolTip(QString::fromLatin1(hint));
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
    session_.listRowBound = std::max(ports.listRowBound, 0);
    if (ports.socket) {
        socket_ = ports.socket;
    } else {
        ownSocket_ = std::make_unique<QtClientSocket>();
        socket_ = ownSocket_.get();
    }
    if (ports.prompts) {
        prompts_ = ports.prompts;
    } else {
        ownPrompts_ = std::make_unique<QtPrompts>(this);
        prompts_ = ownPrompts_.get();
    }
    ownerPrompts_ = prompts_;
    watchingPrompts_ = std::make_unique<WatchingPrompts>(*prompts_);
    prompts_ = watchingPrompts_.get();
    files_ = ports.files ? ports.files : &FileLayer::system();
    if (ports.settings) {
        settings_ = ports.settings;
    } else {
        ownSettings_ = std::make_unique<SettingsFile>(SettingsFile::forThisProgram());
        settings_ = ownSettings_.get();
    }

    buildControls();
    trustStore_ = std::make_unique<TrustStore>(
        ports.trustStoreFile.isEmpty() ? trustStorePath() : ports.trustStoreFile);
    security_ = std::make_unique<LineSecurity>(c_, *socket_, *prompts_, *trustStore_);
    connection_ = std::make_unique<Connection>(session_, c_, *socket_, *prompts_, ports.stallLimit);
    connection_->security = security_.get();
    messageList_ = std::make_unique<MessageList>(session_, c_);
    dialogue_ =
        std::make_unique<Dialogue>(session_, c_, *connection_, *socket_, *messageList_, *prompts_);
    blockLoop_ = std::make_unique<BlockLoop>(session_, c_, *connection_, *prompts_, *files_);
    downloadStart_ = std::make_unique<DownloadStart>(session_, c_, *blockLoop_, *prompts_, *files_);
    reconnector_ = new Reconnector(session_, c_, *connection_, *dialogue_, *blockLoop_, *prompts_,
                                   RetrySchedule(ports.firstRetryWait, ports.mostRetryWait));
    watchingPrompts_->beforeBox = [this] { reconnector_->boxShown(); };
    unfinished_ = std::make_unique<UnfinishedDownloads>(ports.unfinishedDownloadsFile.isEmpty()
                                                            ? unfinishedDownloadsPath()
                                                            : ports.unfinishedDownloadsFile,
                                                        *files_);
    memory_ = std::make_unique<DownloadMemory>(session_, c_, *blockLoop_, *prompts_, *unfinished_);
    blockLoop_->onBegun = [this](const DownloadJob& job) { memory_->remember(job); };
    blockLoop_->onStopped = [this](const DownloadJob& job) { memory_->remember(job); };
    blockLoop_->onAbandoned = [this](const DownloadJob& job) { memory_->forget(job); };
    blockLoop_->onCompleted = [this](const DownloadJob& job) { memory_->forget(job); };
    // Said once, after the handler that met it, and not as a box of the download's own: the
    // download goes on, and so do the program's tries at a lost line.
    memory_->onStoreError = [this](const QString& error) {
        QTimer::singleShot(0, this, [this, error] {
            guarded([&] {
                ownerPrompts_->warning(
                    QStringLiteral("The unfinished download can't be written down for the next "
                                   "start: ") +
                    error);
            });
        });
    };
    dialogue_->onListed = [this] {
        if (reconnector_->state() == Reconnector::State::Reconnecting)
            reconnector_->listed();
        else
            memory_->offer();
    };
    messageList_->onNumberShown = [this] { fitMessageNumber(); };
    blockLoop_->setRateLabel(LabelRate);
    connection_->onReplyBytes = [this] { dialogue_->advance(); };
    connection_->onFetchBytes = [this](std::string_view bytes) { blockLoop_->feed(bytes); };
    connection_->onClosed = [this] {
        const bool downloading = blockLoop_->isRunning();
        // The program gave up the replies of a stopped download (silent past the stall limit, or
        // unreadable): the line is taken up again, and Resume is left to the user, as the stop
        // said. A server that closes the line after a refusal is not tried again.
        const bool drainGivenUp = blockLoop_->isDraining() && connection_->isAbandoning();
        security_->lineClosed();
        blockLoop_->connectionClosed();
        // A line lost under a running download, or under a try to take one up again, is tried
        // again by the program; a line the user closed is not.
        if (!closingByUser_ && (downloading || drainGivenUp || reconnector_->isActive()))
            reconnector_->lineLost(downloading ? Reconnector::Then::Resume
                                               : Reconnector::Then::OfferResume);
    };
    connection_->isDraining = [this] { return blockLoop_->isDraining(); };
    connection_->isWaitingForServer = [this] {
        const auto state = session_.sessionState;
        const bool dialogue = state >= SessionState::AwaitGreeting &&
                              state < SessionState::Listed && Timer2->isActive();
        return dialogue || (blockLoop_->outstanding() && Timer1->isActive()) ||
               blockLoop_->isDraining();
    };
    stallWatch = new QTimer(this);
    stallWatch->setInterval(int(std::clamp<long long>(ports.stallLimit.count() / 10, 20, 1000)));
    wireEvents();
    guarded([this] { creatrform(); });
}

TForm1::~TForm1() {
    // The socket may outlive the window in tests; its events must not reach freed handlers.
    socket_->disconnect(this);
    socket_->judgeCertificate = nullptr;
    Timer1->stop();
    Timer2->stop();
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

    Label1 = label(this, "Label1", "offline", true, 104, 88, 28, 13);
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
    Button6 = button(this, "Button6", "About", 488, 64, 41, 17);

    Edit2 = edit(this, "Edit2", "", "address of IMAP server", 72, 8, 121, 21);
    Edit3 = edit(this, "Edit3", "143", "IMAP port (default: 143)", 272, 8, 41, 21);
    logEdit4 = edit(this, "logEdit4", "", "login", 72, 40, 121, 21);
    passEdit5 = edit(this, "passEdit5", "", "password", 272, 40, 121, 21);
    passEdit5->setEchoMode(QLineEdit::Password);
    passEdit5->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // '*'
    EditMB = edit(this, "EditMB", "INBOX", "Working mailbox (default: INBOX)", 464, 8, 65, 21);
    Edit1 = edit(this, "Edit1", "20000", "block size, bytes: minimum = 20 000", 464, 96, 65, 21);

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

    mailList = new MessageListModel(this);
    mailListView1 = place(new QTableView(this), "mailListView1", 0, ListTop, DesignWidth,
                          DesignHeight - ListTop);
    mailListView1->setModel(mailList);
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
    mailListView1->horizontalHeader()->setSectionsClickable(false);
    mailListView1->horizontalHeader()->setHighlightSections(false);
    mailListView1->horizontalHeader()->setStretchLastSection(false);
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
    mailListView1->viewport()->installEventFilter(this);
    mailListView1->installEventFilter(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Timer1 paces the repaints of a running download's progress: about 20 a second at most.
    Timer1->setInterval(50);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(100);

    // The tab order; the progress bar takes no focus.
    QWidget* order[] = {Button1,  Button2,   Button3,       Edit2,   Edit3,
                        logEdit4, passEdit5, mailListView1, EditMB,  CheckBox1,
                        Button5,  CheckBox2, Edit1,         Button6, ComboBox1};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    c_.Form1 = this;
    c_.Label1 = Label1;
    c_.Label_Message = Label_Message;
    c_.Button1 = Button1;
    c_.Button2 = Button2;
    c_.Button3 = Button3;
    c_.Button5 = Button5;
    c_.Button6 = Button6;
    c_.Edit1 = Edit1;
    c_.Edit2 = Edit2;
    c_.Edit3 = Edit3;
    c_.logEdit4 = logEdit4;
    c_.passEdit5 = passEdit5;
    c_.EditMB = EditMB;
    c_.mailListView1 = mailListView1;
    c_.mailList = mailList;
    c_.ProgressBar1 = ProgressBar1;
    c_.CheckBox1 = CheckBox1;
    c_.CheckBox2 = CheckBox2;
    c_.ComboBox1 = ComboBox1;
    c_.Label10 = Label10;
    c_.Timer1 = Timer1;
    c_.Timer2 = Timer2;
}

void TForm1::wireEvents() {
    auto on = [this](auto* sender, auto signal, std::function<void()> handler) {
        QObject::connect(sender, signal, this, [this, handler] { guarded(handler); });
    };
    Connection& cn = *connection_;
    on(Button1, &QPushButton::clicked, [this, &cn] { byUser([&cn] { cn.conn(); }); });
    // Once the user drops the line, no try of the program's own will need the password.
    on(Button2, &QPushButton::clicked, [this, &cn] {
        byUser([this, &cn] {
            session_.password.clear();
            cn.disconnect();
        });
    });
    on(Button3, &QPushButton::clicked, [this] { byUser([this] { downloadStart_->download(); }); });
    on(Button5, &QPushButton::clicked, [this] { byUser([this] { blockLoop_->Button5Click(); }); });
    on(Button6, &QPushButton::clicked, [this] { about(); });
    on(CheckBox1, &QCheckBox::clicked, [this] { CheckBox1Click(); });
    // Ticks and the line's own events drive a dialogue or a download that runs on its own: an
    // error there ends it, rather than leaving it to fail again at the next tick or read.
    auto onLine = [this](auto* sender, auto signal, std::function<void()> handler) {
        QObject::connect(sender, signal, this, [this, handler] { guardedLine(handler); });
    };
    onLine(Timer1, &QTimer::timeout, [this] { blockLoop_->Timer1Timer(); });
    onLine(Timer2, &QTimer::timeout, [this] { dialogue_->Timer2Timer(); });
    onLine(stallWatch, &QTimer::timeout, [this] { connection_->checkStall(); });
    onLine(reconnector_->retryTimer(), &QTimer::timeout, [this] { reconnector_->tick(); });
    stallWatch->start();
    on(socket_, &ClientSocket::lookup, [&cn] { cn.dns(); });
    on(socket_, &ClientSocket::connecting, [&cn] { cn.connecting(); });
    on(socket_, &ClientSocket::connected, [&cn] { cn.connect(); });
    onLine(socket_, &ClientSocket::encrypted, [this] {
        security_->encrypted();
        dialogue_->upgraded();
    });
    on(socket_, &ClientSocket::disconnected, [&cn] { cn.discon(); });
    onLine(socket_, &ClientSocket::readyRead, [&cn] { cn.socketread(); });
    on(socket_, &ClientSocket::errorOccurred, [&cn] { cn.errconn(); });
    QObject::connect(socket_, &ClientSocket::failure, this,
                     [this](const QString& message) { prompts_->errorBox(message); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mailListView1->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease)
            guarded([this] { messageList_->mailListView1Click(); });
        else if (event->type() == QEvent::MouseButtonDblClick) {
            // Let the view select the row under the pointer first.
            const bool handled = QWidget::eventFilter(watched, event);
            guarded([this] { downloadStart_->download(); });
            return handled;
        }
    } else if (watched == mailListView1 && event->type() == QEvent::KeyRelease) {
        guarded([this] { messageList_->mailListView1KeyDown(); });
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::byUser(const std::function<void()>& handler) {
    reconnector_->cancel();
    closingByUser_ = true;
    const auto done = qScopeGuard([this] { closingByUser_ = false; });
    handler();
}

void TForm1::guarded(const std::function<void()>& handler) {
    if (const std::optional<QString> error = failureOf(handler))
        prompts_->errorBox(*error);
}

void TForm1::guardedLine(const std::function<void()>& handler) {
    // The error box runs the event loop: ticks and reads that come while it is open would fail
    // in the same place and open box after box.
    if (endingAfterError_)
        return;
    const std::optional<QString> error = failureOf(handler);
    if (!error)
        return;
    endingAfterError_ = true;
    const auto released = qScopeGuard([this] { endingAfterError_ = false; });
    // A step cut short midway leaves the dialogue or the download where no reply fits: the line
    // is closed before the box opens, and the user connects again (a download then resumes).
    Timer1->stop();
    Timer2->stop();
    if (socket_->isOpen() || socket_->isConnecting())
        connection_->abandon(ClosedAfterErrorText);
    prompts_->errorBox(*error);
}

std::optional<QString> TForm1::failureOf(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const AppError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    }
    return std::nullopt;
}

void TForm1::creatrform() {
    session_.tagCounter = 1;
    session_.sessionState = SessionState::Offline;
    session_.messageCount = 0;
    // A settings file that can't be read, or a block size that is not a number, is reported and
    // start-up goes on: skipping the rest would leave every download refused and the buttons of a
    // live session enabled while offline.
    guarded([this] { loadSettingsInto(c_, *settings_, *prompts_); });
    guarded([this] { session_.blockSize = DownloadStart::blockSizeOf(Edit1->text()); });
    ProgressBar1->setRange(0, 10);
    ProgressBar1->setStep(1);
    ProgressBar1->setValue(0);
    Button2->setEnabled(false);
    session_.selectedSize = std::string(1, '0');
    Button3->setEnabled(false);
    Button5->setEnabled(false);
    session_.downloadIdle = true;
}

void TForm1::FormResize() {
    const int height = frameGeometry().height() - ListHeightMargin;
    mailListView1->setGeometry(0, this->height() - height, this->width(), height);
}

void TForm1::fitMessageNumber() {
    // Like an auto-sized label: a long number shows whole, even where it reaches the download
    // button's margin, rather than losing its last digits.
    Label_Message->resize(std::max(Label_Message->width(), Label_Message->sizeHint().width()),
                          Label_Message->height());
    Label_Message->raise();
}

void TForm1::CheckBox1Click() {
    passEdit5->setEchoMode(CheckBox1->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void TForm1::about() {
    const QString gap = QStringLiteral("\r\r");
    prompts_->plain(AppInfo::Title, AppInfo::Title + gap + AppInfo::Version + gap + AppInfo::Date +
                                        gap + AppInfo::WebPage);
}

bool TForm1::formclose() {
    if (socket_->isOpen() && !prompts_->yesNo(QStringLiteral("Programm is online\r\r  Exit ? "),
                                              Prompts::EnterGives::Yes))
        return false;
    // From here on the window closes: a disconnect that comes later is no line lost, and the
    // download stops here, its file closed and remembered for the next start.
    reconnector_->cancel();
    closingByUser_ = true;
    blockLoop_->connectionClosed();
    if (socket_->isOpen()) {
        session_.sessionState = SessionState::Closing;
        connection_->sendCommand(imap::logoutCommand());
    }
    socket_->close();
    socket_->close();
    session_.password.clear();
    saveSettingsFrom(c_, *settings_);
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
