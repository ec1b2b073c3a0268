// What the user typed, made safe to put into a command line: the user name, password and mailbox go
// to the server as IMAP quoted strings, so spaces, quotes and backslashes arrive as typed and no
// entry can end the command early or add one. The one place that quotes user text. No Qt.
#pragma once

#include <string>
#include <string_view>

namespace imap {

// An IMAP quoted string: the bytes between double quotes, each '"' and '\' preceded by '\'.
// Bytes above 127 are kept as they are, as the entries' Windows-1251 bytes. The caller refuses
// text with CR, LF or NUL first (hasForbiddenControl): a quoted string cannot carry them.
std::string imapQuoted(std::string_view bytes);

// True when the text holds CR, LF or NUL, which no quoted string may carry and which would let an
// entry end the command line.
bool hasForbiddenControl(std::string_view bytes);

// A mailbox name in the modified UTF-7 of IMAP (RFC 3501, 5.1.3): printable ASCII stands for
// itself except '&', which becomes "&-"; every run of other characters becomes '&', the modified
// Base64 (',' for '/', no padding) of its UTF-16 big-endian units, and '-'.
std::string modifiedUtf7(std::u16string_view name);

// The mailbox argument of SELECT: the name in modified UTF-7, quoted. "INBOX" gives "\"INBOX\"".
std::string mailboxName(std::u16string_view name);
// The same for a name held as the entry's Windows-1251 bytes.
std::string mailboxNameFromCp1251(std::string_view bytes);

} // namespace imap
