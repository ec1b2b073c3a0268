// Header values to the text the message list shows, in UTF-16: the one path from a header's bytes
// to what is on screen. No Qt.
#pragma once

#include <string>
#include <string_view>

// The display text of a header value (the bytes behind the field's colon, leading space included):
//   - each encoded word in a charset ICU knows is decoded, in Q or B form, and adjacent words in
//     the same charset are joined before their bytes are read, so that a character split across
//     two words comes out whole; the white space between two decoded words goes (RFC 2047);
//   - a word in a charset nobody knows, and anything that is not a complete word, stays as it
//     arrived, with the text around it;
//   - the bytes outside the words are read as UTF-8 when the whole value is valid UTF-8, and as
//     Windows-1251 otherwise;
//   - bytes invalid in their charset become U+FFFD each, their neighbours kept.
// The text ends before its first U+0000. Never throws but for lack of memory; linear in the length
// of the value.
std::u16string headerText(std::string_view value);

// The display text of a value that holds no encoded words (the date): its bytes read as UTF-8 when
// they are valid UTF-8, as Windows-1251 otherwise, up to the first zero.
std::u16string plainHeaderText(std::string_view value);
