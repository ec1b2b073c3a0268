// The message list: rows from the size and header replies, read as they arrive, and what a
// selection records.
#pragma once

#include "imap/list_replies.h"
#include "imap/response_reader.h"
#include "session/header_texts.h"
#include "session/message_list_model.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Screen;

class MessageList {
public:
    // `rowBound`: the most rows the list may hold; a listing that would make more is refused.
    MessageList(Screen& screen, MessageListModel& rows, std::int32_t rowBound);

    // A listing begins. Held aside, its rows replace the shown ones only once it is whole (at
    // endListing), so that a listing taken again shows no empty or half-made list meanwhile;
    // otherwise the rows show as each reply completes.
    void beginListing(bool heldAside);
    // The listing has ended: rows held aside replace the shown ones.
    void endListing();
    // The rows the listing under way has made so far.
    int listedCount() const;

    // The size reply and the header reply, for a mailbox of `messageCount` messages, each read as
    // it arrives: begin...() before its first byte, then the reader that finds the reply's end
    // feeds its bytes to the sink, and finish...() once the reply is complete fills the list. A
    // refused reply leaves the list empty and says why. The list changes only at finish...(): a
    // reply that never completes (a tagged NO, a line lost) leaves it as it was.
    void beginSizes(std::int32_t messageCount);
    imap::ResponseSink& sizeSink() { return sizes_; }
    imap::ListRefusal finishSizes(bool complete);
    void beginHeaders(std::int32_t messageCount);
    imap::ResponseSink& headerSink() { return headers_; }
    imap::ListRefusal finishHeaders(bool complete);
    // What was read of a reply goes, and its memory: the line it came on is gone.
    void dropReplies();
    // The same, from a reply that is all there (the command tagged `tag`).
    imap::ListRefusal parseSizeReply(std::string_view reply, const std::string& tag,
                                     std::int32_t messageCount);
    imap::ListRefusal parseHeaderReply(std::string_view reply, const std::string& tag,
                                       std::int32_t messageCount);
    // The most rows the list may hold.
    std::int32_t rowBound() const { return rowBound_; }
    // A click on the list, or a key let go on it, with the row now selected (none: nothing is).
    void mailListView1Click(std::optional<int> selected);
    void mailListView1KeyDown(std::optional<int> selected);

    // The message of the selected row, as the list had it when it was selected; none when no
    // row is selected.
    const std::optional<MessageRow>& selected() const { return selected_; }
    // No row is selected any more: the next download needs a click (another mailbox was opened).
    void forgetSelection();
    // The download ended (complete, stopped or given up): a row selected while it ran becomes the
    // selection now, so that the next download takes the row the list shows selected.
    void downloadEnded();

    // Whether a download runs: its message stays the one it began with, whatever is selected.
    std::function<bool()> isDownloading;
    // Whether no download stands between two of its blocks: a click on a row then offers
    // Download.
    std::function<bool()> isDownloadIdle;
    // Whether a line is up: without one, no selection offers Download.
    std::function<bool()> isOnline;

private:
    // The cells of the header reply go straight into the store the list will show.
    class PendingTexts : public imap::HeaderCellSink {
    public:
        void cells(std::size_t row, std::u16string_view subject, std::u16string_view from,
                   std::u16string_view to, std::u16string_view date) override {
            texts.set(row, subject, from, to, date);
        }
        HeaderTexts texts;
    };

    void select(std::optional<int> selected, bool enableDownload);
    void dropHeldListing();

    Screen& screen_;
    MessageListModel& rows_;
    std::int32_t rowBound_;
    imap::SizeReplyParser sizes_;
    imap::HeaderReplyParser headers_;
    PendingTexts pending_;
    std::optional<MessageRow> selected_;
    bool heldAside_ = false;
    // The rows and texts of a listing held aside.
    std::vector<MessageNumbers> heldNumbers_;
    HeaderTexts heldTexts_;
    // What was selected while a download ran, held back until it ends.
    bool held_ = false;
    std::optional<MessageRow> heldRow_;
};
