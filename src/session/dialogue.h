// The session dialogue: from a fresh connection to a filled list, driven by the ticks of Timer2.
// Each tick looks at the reply only once it has stopped growing (a whole tick with nothing new),
// and judges it complete by the tagged status line of the current command.
#pragma once

#include "session/controls.h"
#include "session/session.h"

#include <QString>
#include <string>

class Connection;
class ClientSocket;
class MessageList;
class Prompts;

class Dialogue {
public:
    Dialogue(Session& session, const Controls& controls, Connection& connection,
             ClientSocket& socket, MessageList& list, Prompts& prompts);

    void Timer2Timer();

    // The message count of a SELECT reply: the number of its untagged EXISTS response, 0 if none.
    static std::int32_t existsCount(std::string_view reply);

private:
    bool quiet() const;
    void step();
    void send(const std::string& command);
    // SELECT of the mailbox named in EditMB; a name that can't be sent leads to the prompt.
    void selectMailbox();
    // The prompt for another name after a refused SELECT. Returns false when the session ended.
    void askForMailbox();
    void endListing();
    void endSession(const QString& warning);

    Session& s_;
    const Controls& c_;
    Connection& connection_;
    ClientSocket& socket_;
    MessageList& list_;
    Prompts& prompts_;
    QString selectedName_; // the mailbox name the last SELECT asked for
};
