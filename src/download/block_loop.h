// The block transfer loop: one partial fetch at a time on the ticks of Timer1, each block written
// whole to the target file, and Resume after a lost connection.
#pragma once

#include "session/controls.h"
#include "session/session.h"

class Connection;
class FileLayer;
class Prompts;

class BlockLoop {
public:
    BlockLoop(Session& session, const Controls& controls, Connection& connection, Prompts& prompts,
              FileLayer& files);

    void Timer1Timer();
    void Button5Click();
    void requestBlock();

private:
    Session& s_;
    const Controls& c_;
    Connection& connection_;
    Prompts& prompts_;
    FileLayer& files_;
};
