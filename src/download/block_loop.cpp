#include "download/block_loop.h"

#include "download/same_message.h"
#include "imap/commands.h"
#include "io/file_layer.h"
#include "session/clock.h"
#include "session/connection.h"
#include "session/display_text.h"
#include "session/message_list_model.h"
#include "session/prompts.h"
#include "session/screen.h"
#include "session/status_texts.h"

#include <QScopeGuard>
#include <algorithm>
#include <stdexcept>

namespace {

// How many of the file's last bytes are compared with the message before anything is appended.
constexpr std::int64_t TailCheckBytes = 1024;

// How often a running download hands its file to the disk: often enough that a crash loses
// little, rarely enough that fast lines don't wait for the disk after every block.
constexpr std::int64_t SyncEveryMs = 250;
// How often the rate beside the progress bar changes: slow enough to be read.
constexpr std::int64_t RateShownEveryMs = 500;

} // namespace

BlockLoop::BlockLoop(Screen& screen, MessageListModel& rows, Connection& connection,
                     const OpenMailbox& mailbox, Prompts& prompts, FileLayer& files, Clock& clock)
    : screen_(screen), rows_(rows), connection_(connection), mailbox_(mailbox), prompts_(prompts),
      files_(files), clock_(clock) {
    Timer1.setObjectName(QStringLiteral("Timer1"));
    // Paces the repaints of a running download's progress: about 20 a second at most.
    Timer1.setInterval(50);
}

BlockLoop::~BlockLoop() = default;

void BlockLoop::bind(const DownloadJob& job, std::unique_ptr<FileWriter> file,
                     std::int64_t bytesOnDisk) {
    job_ = job;
    file_ = std::move(file);
    bytesOnDisk_ = bytesOnDisk;
}

std::size_t BlockLoop::liveRequests() const {
    return std::size_t(std::count_if(inFlight_.begin(), inFlight_.end(),
                                     [](const Request& r) { return !r.discard; }));
}

void BlockLoop::setRunning(bool running) {
    running_ = running;
    screen_.setEnabled(Screen::Command::Stop, running);
    // One download at a time: the button would do nothing while this one runs.
    if (running)
        screen_.setEnabled(Screen::Command::Download, false);
}

void BlockLoop::stopByUser() {
    if (!running_)
        return;
    // Said on the status line alone: the user asked for it.
    stop(QStringLiteral("download stopped"), QString());
}

QString BlockLoop::quietText(std::int64_t quietMs) {
    return QStringLiteral("no data for %1 s").arg(quietMs / 1000);
}

void BlockLoop::begin() {
    setRunning(true);
    endSeen_ = false;
    nextOffset_ = bytesOnDisk_;
    const bool afterLostLine = lineWentFor_ && *lineWentFor_ == job_.path;
    window_.reset(job_.blockSize,
                  afterLostLine ? RequestWindow::Start::Small : RequestWindow::Start::Full);
    rate_.reset();
    const std::int64_t now = clock_.nowMs().count();
    rate_.sample(now, bytesOnDisk_);
    lastRateShownMs_ = now;
    lastByteMs_ = now;
    lastSyncMs_ = now;
    screen_.setRate(QString());
    Timer1.start();
    if (onBegun)
        onBegun(job_);
    // Appending to a file that already holds bytes: its end must be this message's first.
    if (bytesOnDisk_ > 0)
        sendTailCheck();
    fillWindow();
}

void BlockLoop::fillWindow() {
    // No block goes out before the file's end has been found to be the message's: a block
    // (not a peek) would mark the message read even when the file turns out to be another's.
    if (std::any_of(inFlight_.begin(), inFlight_.end(),
                    [](const Request& r) { return r.tailCheck && !r.discard; }))
        return;
    while (running_ && !endSeen_ && nextOffset_ < job_.size &&
           liveRequests() < std::size_t(window_.size()))
        sendRequest();
}

void BlockLoop::sendRequest() {
    const std::int64_t count = std::min<std::int64_t>(job_.size - nextOffset_, job_.blockSize);
    Request& r = inFlight_.emplace_back();
    r.tag = connection_.nextTag();
    r.messageNumber = job_.messageNumber;
    r.offset = nextOffset_;
    r.count = count;
    r.reader.reset(r.tag, r.messageNumber, r.offset, r.count, job_.uid);
    nextOffset_ += count;
    send(job_.uid > 0 ? imap::uidBlockRequest(job_.uid, r.offset, count)
                      : imap::blockRequest(job_.messageNumber, r.offset, count));
}

void BlockLoop::sendTailCheck() {
    const std::int64_t count = std::min<std::int64_t>(bytesOnDisk_, TailCheckBytes);
    Request& r = inFlight_.emplace_back();
    r.tag = connection_.nextTag();
    r.messageNumber = job_.messageNumber;
    r.offset = bytesOnDisk_ - count;
    r.count = count;
    r.tailCheck = true;
    r.reader.reset(r.tag, r.messageNumber, r.offset, r.count, job_.uid);
    send(job_.uid > 0 ? imap::uidBlockRequest(job_.uid, r.offset, count, true)
                      : imap::blockRequest(job_.messageNumber, r.offset, count, true));
}

void BlockLoop::send(const std::string& command) {
    // A request sent now would have its reply read as one of those still arriving.
    if (draining_)
        throw std::logic_error("A block was to be asked for while the answers to earlier "
                               "requests were still arriving; it was not asked for.");
    connection_.sendCommand(*this, command);
}

bool BlockLoop::tailMatches(const imap::BlockReplyReader& reply, const Request& request) {
    // Read through the handle that was checked: the path may name another file by now.
    std::string tail;
    if (reply.body().size() == std::size_t(request.count) && file_ &&
        file_->readAt(request.offset, request.count, &tail) && tail == reply.body())
        return true;
    stop(QStringLiteral("download stopped"),
         QStringLiteral("The file %1 does not end with the bytes of message %2 that should stand "
                        "there: it holds the start of another message, or it was changed. The "
                        "file is left as it is.")
             .arg(QString::fromStdString(job_.path))
             .arg(job_.messageNumber),
         false);
    return false;
}

void BlockLoop::nextToFront() {
    if (!inFlight_.empty())
        inFlight_.front().fedAsHead = inFlight_.front().reader.bytesFed();
}

std::uint64_t BlockLoop::replyLimit() const {
    // From the moment a request is the oldest, the replies to all those in flight may come
    // before its status line, each a block and its framing.
    std::uint64_t blocks = 0;
    for (const Request& r : inFlight_)
        blocks += std::uint64_t(r.count);
    return 2 * blocks + (std::uint64_t(1) << 20);
}

void BlockLoop::feed(std::string_view bytes) {
    bytesFed_ += bytes.size();
    if (!bytes.empty())
        lastByteMs_ = clock_.nowMs().count();
    if (feeding_ > 0) {
        held_.append(bytes);
        return;
    }
    ++feeding_;
    // An error that ends this read midway must not leave every later read held for good, nor
    // this read's boxes for the next one to show: the error's own box says what happened.
    auto unwound = qScopeGuard([this] {
        --feeding_;
        boxes_.clear();
    });
    std::string held;
    for (;;) {
        while (!bytes.empty() && !inFlight_.empty()) {
            Request& head = inFlight_.front();
            const std::uint64_t before = head.reader.bytesFed();
            head.reader.feed(bytes);
            const bool answered = head.reader.state() != imap::BlockReplyReader::State::Waiting;
            std::size_t used = bytes.size();
            if (answered && head.reader.statusArrived())
                used = std::size_t(std::min<std::uint64_t>(used, head.reader.statusEnd() - before));
            for (auto later = std::next(inFlight_.begin()); later != inFlight_.end(); ++later)
                later->reader.feed(bytes.substr(0, used));
            bytes.remove_prefix(used);
            if (answered) {
                takeReply();
                continue;
            }
            if (head.reader.bytesFed() - head.fedAsHead > replyLimit()) {
                const bool live = !head.discard;
                connection_.abandon(statusText::of(statusText::TooMuchData));
                if (live)
                    report(BoxKind::Warning,
                           QStringLiteral("The server sent far more than the block that was "
                                          "asked for. The connection is closed; the file keeps "
                                          "its whole blocks. Connect again and press Resume."));
            }
            break;
        }
        // Bytes of reads that came in while this one was taken in: what is left of this read
        // (nobody's: the requests are all answered) goes, the later reads follow in order.
        if (held_.empty())
            break;
        held = std::move(held_);
        held_.clear();
        bytes = held;
    }
    unwound.dismiss();
    --feeding_;
    while (!boxes_.empty()) {
        const auto [kind, text] = boxes_.front();
        boxes_.pop_front();
        if (kind == BoxKind::Warning)
            prompts_.warning(text);
        else
            prompts_.information(text);
    }
}

void BlockLoop::takeReply() {
    Request request = std::move(inFlight_.front());
    inFlight_.pop_front();
    nextToFront();
    const imap::BlockReplyReader& reply = request.reader;
    const imap::BlockReplyReader::State state = reply.state();
    // Without its status line the end of this reply is unknown, and so is where the next begins:
    // no reader can start after it, so the line goes, whatever else is or is not in flight.
    const bool streamLost =
        state == imap::BlockReplyReader::State::ProtocolError && !reply.statusArrived();
    if (request.discard) {
        if (streamLost)
            connection_.abandon(QStringLiteral("download stopped"));
        else if (inFlight_.empty())
            drained();
        return;
    }
    switch (state) {
    case imap::BlockReplyReader::State::Waiting:
        break;
    case imap::BlockReplyReader::State::Done: {
        if (request.tailCheck) {
            // A file found whole on Resume (another program finished it meanwhile) is complete
            // once its end is found to be the message's.
            if (tailMatches(reply, request) && bytesOnDisk_ >= job_.size) {
                endSeen_ = true;
                finish();
            }
            break;
        }
        const std::string_view block = reply.body();
        if (!writeBlock(block))
            break;
        window_.blockTaken(std::int64_t(block.size()), clock_.now().count());
        if (reply.messageEndsHere() || bytesOnDisk_ >= job_.size) {
            endSeen_ = true;
            finish();
        }
        break;
    }
    case imap::BlockReplyReader::State::Refused:
        stop(QStringLiteral("download stopped"),
             QStringLiteral("The server refused the block at byte %1 of message %2: %3")
                 .arg(request.offset)
                 .arg(request.messageNumber)
                 .arg(serverText(reply.statusText())));
        break;
    case imap::BlockReplyReader::State::ProtocolError:
        // The later replies can't be found in the stream either: there is nothing to drain.
        if (streamLost)
            inFlight_.clear();
        stop(QStringLiteral("download stopped"),
             QStringLiteral("The server's answer to the block at byte %1 of message %2 could "
                            "not be read: %3")
                 .arg(request.offset)
                 .arg(request.messageNumber)
                 .arg(QString::fromStdString(reply.errorText())));
        if (streamLost)
            connection_.abandon(QStringLiteral("download stopped"));
        break;
    }
    fillWindow();
}

QString BlockLoop::changedWhileRunningText(const std::string& path) {
    return QStringLiteral("The file %1 was changed by another program while the download ran. "
                          "Press Resume to check it and go on.")
        .arg(QString::fromStdString(path));
}

QString BlockLoop::longerThanTheMessageText(const DownloadJob& job, std::int64_t length) {
    return QStringLiteral("The file %1 holds %2 bytes, more than the %3 of message %4: it is not a "
                          "download of this message. The file is left as it is.")
        .arg(QString::fromStdString(job.path))
        .arg(length)
        .arg(job.size)
        .arg(job.messageNumber);
}

bool BlockLoop::openFile() {
    QString word;
    file_ = reopenFile(&word);
    if (file_ && file_->length() == bytesOnDisk_)
        return true;
    if (file_) {
        file_.reset();
        word = changedWhileRunningText(job_.path);
    }
    stop(QStringLiteral("download stopped"), word);
    return false;
}

std::unique_ptr<FileWriter> BlockLoop::reopenFile(QString* word) {
    const QString path = QString::fromStdString(job_.path);
    std::string error;
    std::unique_ptr<FileWriter> file = files_.open(job_.path, FileLayer::Mode::Append, &error);
    if (!file) {
        if (checkSameFile(job_, lookAt(job_.path)) == SameFile::Missing)
            *word = QStringLiteral("The file %1 no longer holds the %2 bytes downloaded so far. "
                                   "Start the download again.")
                        .arg(path)
                        .arg(bytesOnDisk_);
        else
            *word = QString::fromLocal8Bit(error.c_str()) +
                    QStringLiteral("\rThe download can't go on in it. The file is left as it is.");
        return nullptr;
    }
    // A shorter file goes on from its real length: no bytes noted to compare with.
    const FileLook opened{FileLook::Kind::Regular, file->length(), file->identity()};
    switch (checkSameFile(job_, opened)) {
    case SameFile::Same:
    case SameFile::ShorterThanNoted:
        return file;
    case SameFile::LongerThanMessage:
        *word = longerThanTheMessageText(job_, file->length());
        return nullptr;
    case SameFile::Missing:
    case SameFile::NoIdentity:
    case SameFile::NotTheSameFile:
        break;
    }
    *word = QStringLiteral("The file %1 is no longer the file the download of message %2 "
                           "began in: it was moved or replaced since. Nothing was added to "
                           "it. The file is left as it is.")
                .arg(path)
                .arg(job_.messageNumber);
    return nullptr;
}

bool BlockLoop::writeBlock(std::string_view block) {
    if (!file_ && !openFile())
        return false;
    const std::int64_t expected = bytesOnDisk_ + std::int64_t(block.size());
    std::string error;
    if (!file_->write(block, &error)) {
        // Take back the part of the block that did reach the disk, so the file keeps only whole
        // blocks and its length stays the offset to go on from. Through the open file alone:
        // should that fail, Resume finds the longer file and goes on from its real length,
        // after its last bytes are found to be the message's.
        std::string ignored;
        file_->truncate(bytesOnDisk_, &ignored);
        file_.reset();
        stopOnWriteError(error);
        return false;
    }
    if (file_->length() != expected) {
        file_.reset();
        stop(QStringLiteral("download stopped"), changedWhileRunningText(job_.path));
        return false;
    }
    bytesOnDisk_ = expected;
    idle_ = false;
    progressDirty_ = true;
    return syncFile();
}

bool BlockLoop::syncFile() {
    const std::int64_t now = clock_.nowMs().count();
    if (now - lastSyncMs_ < SyncEveryMs)
        return true;
    lastSyncMs_ = now;
    std::string error;
    if (!file_->sync(&error)) {
        file_.reset();
        stopOnWriteError(error);
        return false;
    }
    if (!file_->stillAt(bytesOnDisk_)) {
        file_.reset();
        stop(QStringLiteral("download stopped"),
             QStringLiteral("The file %1 was moved or changed by another program while the "
                            "download ran. Press Resume to check it and go on.")
                 .arg(QString::fromStdString(job_.path)));
        return false;
    }
    return true;
}

bool BlockLoop::closeFile(std::string* error) {
    if (!file_)
        return true;
    const bool synced = file_->sync(error);
    file_.reset();
    return synced;
}

void BlockLoop::stopOnWriteError(const std::string& error) {
    stop(QStringLiteral("write error"),
         QStringLiteral("The block could not be written to the file:\r") +
             QString::fromLocal8Bit(error.c_str()) +
             QStringLiteral("\rResume asks for it again once the cause is gone."));
}

void BlockLoop::discardInFlight() {
    for (Request& r : inFlight_)
        r.discard = true;
    if (!inFlight_.empty())
        draining_ = true;
}

void BlockLoop::drained() {
    draining_ = false;
    if (resumeAfterDrain_)
        screen_.setEnabled(Screen::Command::Resume, true);
    resumeAfterDrain_ = false;
}

void BlockLoop::finish() {
    discardInFlight();
    std::string error;
    if (!closeFile(&error)) {
        stopOnWriteError(error);
        return;
    }
    complete();
}

void BlockLoop::connectionClosed() {
    const bool stopped = running_;
    if (stopped)
        lineWentFor_ = job_.path;
    Timer1.stop();
    screen_.setEnabled(Screen::Command::Stop, false);
    std::string ignored;
    closeFile(&ignored);
    inFlight_.clear();
    held_.clear();
    running_ = false;
    draining_ = false;
    resumeAfterDrain_ = false;
    progressDirty_ = false;
    clearRate();
    if (stopped && onStopped)
        onStopped(job_);
}

QString BlockLoop::progressText() const {
    return QString::number(bytesOnDisk_) + QStringLiteral(" of ") +
           QString::fromStdString(job_.sizeText);
}

void BlockLoop::showProgress() {
    progressDirty_ = false;
    screen_.setStatus(progressText());
    screen_.setProgressBytes(bytesOnDisk_);
}

void BlockLoop::clearRate() {
    rate_.reset();
    screen_.setRate(QString());
}

void BlockLoop::Timer1Timer() {
    if (!running_)
        return;
    if (progressDirty_)
        showProgress();
    const std::int64_t now = clock_.nowMs().count();
    rate_.sample(now, bytesOnDisk_);
    // A line gone quiet is said at once, well before the stall limit gives it up.
    if (now - lastByteMs_ >= QuietAfterMs) {
        screen_.setRate(quietText(now - lastByteMs_));
        // The rate comes back at the first tick after the line speaks again.
        lastRateShownMs_ = now - RateShownEveryMs;
        return;
    }
    if (now - lastRateShownMs_ >= RateShownEveryMs) {
        // The pace counts from the last rate shown: the first shows the moment there is one.
        if (const std::optional<double> rate = rate_.bytesPerSecond()) {
            lastRateShownMs_ = now;
            screen_.setRate(TransferRate::text(*rate, job_.size - bytesOnDisk_));
        }
    }
}

void BlockLoop::complete() {
    setRunning(false);
    lineWentFor_.reset();
    std::string ignored;
    closeFile(&ignored);
    Timer1.stop();
    // The final figures, whatever the repaint pace left out.
    if (progressDirty_)
        showProgress();
    else
        screen_.setProgressBytes(bytesOnDisk_);
    clearRate();
    idle_ = true;
    screen_.setEnabled(Screen::Command::BlockSize, true);
    // A server whose body is shorter than the size it listed: the file is whole, and the user
    // learns that it is shorter than the list said.
    if (job_.valid && bytesOnDisk_ < job_.size)
        report(BoxKind::Information,
               QStringLiteral("download completed\rThe server sent %1 bytes, fewer than the %2 "
                              "it listed for message %3.")
                   .arg(bytesOnDisk_)
                   .arg(job_.size)
                   .arg(job_.messageNumber));
    else
        report(BoxKind::Information, QStringLiteral("download completed"));
    screen_.setEnabled(Screen::Command::Download, true);
    screen_.setEnabled(Screen::Command::List, true);
    if (job_.valid && onCompleted)
        onCompleted(job_);
}

void BlockLoop::stop(const QString& status, const QString& warning, bool usable) {
    setRunning(false);
    discardInFlight();
    std::string ignored;
    closeFile(&ignored);
    Timer1.stop();
    screen_.setProgressBytes(bytesOnDisk_);
    progressDirty_ = false;
    clearRate();
    screen_.setStatus(status);
    // Resume's first request waits for the replies still on their way: its reader must start
    // where one of them ends, not inside one.
    if (draining_)
        resumeAfterDrain_ = true;
    else
        screen_.setEnabled(Screen::Command::Resume, true);
    if (job_.valid) {
        if (usable && onStopped)
            onStopped(job_);
        else if (!usable && onAbandoned)
            onAbandoned(job_);
    }
    if (!warning.isEmpty())
        report(BoxKind::Warning, warning);
}

void BlockLoop::giveUp(const QString& warning) {
    screen_.setEnabled(Screen::Command::Resume, false);
    Timer1.stop();
    idle_ = true;
    screen_.setEnabled(Screen::Command::Download, true);
    if (onAbandoned)
        onAbandoned(job_);
    prompts_.warning(warning);
}

void BlockLoop::adopt(const DownloadJob& job, std::int64_t bytesOnDisk) {
    if (running_ || draining_)
        return;
    job_ = job;
    bytesOnDisk_ = bytesOnDisk;
    idle_ = false;
    screen_.showDownload(job_.size, job_.blockSize, bytesOnDisk);
    Button5Click();
}

void BlockLoop::report(BoxKind kind, const QString& text) {
    if (feeding_ > 0) {
        boxes_.emplace_back(kind, text);
        return;
    }
    if (kind == BoxKind::Warning)
        prompts_.warning(text);
    else
        prompts_.information(text);
}

bool BlockLoop::fileStillMatches() {
    QString word;
    std::unique_ptr<FileWriter> file = reopenFile(&word);
    if (!file) {
        prompts_.warning(word);
        return false;
    }
    // The file is never shortened: a longer one (the rest of a block whose write failed and
    // could not be taken back) or a shorter one goes on from its real length, once its last
    // bytes are found to be the message's.
    if (file->length() != bytesOnDisk_) {
        bytesOnDisk_ = file->length();
        progressDirty_ = true;
    }
    file_ = std::move(file);
    return true;
}

void BlockLoop::Button5Click() {
    if (!job_.valid || running_ || draining_)
        return;
    // The download goes on with the message it began with: by its UID under the same
    // UIDVALIDITY, or, where the server gave no UIDs, at the same number with the same size.
    const SameMessage found =
        findSameMessage(job_, placeOf(connection_.lineLogin(), mailbox_), rows_);
    QString gone;
    switch (found.outcome) {
    case SameMessage::Outcome::Same:
        break;
    case SameMessage::Outcome::OtherPlace:
        gone = QStringLiteral("The download of message %1 began in the mailbox %2 on %3. Connect "
                              "there to resume it. Nothing was added to the file.")
                   .arg(job_.messageNumber)
                   .arg(QString::fromStdString(job_.mailbox), QString::fromStdString(job_.server));
        break;
    case SameMessage::Outcome::UidValidityChanged:
        gone = QStringLiteral("The mailbox was rebuilt on the server since the download of "
                              "message %1 began (its UIDVALIDITY changed), so that message "
                              "can't be found again for sure. Nothing was added to the file.")
                   .arg(job_.messageNumber);
        break;
    case SameMessage::Outcome::Gone:
        gone = QStringLiteral("Message %1 is no longer in the mailbox: it was deleted or moved "
                              "since its download began. Nothing was added to the file.")
                   .arg(job_.messageNumber);
        break;
    case SameMessage::Outcome::SizeChanged:
        gone = QStringLiteral("Message %1 is no longer the message whose download was "
                              "interrupted (its size has changed). Select the message and start "
                              "the download again into the same file.")
                   .arg(job_.messageNumber);
        break;
    }
    if (!gone.isEmpty()) {
        giveUp(gone);
        return;
    }
    const int row = found.row;
    // Other messages may have gone: the number follows the UID.
    job_.messageNumber = row + 1;
    screen_.setEnabled(Screen::Command::Resume, false);
    if (job_.size > bytesOnDisk_) {
        if (!fileStillMatches()) {
            idle_ = true;
            screen_.setEnabled(Screen::Command::Download, true);
            if (onAbandoned)
                onAbandoned(job_);
            return;
        }
        begin();
        return;
    }
    complete();
}
