// The command line of talviren-imap-get: what the user asked for, read from its arguments with
// no side effects, so that every rule of it can be checked as a table.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace cli {

struct Options {
    enum class Action { Help, List, Get };
    Action action = Action::Help;
    bool tsv = false;
    std::optional<std::int64_t> number; // --get N
    std::optional<std::uint64_t> uid;   // --uid U
    QString output;                     // -o FILE
    // Connection entries; nothing: the window's saved entry, or the default.
    std::optional<QString> host;
    std::optional<QString> port;
    std::optional<QString> user;
    std::optional<QString> mailbox;
    std::optional<QString> security; // auto, tls, starttls, none
    std::optional<QString> blockSize;
    // The program's own tries at a lost line: how many in a row, and whether there are any.
    std::optional<int> tries;
    bool noRetry = false;
    bool quiet = false;
    // The SHA-256 of a certificate to trust for the server, as hexadecimal (colons allowed).
    std::optional<QByteArray> trust;
};

struct ParseResult {
    std::optional<Options> options;
    QString error; // a usage error, when options is empty
};

// `arguments` without the program's name.
ParseResult parseArguments(const QStringList& arguments);

// The text of --help, with the exit codes.
QString helpText();

// "AB:cd:..." or "abcd..." as 32 bytes; nothing when it is not a SHA-256 in hexadecimal.
std::optional<QByteArray> parseFingerprint(const QString& text);

} // namespace cli
