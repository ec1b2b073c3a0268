/*
 * Asks the system whether a stream is a terminal, and reads a secret by turning echo off around a
 * single getline, with the saved mode put back straight after it.
 */
#include "cli/terminal.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace cli {

bool stdinIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

bool stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

std::optional<QString> readSecretLine(const QString& prompt) {
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
#ifdef _WIN32
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = GetConsoleMode(input, &mode) != 0;
    if (console)
        SetConsoleMode(input, mode & ~DWORD(ENABLE_ECHO_INPUT));
#else
    termios old{};
    // Fails when input is a pipe or a file; the mode is then left alone and the line is read all
    // the same.
    const bool console = tcgetattr(STDIN_FILENO, &old) == 0;
    if (console) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also discards what was typed before echo went off.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
#endif
    std::string line;
    const bool got = bool(std::getline(std::cin, line));
#ifdef _WIN32
    if (console)
        SetConsoleMode(input, mode);
#else
    if (console)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
#endif
    // The user's Enter was not echoed, so the cursor is still on the prompt's line.
    std::fputs("\n", stderr);
    // A last line without a line break still counts as read.
    if (!got)
        return std::nullopt;
    // Input with CR LF line ends leaves the CR behind.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const QString text = QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
    // The copy in the standard string is not kept past here.
    std::fill(line.begin(), line.end(), '\0');
    return text;
}

} // namespace cli
