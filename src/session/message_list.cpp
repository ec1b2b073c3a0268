#include "session/message_list.h"

MessageList::MessageList(Session& session, const Controls& controls) : s_(session), c_(controls) {}

void MessageList::parseSizeReply() {}
void MessageList::parseHeaderReply() {}
void MessageList::mailListView1Click() {}
void MessageList::mailListView1KeyDown() {}
void MessageList::select(bool) {}
