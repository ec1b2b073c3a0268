#include "session/dialogue.h"

Dialogue::Dialogue(Session& session, const Controls& controls, Connection& connection,
                   ClientSocket& socket, MessageList& list, Prompts& prompts)
    : s_(session), c_(controls), connection_(connection), socket_(socket), list_(list),
      prompts_(prompts) {}

void Dialogue::Timer2Timer() {
    s_.replySnapshot = s_.replyBuffer;
    s_.replyQuiet = true;
}
