#include "download/block_loop.h"

#include "io/file_layer.h"
#include "session/connection.h"
#include "session/display_text.h"
#include "session/message_list_model.h"
#include "session/progress_bar.h"
#include "session/prompts.h"
#include "text/text8.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <climits>

BlockLoop::BlockLoop(Session& session, const Controls& controls, Connection& connection,
                     Prompts& prompts, FileLayer& files)
    : s_(session), c_(controls), connection_(connection), prompts_(prompts), files_(files) {}

void BlockLoop::requestBlock() {
    s_.fetchDataArrived = false;
    s_.tickPhase = 0;
    fedAtLastTick_ = 0;
    const std::int64_t remaining = job_.size - s_.bytesOnDisk;
    const std::int64_t count = remaining < job_.blockSize ? remaining : job_.blockSize;
    reader_.reset(s_.nextTag(), job_.messageNumber, s_.bytesOnDisk, count);
    outstanding_ = true;
    connection_.sendCommand(blockRequest(job_.messageNumber, s_.bytesOnDisk, count));
}

std::uint64_t BlockLoop::replyLimit() const {
    return 2 * std::uint64_t(reader_.count()) + (std::uint64_t(1) << 20);
}

void BlockLoop::feed(std::string_view bytes) {
    reader_.feed(bytes);
    if (!outstanding_ || reader_.bytesFed() <= replyLimit())
        return;
    outstanding_ = false;
    c_.Button5->setEnabled(true);
    connection_.abandon(QStringLiteral("too much data"));
    prompts_.warning(QStringLiteral("The server sent far more than the block that was asked for. "
                                    "The connection is closed; the file keeps its whole blocks. "
                                    "Connect again and press Resume."));
}

void BlockLoop::connectionClosed() {
    outstanding_ = false;
    reader_ = BlockReplyReader();
}

void BlockLoop::Timer1Timer() {
    const std::uint64_t fed = reader_.bytesFed();
    if (s_.tickPhase == 1 && s_.fetchDataArrived && fed > 0 && fed == fedAtLastTick_ &&
        outstanding_) {
        switch (reader_.state()) {
        case BlockReplyReader::State::Waiting:
            break;
        case BlockReplyReader::State::Done:
            writeBlock();
            break;
        case BlockReplyReader::State::Refused:
            stop(QStringLiteral("download stopped"),
                 QStringLiteral("The server refused the block at byte %1 of message %2: %3")
                     .arg(s_.bytesOnDisk)
                     .arg(job_.messageNumber)
                     .arg(fromCp1251(reader_.statusText())));
            break;
        case BlockReplyReader::State::ProtocolError:
            stop(QStringLiteral("download stopped"),
                 QStringLiteral("The server's answer to the block at byte %1 of message %2 "
                                "could not be read: %3")
                     .arg(s_.bytesOnDisk)
                     .arg(job_.messageNumber)
                     .arg(QString::fromStdString(reader_.errorText())));
            break;
        }
    }
    s_.tickPhase = s_.tickPhase == 1 ? 0 : 1;
    fedAtLastTick_ = reader_.bytesFed();
}

void BlockLoop::writeBlock() {
    outstanding_ = false;
    const std::string_view block = reader_.body();
    // The first block of a message that fits in one rewrites the file; every other is appended.
    const bool whole = job_.size < job_.blockSize && s_.bytesOnDisk == 0;
    const FileLayer::Mode mode = whole ? FileLayer::Mode::Truncate : FileLayer::Mode::Append;
    std::string error;
    if (!files_.writeFile(job_.path, block, mode, &error)) {
        // Take back the part of the block that did reach the disk, so the file keeps only whole
        // blocks and its length stays the offset to go on from.
        std::string ignored;
        files_.truncateTo(job_.path, s_.bytesOnDisk, &ignored);
        stop(QStringLiteral("write error"),
             QStringLiteral("The block could not be written to the file:\r") +
                 QString::fromLocal8Bit(error.c_str()) +
                 QStringLiteral("\rResume asks for it again once the cause is gone."));
        return;
    }
    const bool endsHere = reader_.messageEndsHere();
    s_.bytesOnDisk = FileLayer::sizeOf(job_.path);
    c_.Label1->setText(QString::number(s_.bytesOnDisk) + QStringLiteral(" of ") +
                       QString::fromStdString(job_.sizeText));
    if (job_.size > s_.bytesOnDisk && !endsHere) {
        s_.downloadIdle = false;
        requestBlock();
        c_.ProgressBar1->setValue(ProgressBar::valueOf(s_.bytesOnDisk));
        return;
    }
    complete();
}

void BlockLoop::complete() {
    outstanding_ = false;
    c_.Timer1->stop();
    c_.ProgressBar1->setValue(ProgressBar::valueOf(s_.bytesOnDisk));
    s_.downloadIdle = true;
    c_.Edit1->setEnabled(true);
    prompts_.information(QStringLiteral("download completed"));
    c_.Button3->setEnabled(true);
    c_.mailListView1->setEnabled(true);
}

void BlockLoop::stop(const QString& status, const QString& warning) {
    outstanding_ = false;
    c_.Timer1->stop();
    c_.Label1->setText(status);
    c_.Button5->setEnabled(true);
    prompts_.warning(warning);
}

bool BlockLoop::fileStillMatches() {
    const std::int64_t length = FileLayer::sizeOf(job_.path);
    if (length == s_.bytesOnDisk)
        return true;
    // Longer: the rest of a block whose write failed. It is asked for again, so it goes.
    std::string error;
    if (length > s_.bytesOnDisk && files_.truncateTo(job_.path, s_.bytesOnDisk, &error))
        return true;
    prompts_.warning(
        QStringLiteral("The file %1 no longer holds the %2 bytes downloaded so far. Start the "
                       "download again.")
            .arg(QString::fromStdString(job_.path))
            .arg(s_.bytesOnDisk));
    return false;
}

void BlockLoop::Button5Click() {
    if (!job_.valid)
        return;
    // Sequence numbers shift when messages are deleted: the row at this number must still be
    // the message the file holds the start of.
    const int row = int(job_.messageNumber) - 1;
    const std::string* size =
        row >= 0 && row < c_.mailList->count() ? c_.mailList->subItem(row, 0) : nullptr;
    if (!size || *size != job_.sizeText) {
        c_.Button5->setEnabled(false);
        s_.downloadIdle = true;
        c_.Button3->setEnabled(true);
        prompts_.warning(QStringLiteral("Message %1 is no longer the message whose download was "
                                        "interrupted (its size has changed). Select the message "
                                        "and start the download again into the same file.")
                             .arg(job_.messageNumber));
        return;
    }
    s_.fetchDataArrived = false;
    s_.sessionState = SessionState::Downloading;
    c_.Timer1->start();
    c_.Button5->setEnabled(false);
    if (job_.size > s_.bytesOnDisk) {
        if (!fileStillMatches()) {
            c_.Timer1->stop();
            s_.downloadIdle = true;
            c_.Button3->setEnabled(true);
            return;
        }
        requestBlock();
        return;
    }
    complete();
}
