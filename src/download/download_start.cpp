#include "download/download_start.h"

DownloadStart::DownloadStart(Session& session, const Controls& controls, BlockLoop& loop,
                             Prompts& prompts, FileLayer& files)
    : s_(session), c_(controls), loop_(loop), prompts_(prompts), files_(files) {}

void DownloadStart::download() {}
