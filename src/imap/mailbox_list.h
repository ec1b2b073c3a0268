// The server's mailboxes from the reply to LIST "" "*" (listCommand in commands.h): the names a
// SELECT can open, in the server's order, each as the server spelled it (sent back unchanged) and
// as the user is shown it. Pure: no Qt; linear in the reply, and memory bounded by the bounds
// below whatever the server sends.
#pragma once

#include "imap/response_reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

// The most names kept: far beyond any real account, small enough for a drop-down list.
inline constexpr std::size_t MaxMailboxNames = 10'000;
// The longest name kept, as the server spells it: hundreds of characters of any script.
inline constexpr std::size_t MaxMailboxNameBytes = 1024;

struct ListedMailbox {
    // The name as the server spelled it (modified UTF-7 by convention), quoted strings unescaped:
    // what selectListedCommand sends back.
    std::string raw;
    // As the user is shown it (mailboxDisplayName): decoded, or the raw spelling itself when it
    // is no valid modified UTF-7.
    std::u16string name;
    // Whether `name` was decoded; when not, typing `name` back would not give `raw`.
    bool decoded = false;
    // The hierarchy delimiter, 0 for NIL (a flat namespace).
    char delimiter = 0;
};

struct MailboxList {
    // The selectable names, in the order the server gave them, each once. Empty unless the tagged
    // status line of the command is there and says OK.
    std::vector<ListedMailbox> mailboxes;
    // The tagged status of the command; nothing while it has not arrived.
    std::optional<ReplyStatus> status;
    // The counts below are of the responses read, whatever the status says.
    // Names left out as \Noselect or \NonExistent (RFC 5258): parents that hold no messages.
    std::size_t unselectable = 0;
    // Names left out that a quoted string can't carry back (CR, LF, NUL or bytes above 127),
    // empty names and names longer than the bound on their length.
    std::size_t unusable = 0;
    // Names left out because the list already held the bound on names.
    std::size_t beyondBound = 0;

    bool ok() const { return status == ReplyStatus::Ok; }
};

// The reply to LIST whose tagged status line carries `tag` (e.g. "bb4"). Each untagged response
// before that line of the form
//     * LIST (flags) delimiter name
// is an entry: LIST in any letter case; the flags (attributes) in any letter case; the delimiter
// a quoted character or NIL; the name an atom, a quoted string or a literal ("{n}" CR LF and n
// bytes); anything after the name and a space (extended data) is passed over. Other responses
// (untagged OK, another command's data) and responses that don't follow that form are passed over,
// and so is a second entry for a name already listed. Names listed with \Noselect or \NonExistent
// are left out, and names beyond `nameBound` are counted and dropped.
MailboxList parseMailboxList(std::string_view buffer, std::string_view tag,
                             std::size_t nameBound = MaxMailboxNames);

} // namespace imap
