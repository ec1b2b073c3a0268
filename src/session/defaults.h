// The values the program takes when the user gives none, or gives one it can't use: the edits
// start with them, the settings file falls back to them, and the checks at connecting and at a
// download's start put them back.
#pragma once

namespace defaults {

inline constexpr int Port = 143;
inline constexpr char Mailbox[] = "INBOX";
// Bytes asked for by one block request, and the least a download is let ask for.
inline constexpr int BlockSize = 20000;
inline constexpr int MinimumBlockSize = 10000;

} // namespace defaults
