#include "session/message_list.h"

#include "imap/list_replies.h"
#include "session/display_text.h"
#include "session/message_list_model.h"
#include "session/screen.h"

#include <algorithm>

MessageList::MessageList(Screen& screen, MessageListModel& rows, std::int32_t rowBound)
    : screen_(screen), rows_(rows), rowBound_(rowBound) {}

void MessageList::beginListing(bool heldAside) {
    heldAside_ = heldAside;
    std::vector<MessageRow>().swap(pending_);
}

void MessageList::endListing() {
    if (heldAside_)
        rows_.replaceRows(std::move(pending_));
    heldAside_ = false;
    std::vector<MessageRow>().swap(pending_);
}

int MessageList::listedCount() const {
    return heldAside_ ? int(pending_.size()) : rows_.count();
}

imap::ListRefusal MessageList::parseSizeReply(std::string_view text, const std::string& tag,
                                              std::int32_t messageCount) {
    const imap::SizeReply reply = imap::parseSizeReply(text, tag, messageCount, rowBound_);
    if (reply.refusal != imap::ListRefusal::None) {
        // A refused listing ends the line: what the list showed is no longer the server's.
        heldAside_ = false;
        std::vector<MessageRow>().swap(pending_);
        rows_.clear();
        return reply.refusal;
    }
    std::vector<MessageRow> rows;
    rows.reserve(reply.rows.size());
    for (const imap::SizeRow& row : reply.rows)
        rows.push_back({row.number, row.uid, row.size, {}});
    if (heldAside_) {
        pending_ = std::move(rows);
        return imap::ListRefusal::None;
    }
    rows_.clear();
    rows_.addRows(std::move(rows));
    return imap::ListRefusal::None;
}

imap::ListRefusal MessageList::parseHeaderReply(std::string_view text, const std::string& tag,
                                                std::int32_t messageCount) {
    const long long rows = std::min<long long>(messageCount, listedCount());
    const imap::HeaderReply reply = imap::parseHeaderReply(text, tag, rows, messageCount);
    if (reply.refusal != imap::ListRefusal::None) {
        heldAside_ = false;
        std::vector<MessageRow>().swap(pending_);
        rows_.clear();
        return reply.refusal;
    }
    if (heldAside_) {
        const std::size_t made = std::min(reply.rows.size(), pending_.size());
        for (std::size_t i = 0; i < made; ++i) {
            const imap::HeaderCells& row = reply.rows[i];
            pending_[i].headers = {textOf(row.subject), textOf(row.from), textOf(row.to),
                                   textOf(row.date)};
        }
        return imap::ListRefusal::None;
    }
    std::vector<MessageHeaders> headers;
    headers.reserve(reply.rows.size());
    for (const imap::HeaderCells& row : reply.rows)
        headers.push_back(
            {textOf(row.subject), textOf(row.from), textOf(row.to), textOf(row.date)});
    rows_.setHeaders(std::move(headers));
    return imap::ListRefusal::None;
}

void MessageList::mailListView1Click(std::optional<int> selected) {
    select(selected, !isDownloadIdle || isDownloadIdle());
}

void MessageList::mailListView1KeyDown(std::optional<int> selected) {
    select(selected, true);
}

void MessageList::select(std::optional<int> selected, bool enableDownload) {
    // While a block transfer runs, the download stays bound to what was selected when it began.
    if (isDownloading && isDownloading()) {
        held_ = true;
        heldRow_.reset();
        if (selected && *selected >= 0 && *selected < rows_.count())
            heldRow_ = rows_.row(*selected);
        return;
    }
    held_ = false;
    if (enableDownload && (!isOnline || isOnline()))
        screen_.setEnabled(Screen::Command::Download, true);
    if (!selected || *selected < 0 || *selected >= rows_.count()) {
        selected_.reset();
        screen_.setMessageNumber(QStringLiteral("0"));
        return;
    }
    selected_ = rows_.row(*selected);
    screen_.setMessageNumber(QString::number(*selected + 1));
}

void MessageList::forgetSelection() {
    selected_.reset();
    held_ = false;
    heldRow_.reset();
    if (!isDownloading || !isDownloading())
        screen_.setMessageNumber(QStringLiteral("0"));
}

void MessageList::downloadEnded() {
    if (!held_)
        return;
    held_ = false;
    // The rows may have been listed again meanwhile: the message is looked for by its UID.
    int row = -1;
    if (heldRow_)
        row = heldRow_->uid ? rows_.rowOfUid(heldRow_->uid) : int(heldRow_->number) - 1;
    if (row < 0 || row >= rows_.count()) {
        selected_.reset();
        screen_.setMessageNumber(QStringLiteral("0"));
        return;
    }
    selected_ = rows_.row(row);
    screen_.setMessageNumber(QString::number(row + 1));
}
