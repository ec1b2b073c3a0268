// The message list: rows from the size and header replies, and what a selection records.
#pragma once

#include "session/controls.h"
#include "session/session.h"

class MessageList {
public:
    MessageList(Session& session, const Controls& controls);

    void parseSizeReply();
    void parseHeaderReply();
    void mailListView1Click();
    void mailListView1KeyDown();

private:
    void select(bool enableDownload);

    Session& s_;
    const Controls& c_;
};
