#include "download/download_start.h"

#include "download/block_loop.h"
#include "io/file_layer.h"
#include "session/app_error.h"
#include "session/defaults.h"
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

DownloadStart::DownloadStart(Session& session, Screen& screen, Entries& entries,
                             const MessageList& list, BlockLoop& loop, Prompts& prompts,
                             FileLayer& files)
    : s_(session), screen_(screen), entries_(entries), list_(list), loop_(loop), prompts_(prompts),
      files_(files) {}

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
    s_.blockSize = value;
}

std::int32_t DownloadStart::blockSizeOf(const QString& text) {
    const long long value = text8::parseDecimal(toCp1251(text), INT_MAX);
    if (value < 0)
        throw notAValidInteger(text);
    return std::int32_t(value);
}

void DownloadStart::download() {
    if (s_.sessionState == SessionState::Offline || !s_.downloadIdle)
        return;
    // Two requests in flight would mix their replies in one buffer.
    if (inDialogue(s_.sessionState)) {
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
    const std::optional<SaveChoice> choice =
        prompts_.saveDialog(QStringLiteral("Save Message ") + number + QStringLiteral(" as..."),
                            filters(), dialogFileName_);
    if (!choice)
        return;
    dialogFileName_ = choice->fileName;
    screen_.setEnabled(Screen::Command::Resume, false);
    const QString path = withExtension(choice->fileName, choice->filterIndex);

    s_.sessionState = SessionState::Downloading;

    DownloadJob job;
    job.valid = true;
    job.messageNumber = selected->number;
    job.uid = selected->uid;
    job.uidValidity = s_.uidValidity;
    job.size = size;
    job.sizeText = std::to_string(size);
    job.path = pathBytes(path);
    job.blockSize = s_.blockSize;
    job.server = s_.server;
    job.user = s_.login;
    job.mailbox = s_.mailbox;

    // A link at the path is not followed: it goes the new-file road, whose open refuses it.
    if (lookAt(job.path).kind == FileLook::Kind::Regular)
        resumeRoad(path, job);
    else
        newFileRoad(job);
    screen_.showDownload(size, s_.blockSize, s_.bytesOnDisk);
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
    s_.sessionState = SessionState::Downloading;
    prompts_.warning(QString::fromLocal8Bit(error.c_str()));
    return nullptr;
}

void DownloadStart::resumeRoad(const QString& path, DownloadJob job) {
    s_.sessionState = SessionState::ResumeExisting;
    const QString question = path + QStringLiteral("\rfile exists\rresume ?\rYes/Cancel ");
    if (!prompts_.yesCancel(question, Prompts::EnterGives::Yes))
        return;
    // Opened once and checked, and used from here on: the length, the identity, the check of the
    // last bytes and the blocks are all this one file's.
    std::unique_ptr<FileWriter> file = openTarget(job);
    if (!file)
        return;
    s_.bytesOnDisk = file->length();
    if (s_.bytesOnDisk > job.size) {
        // Longer than the message: not a download of it that can be taken up, and never to be
        // called complete.
        s_.sessionState = SessionState::Downloading;
        prompts_.warning(BlockLoop::longerThanTheMessageText(job, s_.bytesOnDisk));
        return;
    }
    loop_.bind(job, std::move(file));
    if (job.size > s_.bytesOnDisk) {
        screen_.setEnabled(Screen::Command::BlockSize, false);
        loop_.begin();
        return;
    }
    loop_.complete();
}

void DownloadStart::newFileRoad(DownloadJob job) {
    std::unique_ptr<FileWriter> file = openTarget(job, FileLayer::Mode::Truncate);
    if (!file)
        return;
    dialogFileName_.clear();
    s_.bytesOnDisk = 0;
    loop_.bind(job, std::move(file));
    screen_.setEnabled(Screen::Command::BlockSize, false);
    loop_.begin();
}
