// The session dialogue: from a fresh connection to a filled list, driven by the ticks of Timer2.
#pragma once

#include "session/controls.h"
#include "session/session.h"

class Connection;
class ClientSocket;
class MessageList;
class Prompts;

class Dialogue {
public:
    Dialogue(Session& session, const Controls& controls, Connection& connection,
             ClientSocket& socket, MessageList& list, Prompts& prompts);

    void Timer2Timer();

private:
    Session& s_;
    const Controls& c_;
    Connection& connection_;
    ClientSocket& socket_;
    MessageList& list_;
    Prompts& prompts_;
};
