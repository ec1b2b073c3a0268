// The message list: rows from the size and header replies, and what a selection records.
#pragma once

#include "imap/list_replies.h"
#include "session/controls.h"
#include "session/session.h"

#include <functional>

class MessageList {
public:
    MessageList(Session& session, const Controls& controls);

    // Fill the list from the reply just read. A refused reply leaves the list empty and says why.
    imap::ListRefusal parseSizeReply();
    imap::ListRefusal parseHeaderReply();
    void mailListView1Click();
    void mailListView1KeyDown();

    // Called when Label_Message shows a new number, so that the window can fit the label to it.
    std::function<void()> onNumberShown;

private:
    void select(bool enableDownload);

    Session& s_;
    const Controls& c_;
};
