/*
 * Keeps a stored record of each download that can be found again by UID and server, and later
 * offers to go on with it. Remembering and forgetting write to the store, where a record is
 * dropped by its file path. An offer takes the records of the current server, login and mailbox,
 * checks the file and then the message of each, and asks the user. An accepted one is handed to
 * the block loop; one that fails a check or is declined is forgotten. The mailbox's list must be
 * loaded before an offer, since messages are looked up in its rows.
 */
#include "download/download_memory.h"

#include "download/block_loop.h"
#include "download/same_message.h"
#include "download/unfinished_downloads.h"
#include "io/file_identity.h"
#include "session/connection.h"
#include "session/dialogue.h"
#include "session/display_text.h"
#include "session/message_list_model.h"
#include "session/prompts.h"

#include <QFile>

namespace {

// For display only: the store and the file checks get the path's raw bytes, so a name that doesn't
// decode cleanly still reaches the right file.
QString fileText(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace

DownloadMemory::DownloadMemory(const LineLogin& login, const OpenMailbox& mailbox,
                               const MessageListModel& rows, BlockLoop& loop, Prompts& prompts,
                               UnfinishedDownloads& store)
    : login_(login), mailbox_(mailbox), rows_(rows), loop_(loop), prompts_(prompts), store_(store) {
}

// The byte count comes from the loop, not from the job, so this must be called while the loop
// still holds this same job. Without a UID or a server the message could not be found again later,
// so nothing is stored.
void DownloadMemory::remember(const DownloadJob& job) {
    if (!job.valid || job.uid == 0 || job.server.empty())
        return;
    // Keeps the count within 0 to size: with 1200 bytes on disk for a message of 1000, 1000 is
    // noted.
    const UnfinishedDownload record{job, std::min(loop_.bytesOnDisk(), job.size)};
    QString error;
    if (!store_.remember(record, &error))
        storeFailed(error);
}

// Unlike remembering, this doesn't ask for a UID: a job without one may have been written into a
// file that an earlier record still names.
void DownloadMemory::forget(const DownloadJob& job) {
    if (job.valid)
        forgetFile(job.path);
}

void DownloadMemory::forgetFile(const std::string& path) {
    QString error;
    if (!store_.forget(path, &error))
        storeFailed(error);
}

void DownloadMemory::storeFailed(const QString& error) {
    if (storeErrorTold_)
        return;
    // Set before the callback, so a further failure while it runs is not reported again.
    storeErrorTold_ = true;
    if (onStoreError)
        onStoreError(error);
}

void DownloadMemory::offer() {
    if (loop_.isRunning())
        return;
    // A list of its own, so forgetting records in the store during the loop doesn't disturb the
    // iteration.
    const std::vector<UnfinishedDownload> records =
        store_.of(login_.server, login_.login, mailbox_.name);
    for (const UnfinishedDownload& r : records) {
        // The download this run stopped: Resume is there for it.
        if (loop_.waitsForResume() && loop_.job().path == r.path)
            continue;
        const QString file = fileText(r.path);
        // Looked at without following a link; Resume's checks open it the same way and compare
        // the identity again, so a change between here and there is caught too.
        const FileLook look = lookAt(r.path);
        const std::int64_t length = look.length;
        const SameMessage found = findSameMessage(r, placeOf(login_, mailbox_), rows_);
        const int row = found.row;
        QString reason;
        switch (checkSameFile(r, look, r.bytesOnDisk)) {
        case SameFile::Same:
            break;
        case SameFile::Missing:
            reason = QStringLiteral("the file is gone.");
            break;
        case SameFile::NoIdentity:
            // Starting the download again into the same file goes on from its bytes after
            // their check.
            reason = QStringLiteral("it does not say which file it was written into. Start the "
                                    "download again into the same file to go on.");
            break;
        case SameFile::NotTheSameFile:
            reason = QStringLiteral("the file is not the one the download began in (it was moved "
                                    "or replaced since).");
            break;
        case SameFile::LongerThanMessage:
        case SameFile::ShorterThanNoted:
            reason = QStringLiteral("the file no longer holds the %1 bytes downloaded so far.")
                         .arg(r.bytesOnDisk);
            break;
        }
        // The message is judged only when the file passed, so if both fail the user reads the
        // file's reason.
        if (reason.isEmpty()) {
            switch (found.outcome) {
            case SameMessage::Outcome::Same:
                break;
            // The records asked for are those of this place.
            case SameMessage::Outcome::OtherPlace:
            case SameMessage::Outcome::UidValidityChanged:
            case SameMessage::Outcome::Gone:
                reason = QStringLiteral("the message is no longer in the mailbox.");
                break;
            case SameMessage::Outcome::SizeChanged:
                reason = QStringLiteral("the message has changed (its size is not the same).");
                break;
            }
        }
        if (!reason.isEmpty()) {
            forgetFile(r.path);
            // Rows count from 0 and messages from 1: row 4 is shown as message 5. With no row
            // found, the number noted in the record is used.
            prompts_.information(
                QStringLiteral("The unfinished download of message %1 into %2 is forgotten: %3")
                    .arg(QString::number(row >= 0 ? std::int64_t(row) + 1 : r.messageNumber), file,
                         reason));
            continue;
        }
        // Without the headers listed (short headers) there is no subject to name.
        const QString subject = safeText(rows_.index(row, 2).data().toString().trimmed());
        const QString message = QStringLiteral("message ") + QString::number(row + 1) +
                                (subject.isEmpty() ? QString() : QStringLiteral(", ") + subject);
        const bool yes = prompts_.yesNo(
            QStringLiteral("%1: %2 of %3 bytes in %4. Continue?")
                .arg(message, QString::number(length), QString::fromStdString(r.sizeText), file),
            Prompts::EnterGives::Yes);
        if (!yes) {
            forgetFile(r.path);
            continue;
        }
        // Takes only the job part of the record. The noted byte count is left behind, and the
        // length just seen on disk goes to the loop instead.
        DownloadJob job = r;
        job.messageNumber = row + 1;
        loop_.adopt(job, length);
        // The loop holds one download at a time, so the remaining records stay stored, unasked,
        // for a later offer.
        return;
    }
}
