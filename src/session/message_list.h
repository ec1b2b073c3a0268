// The message list: rows from the size and header replies, and what a selection records.
#pragma once

#include "imap/list_replies.h"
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
    // otherwise the rows show as each reply comes.
    void beginListing(bool heldAside);
    // The listing has ended: rows held aside replace the shown ones.
    void endListing();
    // The rows the listing under way has made so far.
    int listedCount() const;

    // Fill the list from the reply to the command tagged `tag`, for a mailbox of `messageCount`
    // messages. A refused reply leaves the list empty and says why.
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
    void select(std::optional<int> selected, bool enableDownload);

    Screen& screen_;
    MessageListModel& rows_;
    std::int32_t rowBound_;
    std::optional<MessageRow> selected_;
    bool heldAside_ = false;
    std::vector<MessageRow> pending_; // the rows of a listing held aside
    // What was selected while a download ran, held back until it ends.
    bool held_ = false;
    std::optional<MessageRow> heldRow_;
};
