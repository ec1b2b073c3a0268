// Header values to display text: the MIME encoded words (=?charset?encoding?text?=) that the
// message list understands are decoded into Windows-1251, everything else is kept as it stands.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// Raised by hexToInt for a character that is no hexadecimal digit.
class HexError : public std::runtime_error {
public:
    HexError() : std::runtime_error("No Hex-Number") {}
};

// Value of a text of hexadecimal digits in either case; 0 for the empty text. Throws HexError on
// any other character. Digits beyond the eighth wrap around instead of overflowing.
int hexToInt(std::string_view digits);

// The display text of a header value (the bytes behind the field's colon, leading space included).
// Decoded in place, with the text around each word kept where it was:
//   windows-1251 in Q or B form, and koi8-r in B form (then converted to Windows-1251);
//   utf-8 in Q form only loses its wrapper, its escapes stay as they are (the window has no
//   UTF-8 path);
//   any other word, and anything that is not a complete word, is kept unchanged.
// White space between two adjacent words that this function rewrites is dropped, as RFC 2047
// asks. A malformed escape is kept as it stands. Never throws; linear in the length of the value.
std::string decodeEncodedWord(std::string_view value);
