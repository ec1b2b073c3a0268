// What the command-line tool's exit status says, in one place: --help, the man page and the tool
// itself agree on these numbers and words.
#pragma once

#include <QString>
#include <array>

namespace cli {

enum ExitCode : int {
    Done = 0,
    Usage = 1,
    LoginRefused = 2,  // login or mailbox refused
    MessageGone = 3,   // the message is gone or changed
    NotThisFile = 4,   // the file is not this message's
    LineGivenUp = 5,   // the line was lost and the tries given up
    CertRefused = 6,   // the server's certificate was refused
    LocalFileError = 7 // a local file could not be read or written
};

struct ExitCodeWords {
    int code;
    const char* words;
};

inline constexpr std::array<ExitCodeWords, 8> ExitCodeTable{{
    {Done, "done"},
    {Usage, "usage error"},
    {LoginRefused, "login or mailbox refused"},
    {MessageGone, "message gone or changed"},
    {NotThisFile, "the file is not this message's"},
    {LineGivenUp, "line lost and tries given up"},
    {CertRefused, "certificate refused"},
    {LocalFileError, "a local file error"},
}};

} // namespace cli
