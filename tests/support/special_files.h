// Links, FIFOs and file modes are Linux's here: Windows has no FIFOs and a new file takes its
// folder's access rights there; and Wine, which runs the Windows tests, shows a symbolic link as
// the file it leads to, so the program can't be shown one (QFile::link makes a shortcut, an
// ordinary file). The tests of what the program does with such files make their rows on Linux.
#pragma once

#include <QFile>
#include <QString>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
inline constexpr bool LinksAndFifos = false;
#else
inline constexpr bool LinksAndFifos = true;
#endif

// Makes a FIFO at `path`; false where it can't (always on Windows).
inline bool makeFifo(const QString& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#endif
}

// Ends the test process after `seconds` (0: the watch ends): a call that would wait for ever on a
// FIFO nobody opens ends the test instead of hanging it. Nothing on Windows, which has no FIFOs.
inline void watchdog(unsigned seconds) {
#ifdef _WIN32
    (void)seconds;
#else
    ::alarm(seconds);
#endif
}
