// Text from outside the program (a server's words, a certificate's names, a decoded subject) made
// fit to stand inside the program's own messages: it can't break a line, can't turn the direction
// of the text around it, and can't push the program's own lines out of sight by its length. No Qt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest outside text a message quotes, in UTF-16 units, its ellipsis included.
inline constexpr std::size_t SafeTextLimit = 200;

// `text` with each control character (C0, DEL, C1 with U+0085 among them), each line and paragraph
// separator (U+2028, U+2029), each bidirectional control (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) and each lone surrogate replaced by U+FFFD; when longer than `limit`
// UTF-16 units, cut at the last boundary of a user-perceived character that leaves room for "…"
// (U+2026) behind it (never inside a surrogate pair), and the ellipsis put in place of the rest.
// Everything else, Cyrillic, CJK and emoji among it, is left as it is. The result is at most
// `limit` units long, and safe text comes back unchanged: quoting twice does no harm.
std::u16string safeText(std::u16string_view text, std::size_t limit = SafeTextLimit);
