#include "engine/engine.h"

#include "download/block_loop.h"
#include "download/download_memory.h"
#include "download/download_start.h"
#include "download/reconnector.h"
#include "download/unfinished_downloads.h"
#include "engine/watching_prompts.h"
#include "io/file_layer.h"
#include "session/app_error.h"
#include "session/client_socket.h"
#include "session/clock.h"
#include "session/dialogue.h"
#include "session/entries.h"
#include "session/line_security.h"
#include "session/message_list.h"
#include "session/message_list_model.h"
#include "session/screen.h"
#include "session/trust_store.h"

#include <QScopeGuard>
#include <algorithm>

Engine::Engine(EnginePorts ports, QObject* parent)
    : QObject(parent), ownClock_(ports.clock ? nullptr : std::make_unique<SystemClock>()),
      clock_(ports.clock ? ports.clock : ownClock_.get()), socket_(ports.socket),
      ownerPrompts_(ports.prompts),
      watchingPrompts_(std::make_unique<WatchingPrompts>(*ports.prompts)),
      prompts_(watchingPrompts_.get()), files_(ports.files ? ports.files : &FileLayer::system()),
      entries_(ports.entries), screen_(std::make_unique<Screen>(ports.idleTitle)),
      rows_(std::make_unique<MessageListModel>()) {
    trustStore_ = std::make_unique<TrustStore>(ports.trustStoreFile);
    security_ = std::make_unique<LineSecurity>(*screen_, *socket_, *prompts_, *trustStore_);
    connection_ = std::make_unique<Connection>(*screen_, *entries_, *rows_, *socket_, *prompts_,
                                               ports.stallLimit, *clock_);
    connection_->security = security_.get();
    connection_->compressFromRoundTrip = ports.compressFromRoundTrip;
    messageList_ = std::make_unique<MessageList>(*screen_, *rows_, std::max(ports.listRowBound, 0));
    dialogue_ = std::make_unique<Dialogue>(*screen_, *entries_, *rows_, *connection_, *socket_,
                                           *messageList_, *prompts_);
    dialogue_->maxReplyBytes = ports.maxReplyBytes;
    blockLoop_ = std::make_unique<BlockLoop>(*screen_, *rows_, *connection_, dialogue_->mailbox(),
                                             *prompts_, *files_, *clock_);
    downloadStart_ =
        std::make_unique<DownloadStart>(*screen_, *entries_, *messageList_, *blockLoop_,
                                        *connection_, *dialogue_, *prompts_, *files_);
    reconnector_ = std::make_unique<Reconnector>(
        *screen_, *connection_, *dialogue_, *blockLoop_, *prompts_,
        RetrySchedule(ports.firstRetryWait, ports.mostRetryWait), *clock_);
    unfinished_ = std::make_unique<UnfinishedDownloads>(ports.unfinishedDownloadsFile, *files_);
    memory_ = std::make_unique<DownloadMemory>(connection_->lineLogin(), dialogue_->mailbox(),
                                               *rows_, *blockLoop_, *prompts_, *unfinished_);
    stallWatch = clock_->createTimer(this);
    stallWatchInterval_ = std::clamp(ports.stallLimit / 10, std::chrono::milliseconds(20),
                                     std::chrono::milliseconds(1000));
    wire();
}

Engine::~Engine() {
    // The socket may outlive the engine in tests; its events must not reach freed handlers.
    socket_->disconnect(this);
    socket_->judgeCertificate = nullptr;
    blockLoop_->Timer1.stop();
    dialogue_->hold();
}

void Engine::wire() {
    watchingPrompts_->beforeBox = [this] { reconnector_->boxShown(); };
    blockLoop_->onBegun = [this](const DownloadJob& job) {
        // The number shown is the download's while it runs, whatever row is clicked meanwhile.
        screen_->setMessageNumber(QString::number(job.messageNumber));
        memory_->remember(job);
    };
    blockLoop_->onStopped = [this](const DownloadJob& job) {
        messageList_->downloadEnded();
        memory_->remember(job);
    };
    blockLoop_->onAbandoned = [this](const DownloadJob& job) {
        messageList_->downloadEnded();
        memory_->forget(job);
    };
    blockLoop_->onCompleted = [this](const DownloadJob& job) {
        messageList_->downloadEnded();
        memory_->forget(job);
    };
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
    messageList_->isDownloading = [this] { return blockLoop_->isRunning(); };
    messageList_->isDownloadIdle = [this] { return blockLoop_->isIdle(); };
    messageList_->isOnline = [this] { return dialogue_->step() != Dialogue::Step::Idle; };
    dialogue_->isDownloadIdle = [this] { return blockLoop_->isIdle(); };
    dialogue_->lineIsFree = [this] {
        return !blockLoop_->isRunning() && !blockLoop_->isDraining() && !reconnector_->isActive();
    };
    dialogue_->keepsWhatIsShown = [this] {
        return reconnector_->state() == Reconnector::State::Reconnecting;
    };
    connection_->greeter = dialogue_.get();
    connection_->onMailboxClosed = [this] { dialogue_->forgetMessageCount(); };
    connection_->onLineUp = [this] { dialogue_->lineUp(); };
    connection_->onClosed = [this] {
        const bool downloading = blockLoop_->isRunning();
        // The program gave up the replies of a stopped download (silent past the stall limit, or
        // unreadable): the line is taken up again, and Resume is left to the user, as the stop
        // said. A server that closes the line after a refusal is not tried again.
        const bool drainGivenUp = blockLoop_->isDraining() && connection_->isAbandoning();
        security_->lineClosed();
        dialogue_->lineClosed();
        blockLoop_->connectionClosed();
        // A line lost under a running download, or under a try to take one up again, is tried
        // again by the program; a line the user closed is not.
        if (!closingByUser_ && (downloading || drainGivenUp || reconnector_->isActive()))
            reconnector_->lineLost(downloading ? Reconnector::Then::Resume
                                               : Reconnector::Then::OfferResume);
    };
    connection_->isWaitingForServer = [this] {
        return dialogue_->isWaiting() || blockLoop_->outstanding() || blockLoop_->isDraining();
    };

    auto on = [this](auto* sender, auto signal, std::function<void()> handler) {
        QObject::connect(sender, signal, this, [this, handler] { guarded(handler); });
    };
    // Ticks and the line's own events drive a dialogue or a download that runs on its own: an
    // error there ends it, rather than leaving it to fail again at the next tick or read.
    auto onLine = [this](auto* sender, auto signal, std::function<void()> handler) {
        QObject::connect(sender, signal, this, [this, handler] { guardedLine(handler); });
    };
    Connection& cn = *connection_;
    onLine(&blockLoop_->Timer1, &QTimer::timeout, [this] { blockLoop_->Timer1Timer(); });
    onLine(&dialogue_->Timer2, &QTimer::timeout, [this] { dialogue_->Timer2Timer(); });
    onLine(stallWatch, &ClockTimer::timeout, [this] { connection_->checkStall(); });
    onLine(&cn.greetingWatch(), &ClockTimer::timeout, [&cn] { cn.greetingOverdue(); });
    onLine(reconnector_->retryTimer(), &ClockTimer::timeout, [this] { reconnector_->tick(); });
    stallWatch->start(stallWatchInterval_);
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

void Engine::start() {
    // A block size that is not a number is reported and start-up goes on: skipping the rest
    // would leave every download refused and the buttons of a live session enabled while
    // offline.
    guarded([this] { downloadStart_->readBlockSize(); });
    screen_->setProgressRange(0, 10);
    screen_->setProgressStep(1);
    screen_->setProgressValue(0);
    screen_->setEnabled(Screen::Command::Disconnect, false);
    screen_->setEnabled(Screen::Command::Download, false);
    screen_->setEnabled(Screen::Command::Resume, false);
    screen_->setEnabled(Screen::Command::Stop, false);
    screen_->setEnabled(Screen::Command::MailboxChoice, false);
}

void Engine::connectClicked() {
    guarded([this] {
        // During the wait before a try, connect is that try, at once: the download goes on
        // after the listing as the try would have it.
        if (reconnector_->state() == Reconnector::State::Waiting) {
            reconnector_->tryNow();
            return;
        }
        byUser([this] { connection_->conn(); });
    });
}

void Engine::disconnectClicked() {
    // Once the user drops the line, no try of the program's own will need the password.
    guarded([this] {
        const bool trying = reconnector_->isActive();
        byUser([this] {
            connection_->forgetPassword();
            connection_->disconnect();
        });
        if (trying)
            screen_->setStatus(Reconnector::EndedByUserStatus);
    });
}

void Engine::downloadClicked() {
    guarded([this] { byUser([this] { downloadStart_->download(); }); });
}

void Engine::resumeClicked() {
    guarded([this] { byUser([this] { blockLoop_->Button5Click(); }); });
}

void Engine::stopClicked() {
    guarded([this] { byUser([this] { blockLoop_->stopByUser(); }); });
}

void Engine::listDoubleClicked() {
    guarded([this] { downloadStart_->download(); });
}

void Engine::listClicked(std::optional<int> selectedRow) {
    guarded([this, selectedRow] { messageList_->mailListView1Click(selectedRow); });
}

void Engine::listKeyReleased(std::optional<int> selectedRow) {
    guarded([this, selectedRow] { messageList_->mailListView1KeyDown(selectedRow); });
}

void Engine::mailboxListOpened() {
    guardedLine([this] { dialogue_->askMailboxNames(); });
}

void Engine::mailboxChosen(const QString& name) {
    guardedLine([this, &name] { dialogue_->openMailbox(name); });
}

bool Engine::close() {
    if (socket_->isOpen() && !prompts_->yesNo(QStringLiteral("Programm is online\r\r  Exit ? "),
                                              Prompts::EnterGives::Yes))
        return false;
    // From here on the window closes: a disconnect that comes later is no line lost, and the
    // download stops here, its file closed and remembered for the next start.
    reconnector_->cancel();
    closingByUser_ = true;
    blockLoop_->connectionClosed();
    if (socket_->isOpen())
        connection_->logout();
    socket_->close();
    connection_->forgetPassword();
    return true;
}

void Engine::byUser(const std::function<void()>& handler) {
    reconnector_->cancel();
    closingByUser_ = true;
    const auto done = qScopeGuard([this] { closingByUser_ = false; });
    handler();
}

void Engine::guarded(const std::function<void()>& handler) {
    if (const std::optional<QString> error = failureOf(handler))
        prompts_->errorBox(*error);
}

void Engine::guardedLine(const std::function<void()>& handler) {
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
    blockLoop_->Timer1.stop();
    dialogue_->hold();
    if (socket_->isOpen() || socket_->isConnecting())
        connection_->abandon(ClosedAfterErrorText);
    prompts_->errorBox(*error);
}

std::optional<QString> Engine::failureOf(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const AppError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    }
    return std::nullopt;
}
