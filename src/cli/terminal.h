// The terminal the tool runs in: whether a stream is one, and reading a line without echo for the
// password (termios on Linux, the console mode on Windows).
#pragma once

#include <QString>
#include <optional>

namespace cli {

bool stdinIsTerminal();
bool stderrIsTerminal();
// Asks on standard error and reads a line from standard input with echo off; nothing at end of
// input.
std::optional<QString> readSecretLine(const QString& prompt);

} // namespace cli
