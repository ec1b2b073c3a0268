#include "download/block_loop.h"

BlockLoop::BlockLoop(Session& session, const Controls& controls, Connection& connection,
                     Prompts& prompts, FileLayer& files)
    : s_(session), c_(controls), connection_(connection), prompts_(prompts), files_(files) {}

void BlockLoop::Timer1Timer() {}
void BlockLoop::Button5Click() {}
void BlockLoop::requestBlock() {}
