// What the user typed, made safe to put into a command line: the user name, password and mailbox go
// to the server as IMAP quoted strings, so spaces, quotes and backslashes arrive as typed and no
// entry can end the command early or add one; a user name or password with bytes above 127 goes
// as a literal, which carries any byte but zero. The one place that quotes user text. No Qt.
#pragma once

#include "imap/modified_utf7.h"
#include "text/secure_bytes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

// An IMAP quoted string: the bytes between double quotes, each '"' and '\' preceded by '\'.
// Bytes above 127 are kept as they are, as the entries' Windows-1251 bytes. Nothing when the bytes
// hold CR, LF or NUL: no quoted string can carry them, and they would let an entry end the command
// line and start one of its own.
std::optional<std::string> imapQuoted(std::string_view bytes);

// How a literal goes out: after its size, once the server asks for its bytes with a continuation
// request ("{n}", RFC 3501), or straight after its size where the server offers LITERAL+
// ("{n+}", RFC 7888).
enum class LiteralForm { Synchronizing, NonSynchronizing };

// "LOGIN", the user name and the password, in the turns the command goes out in. An argument of
// bytes up to 127 is a quoted string; one with a byte above 127 (the Windows-1251 bytes of a
// Cyrillic name or password) is a literal: the standard lets only 7-bit text stand in a quoted
// string. Each turn is sent with CR LF after it, the first behind the tag; every later turn only
// once the server has answered the one before with a continuation request. With non-synchronizing
// literals, or without literals, the whole command is one turn. Nothing when either argument holds
// CR, LF or NUL (see imapQuoted). The turns hold the password: they are built in wiped memory and
// nothing of them is left elsewhere.
std::optional<std::vector<SecureBytes>> loginTurns(std::string_view user, std::string_view password,
                                                   LiteralForm form = LiteralForm::Synchronizing);

// The mailbox argument of SELECT: the name in modified UTF-7 (modified_utf7.h), quoted. "INBOX"
// gives "\"INBOX\"". Nothing for a name with CR, LF or NUL, as for imapQuoted, or with a lone
// surrogate: such a name was not typed as meant.
std::optional<std::string> mailboxName(std::u16string_view name);
// The same for a name held as the entry's Windows-1251 bytes.
std::optional<std::string> mailboxNameFromCp1251(std::string_view bytes);

} // namespace imap
