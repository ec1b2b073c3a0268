// The session dialogue: from a fresh connection to a filled list, driven by the ticks of Timer2.
// Each tick looks at the reply only once it has stopped growing (a whole tick with nothing new),
// and judges it complete by the tagged status line of the current command, which the session's
// response reader has found as the reply arrived.
#pragma once

#include "session/controls.h"
#include "session/session.h"

#include "imap/response_reader.h"

#include <QString>
#include <string>

class Connection;
class ClientSocket;
class LineSecurity;
class MessageList;
class Prompts;

class Dialogue {
public:
    Dialogue(Session& session, const Controls& controls, Connection& connection,
             ClientSocket& socket, MessageList& list, Prompts& prompts);

    void Timer2Timer();
    // The line has been upgraded to TLS after STARTTLS: the capabilities are asked for again.
    void upgraded();

private:
    bool quiet() const;
    // The tagged status line of the current command, once it has arrived whole.
    const imap::TaggedStatus* replyStatus() const;
    void step();
    void send(const std::string& command);
    // Before LOGIN: CAPABILITY, STARTTLS, LOGIN or a refusal, as the line's security decides.
    void negotiate();
    void login();
    // SELECT of the mailbox named in EditMB; a name that can't be sent leads to the prompt.
    void selectMailbox();
    // The prompt for another name after a refused SELECT; the user may also end the session there.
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
