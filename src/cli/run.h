// One run of talviren-imap-get: the engine the window uses, driven from the command line. The
// entries come from the options, the questions are answered from them (or refused, never left
// open), the screen's status and progress go to standard error, and the run ends with the exit
// code of what happened.
#pragma once

#include "cli/entries_choice.h"
#include "cli/options.h"

#include <QString>
#include <cstdio>

namespace cli {

struct RunPlaces {
    QString trustStoreFile;
    QString unfinishedDownloadsFile;
};

// Runs the engine until the list is printed, the download is complete or something ends it.
// Needs a running QCoreApplication; returns the exit code.
int run(const Options& options, const ChosenEntries& entries, const QString& password,
        const RunPlaces& places, std::FILE* out = stdout);

} // namespace cli
