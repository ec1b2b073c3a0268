/*
 * Builds the list from two replies and tracks which message is selected. The size reply must be
 * finished first, since its row count bounds the texts the header reply may fill. Each finish
 * either writes to the shown rows or, for a listing held aside, to heldNumbers_ and heldTexts_,
 * which endListing() moves over together. A selection is kept as a copy of the row, so listing
 * again does not change it; one made during a download waits in heldRow_.
 */
#include "session/message_list.h"

#include "imap/list_replies.h"
#include "session/message_list_model.h"
#include "session/screen.h"

#include <algorithm>

MessageList::MessageList(Screen& screen, MessageListModel& rows, std::int32_t rowBound)
    : screen_(screen), rows_(rows), rowBound_(rowBound) {}

void MessageList::beginListing(bool heldAside) {
    // Clears what an unfinished listing left behind. It also resets heldAside_, so the new value
    // must be set after it.
    dropHeldListing();
    heldAside_ = heldAside;
}

void MessageList::endListing() {
    if (heldAside_)
        rows_.replaceRows(std::move(heldNumbers_), std::move(heldTexts_));
    dropHeldListing();
}

int MessageList::listedCount() const {
    return heldAside_ ? int(heldNumbers_.size()) : rows_.count();
}

void MessageList::dropHeldListing() {
    heldAside_ = false;
    std::vector<MessageNumbers>().swap(heldNumbers_);
    heldTexts_.reset();
}

void MessageList::beginSizes(std::int32_t messageCount) {
    sizes_.reset(messageCount, rowBound_);
}

imap::ListRefusal MessageList::finishSizes(bool complete) {
    const imap::SizeReply reply = sizes_.finish(complete);
    if (reply.refusal != imap::ListRefusal::None) {
        // A refused listing ends the line: what the list showed is no longer the server's.
        dropHeldListing();
        rows_.clear();
        return reply.refusal;
    }
    std::vector<MessageNumbers> rows;
    rows.reserve(reply.rows.size());
    for (const imap::SizeRow& row : reply.rows)
        rows.push_back({row.number, row.uid, row.size});
    if (heldAside_) {
        // The shown rows stay untouched; listedCount() now counts these, which beginHeaders()
        // needs.
        heldNumbers_ = std::move(rows);
        return imap::ListRefusal::None;
    }
    rows_.clear();
    rows_.addRows(std::move(rows));
    return imap::ListRefusal::None;
}

void MessageList::beginHeaders(std::int32_t messageCount) {
    // Headers are placed on the rows the size reply made, and on no more.
    const long long rows = std::max(0LL, std::min<long long>(messageCount, listedCount()));
    // The store and the parser get the same row count, because set() throws for a row beyond the
    // store. With 500 messages but 480 listed rows, both get 480; a negative count gives 0.
    pending_.texts.reset(messageCount > 0 ? std::size_t(rows) : 0);
    headers_.reset(rows, messageCount, pending_);
}

imap::ListRefusal MessageList::finishHeaders(bool complete) {
    const imap::HeaderReplyEnd end = headers_.finish(complete);
    HeaderTexts texts;
    // Leaves pending_ without rows, which dropReplies() takes to mean that no header reply is
    // under way.
    std::swap(texts, pending_.texts);
    if (end.refusal != imap::ListRefusal::None) {
        dropHeldListing();
        rows_.clear();
        return end.refusal;
    }
    // A message without a header block shows single spaces, and so does every row of a reply
    // that has not ended.
    const std::u16string_view absent = u" ";
    // Cells already read from an unfinished reply are dropped too, but the number of rows is kept.
    // In a complete reply of three rows where only the second has texts, the first and third get
    // the spaces.
    if (!complete)
        texts.reset(texts.rows());
    for (std::size_t i = 0; i < texts.rows(); ++i)
        if (!complete || !texts.isSet(i))
            texts.set(i, absent, absent, absent, absent);
    if (heldAside_)
        heldTexts_ = std::move(texts);
    else
        rows_.setTexts(std::move(texts));
    return imap::ListRefusal::None;
}

void MessageList::dropReplies() {
    // Called to end the parser's work; the result is ignored and the shown rows are not touched.
    sizes_.finish(false);
    if (pending_.texts.rows() > 0)
        headers_.finish(false);
    pending_.texts.reset();
}

imap::ListRefusal MessageList::parseSizeReply(std::string_view text, const std::string& tag,
                                              std::int32_t messageCount) {
    // Takes the same path as a reply read from the line, only with all its bytes in one feed;
    // complete() tells whether the tagged end was found.
    beginSizes(messageCount);
    imap::ResponseReader reader;
    reader.reset(tag);
    reader.feed(text, &sizes_);
    return finishSizes(reader.complete());
}

imap::ListRefusal MessageList::parseHeaderReply(std::string_view text, const std::string& tag,
                                                std::int32_t messageCount) {
    beginHeaders(messageCount);
    imap::ResponseReader reader;
    reader.reset(tag);
    reader.feed(text, &headers_);
    return finishHeaders(reader.complete());
}

void MessageList::mailListView1Click(std::optional<int> selected) {
    // A callback that is not set counts as idle. A key passes true regardless, yet select() still
    // wants a line that is up.
    select(selected, !isDownloadIdle || isDownloadIdle());
}

void MessageList::mailListView1KeyDown(std::optional<int> selected) {
    select(selected, true);
}

void MessageList::select(std::optional<int> selected, bool enableDownload) {
    // While a block transfer runs, the download stays bound to what was selected when it began.
    if (isDownloading && isDownloading()) {
        // held_ with an empty heldRow_ is a choice as well: the user selected nothing, and
        // downloadEnded() will clear the selection.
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
    // Rows count from 0 and the shown number from 1, so row 0 appears as 1.
    screen_.setMessageNumber(QString::number(*selected + 1));
}

void MessageList::forgetSelection() {
    selected_.reset();
    held_ = false;
    heldRow_.reset();
    // During a download the number shown stays that of the message being fetched, though the
    // selection is already gone.
    if (!isDownloading || !isDownloading())
        screen_.setMessageNumber(QStringLiteral("0"));
}

void MessageList::downloadEnded() {
    // Nothing was clicked during the download, so the selection it began with stands.
    if (!held_)
        return;
    held_ = false;
    // The rows may have been listed again meanwhile: the message is looked for by its UID.
    int row = -1;
    // A row without a UID is found by its message number instead: message 7 is row 6.
    if (heldRow_)
        row = heldRow_->uid ? rows_.rowOfUid(heldRow_->uid) : int(heldRow_->number) - 1;
    // Reached with no row held, or when the held message is no longer in the list.
    if (row < 0 || row >= rows_.count()) {
        selected_.reset();
        screen_.setMessageNumber(QStringLiteral("0"));
        return;
    }
    selected_ = rows_.row(row);
    screen_.setMessageNumber(QString::number(row + 1));
}
