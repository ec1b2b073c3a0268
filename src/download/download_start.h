// The download start: from the selected row to a running download into the chosen file.
#pragma once

#include "session/controls.h"
#include "session/session.h"

class BlockLoop;
class FileLayer;
class Prompts;

class DownloadStart {
public:
    DownloadStart(Session& session, const Controls& controls, BlockLoop& loop, Prompts& prompts,
                  FileLayer& files);

    void download();

private:
    Session& s_;
    const Controls& c_;
    BlockLoop& loop_;
    Prompts& prompts_;
    FileLayer& files_;
};
