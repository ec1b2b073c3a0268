// Links, FIFOs and file modes for the tests of what the program does with a name that is no regular
// file. FIFOs and file modes exist only on Linux (on Windows a new file takes its folder's access
// rights), and under Wine, which runs the Windows tests, a symbolic link opens as the file it leads
// to (and QFile::link makes a shortcut, an ordinary file): rows with links, FIFOs or modes are made
// on Linux alone.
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
