#include "download/download_start.h"

#include "download/block_loop.h"
#include "io/file_layer.h"
#include "session/app_error.h"
#include "session/connection.h"
#include "session/defaults.h"
#include "session/dialogue.h"
#include "session/display_text.h"
#include "session/entries.h"
#include "session/message_list.h"
#include "session/prompts.h"
#include "session/screen.h"
#include "text/text8.h"

#include <QFile>
#include <algorithm>
#include <climits>

namespace {

std::string pathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

DownloadStart::DownloadStart(Screen& screen, Entries& entries, const MessageList& list,
                             BlockLoop& loop, Connection& connection, const Dialogue& dialogue,
                             Prompts& prompts, FileLayer& files)
    : screen_(screen), entries_(entries), list_(list), loop_(loop), connection_(connection),
      dialogue_(dialogue), prompts_(prompts), files_(files) {}

const QStringList& DownloadStart::filters() {
    static const QStringList list = {QStringLiteral("msg (*.msg)"), QStringLiteral("b64 (*.b64)"),
                                     QStringLiteral("txt (*.txt)"), QStringLiteral("*.* (*)")};
    return list;
}

QString DownloadStart::withExtension(const QString& fileName, int filterIndex) {
    static const char* const extensions[] = {".msg", ".b64", ".txt"};
    if (filterIndex < 1 || filterIndex > 3)
        return fileName;
    const QString extension = QString::fromLatin1(extensions[filterIndex - 1]);
    // The whole path is looked at, not the file name alone: a folder named "x.msg" counts too.
    if (fileName.toLower().contains(extension))
        return fileName;
    return fileName + extension;
}

void DownloadStart::settleBlockSize() {
    const QString fallback = QString::number(defaults::BlockSize);
    if (!text8::isAllDigits(toCp1251(entries_.blockSize())))
        entries_.setBlockSize(fallback);
    if (entries_.blockSize().isEmpty())
        entries_.setBlockSize(fallback);
    std::int32_t value = blockSizeOf(entries_.blockSize());
    if (value < defaults::MinimumBlockSize) {
        entries_.setBlockSize(fallback);
        value = defaults::BlockSize;
    }
    blockSize_ = value;
}

void DownloadStart::readBlockSize() {
    blockSize_ = blockSizeOf(entries_.blockSize());
}

std::int32_t DownloadStart::blockSizeOf(const QString& text) {
    const long long value = text8::parseDecimal(toCp1251(text), INT_MAX);
    if (value < 0)
        throw notAValidInteger(text);
    return std::int32_t(value);
}

void DownloadStart::download() {
    if (dialogue_.step() == Dialogue::Step::Idle || !loop_.isIdle())
        return;
    // Two requests in flight would mix their replies in one buffer.
    if (Dialogue::isListing(dialogue_.step())) {
        prompts_.information(
            QStringLiteral("The list of messages is still loading. Please wait until it is "
                           "complete."));
        return;
    }
    // Its first request's reader would start inside one of those replies.
    if (loop_.isDraining()) {
        prompts_.information(DrainingText);
        return;
    }
    if (loop_.isRunning() || loop_.outstanding()) {
        prompts_.information(
            QStringLiteral("A download is running. Please wait until it is completed."));
        return;
    }
    settleBlockSize();
    screen_.setEnabled(Screen::Command::Download, true);
    screen_.setEnabled(Screen::Command::List, true);

    const std::optional<MessageRow>& selected = list_.selected();
    if (!selected) {
        prompts_.information(QStringLiteral("Message is not selected"));
        return;
    }
    const QString number = QString::number(selected->number);
    const std::int64_t size = selected->size;
    if (size <= 0) {
        prompts_.information(QStringLiteral("The size of message %1 is not known. Connect again "
                                            "to reload the list.")
                                 .arg(number));
        return;
    }
    const QString offered = dialogFileName_.isEmpty()
                                ? proposal_.propose(selected->headers.subject, selected->number)
                                : dialogFileName_;
    const std::optional<SaveChoice> choice = prompts_.saveDialog(
        QStringLiteral("Save Message ") + number + QStringLiteral(" as..."), filters(), offered);
    if (!choice)
        return;
    proposal_.chosen(choice->fileName);
    dialogFileName_ = choice->fileName;
    screen_.setEnabled(Screen::Command::Resume, false);
    const QString path = withExtension(choice->fileName, choice->filterIndex);

    DownloadJob job;
    job.valid = true;
    job.messageNumber = selected->number;
    job.uid = selected->uid;
    job.uidValidity = dialogue_.mailbox().uidValidity;
    job.size = size;
    job.sizeText = std::to_string(size);
    job.path = pathBytes(path);
    job.blockSize = blockSize_;
    job.server = connection_.lineLogin().server;
    job.user = connection_.lineLogin().login;
    job.mailbox = dialogue_.mailbox().name;

    // A link at the path is not followed: it goes the new-file road, whose open refuses it.
    std::int64_t shown = 0;
    if (lookAt(job.path).kind == FileLook::Kind::Regular) {
        shown = resumeRoad(path, job);
    } else {
        newFileRoad(job);
        shown = loop_.bytesOnDisk();
    }
    screen_.showDownload(size, blockSize_, shown);
}

std::unique_ptr<FileWriter> DownloadStart::openTarget(DownloadJob& job, FileLayer::Mode mode) {
    std::string error;
    std::unique_ptr<FileWriter> file = files_.open(job.path, mode, &error);
    if (file)
        job.file = file->identity();
    if (file && job.file)
        return file;
    if (file)
        error = "Cannot open file \"" + job.path + "\": it can't be told from other files";
    // Nothing was sent and nothing written: the line stays as it is, and another file can be
    // chosen at once.
    prompts_.warning(QString::fromLocal8Bit(error.c_str()));
    return nullptr;
}

std::int64_t DownloadStart::resumeRoad(const QString& path, DownloadJob job) {
    const QString question = path + QStringLiteral("\rfile exists\rresume ?\rYes/Cancel ");
    if (!prompts_.yesCancel(question, Prompts::EnterGives::Yes))
        return loop_.bytesOnDisk();
    // Opened once and checked, and used from here on: the length, the identity, the check of the
    // last bytes and the blocks are all this one file's.
    std::unique_ptr<FileWriter> file = openTarget(job);
    if (!file)
        return loop_.bytesOnDisk();
    const std::int64_t length = file->length();
    if (length > job.size) {
        // Longer than the message: not a download of it that can be taken up, and never to be
        // called complete. The loop keeps the download it has; the bar shows this file's length.
        prompts_.warning(BlockLoop::longerThanTheMessageText(job, length));
        return length;
    }
    loop_.bind(job, std::move(file), length);
    if (job.size > length) {
        screen_.setEnabled(Screen::Command::BlockSize, false);
        loop_.begin();
        return loop_.bytesOnDisk();
    }
    loop_.complete();
    return loop_.bytesOnDisk();
}

void DownloadStart::newFileRoad(DownloadJob job) {
    std::unique_ptr<FileWriter> file = openTarget(job, FileLayer::Mode::Truncate);
    if (!file)
        return;
    dialogFileName_.clear();
    loop_.bind(job, std::move(file), 0);
    screen_.setEnabled(Screen::Command::BlockSize, false);
    loop_.begin();
}
