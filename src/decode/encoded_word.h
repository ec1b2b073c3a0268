// MIME encoded words (=?charset?encoding?text?=, RFC 2047) in a header value: where they stand,
// which charset they name, and the bytes their Q or B text stands for. Turning those bytes into
// text is the charset's job (decode/charset.h). No Qt.
#pragma once

#include <cstddef>
#include <optional>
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

// One complete word of a header value.
struct EncodedWord {
    std::size_t begin = 0;    // position of its "=?"
    std::size_t end = 0;      // just past its closing "?="
    std::string_view charset; // the name as written, without an RFC 2231 language ("utf-8*ru")
    char encoding = 'q';      // folded: 'q' or 'b'
    std::string_view text;    // between "?q?" or "?b?" and the closing "?="
};

// The complete words of a value, from its start on. A word's charset name is not empty and holds
// no white space, its encoding is Q or B in either case, and its text holds no white space and ends
// at the first "?=". Anything else is no word, and the scan goes on behind its "=?". A word is
// never searched again inside. Linear in the length of the value, however many "=?" it holds.
class EncodedWordScanner {
public:
    explicit EncodedWordScanner(std::string_view value);
    std::optional<EncodedWord> next();

private:
    std::optional<EncodedWord> wordAt(std::size_t at);
    std::size_t closingFrom(std::size_t at);
    std::size_t spaceFrom(std::size_t at);

    std::string_view value_;
    std::size_t at_ = 0;
    // The last closing "?=" and white space found, with where each search began: the starts only
    // move forward, so no stretch of the value is read twice.
    std::size_t closingStart_ = 0, closing_ = std::string_view::npos;
    std::size_t spaceStart_ = 0, space_ = std::string_view::npos;
    bool closingKnown_ = false, spaceKnown_ = false;
};

// The bytes a word's text stands for. Q: "_" is a space, "=" and two hex digits a byte, and an "="
// without two hex digits behind it stays as it is, so a damaged word still shows. B: Base64, also
// without its pad characters; only the bytes the text really holds, never fill bytes.
std::string wordBytes(const EncodedWord& word);

// White space of a folded header (space, tab, CR, LF).
bool isLinearSpace(char c);
