// The message list: rows from the size and header replies, and what a selection records.
#pragma once

#include "imap/list_replies.h"
#include "session/message_list_model.h"
#include "session/session.h"

#include <functional>
#include <optional>

class Screen;

class MessageList {
public:
    MessageList(Session& session, Screen& screen, MessageListModel& rows);

    // Fill the list from the reply just read. A refused reply leaves the list empty and says why.
    imap::ListRefusal parseSizeReply();
    imap::ListRefusal parseHeaderReply();
    // A click on the list, or a key let go on it, with the row now selected (none: nothing is).
    void mailListView1Click(std::optional<int> selected);
    void mailListView1KeyDown(std::optional<int> selected);

    // The message of the selected row, as the list had it when it was selected; none when no
    // row is selected.
    const std::optional<MessageRow>& selected() const { return selected_; }

    // Whether a download runs: its message stays the one it began with, whatever is selected.
    std::function<bool()> isDownloading;

private:
    void select(std::optional<int> selected, bool enableDownload);

    std::optional<MessageRow> selected_;

    Session& s_;
    Screen& screen_;
    MessageListModel& rows_;
};
