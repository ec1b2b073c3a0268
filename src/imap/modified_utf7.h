// Mailbox names in the modified UTF-7 of IMAP (RFC 3501, 5.1.3), both ways: a name the user typed
// goes to the server encoded, and the names the server lists come back as text to show. The
// decoder takes only the one spelling the encoder would make of the same text, so a name it
// accepts is sent back exactly as the server spelled it. No Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace imap {

// A mailbox name in modified UTF-7: printable ASCII stands for itself except '&', which becomes
// "&-"; every run of other characters becomes '&', the modified Base64 (',' for '/', no padding)
// of its UTF-16 big-endian units, and '-'. The units go as they are: a lone surrogate gives a
// spelling that decodeModifiedUtf7 refuses.
std::string modifiedUtf7(std::u16string_view name);

// The text of a name in modified UTF-7, or nothing when the bytes are not the spelling
// modifiedUtf7 makes of any text:
//   - a byte outside printable ASCII (a server that sends raw 8-bit or UTF-8 names);
//   - a shift without its closing '-' ("&Jjo!", "&Jjo"), or with a byte outside the modified
//     Base64 alphabet inside it ('/', '=');
//   - Base64 that leaves a partial unit, six or more spare bits, or spare bits that are not zero;
//   - a shifted printable ASCII character, '&' included ("&AGE-" for "a");
//   - a shift straight after another ("&U,BTFw-&ZeVnLIqe-": one run is written as one shift);
//   - a lone or reversed surrogate.
// RFC 3501 leaves a client no rule for such names beyond keeping the server's spelling; the
// caller shows that spelling (mailboxDisplayName) and sends it back unchanged. For every result r,
// modifiedUtf7(*r) gives the bytes back.
std::optional<std::u16string> decodeModifiedUtf7(std::string_view encoded);

// The name as the user is shown it: decoded, or when the spelling is no valid modified UTF-7,
// that spelling itself, each byte outside printable ASCII as U+FFFD.
std::u16string mailboxDisplayName(std::string_view encoded);

} // namespace imap
