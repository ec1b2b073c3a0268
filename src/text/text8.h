// 8-bit text helpers shared by the decoders and the reply parsers. Text is a byte string that may
// hold zero bytes; where an algorithm counts positions from 1 (0 meaning "absent"), it goes through
// the helpers named for that here, so call sites read like the algorithm they carry out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text8 {

// Case-folding for comparisons: only ASCII A to Z become a to z.
char foldChar(char c);
std::string fold(std::string_view text);
bool equalsFolded(std::string_view a, std::string_view b);

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when every character is a decimal digit 0 to 9; true for the empty text.
bool isAllDigits(std::string_view text);

// 1-based position of the first occurrence of needle at or after position from, 0 when absent.
std::size_t pos1(std::string_view haystack, std::string_view needle, std::size_t from = 1);
// The same search on the case-folded haystack; needle must already be folded.
std::size_t pos1Folded(std::string_view haystack, std::string_view foldedNeedle,
                       std::size_t from = 1);

// The words of a protocol line, split at single spaces: the text up to the first space (all of it
// when there is none), and the text after that space (empty when there is none).
std::string_view firstToken(std::string_view text);
std::string_view afterFirstToken(std::string_view text);

// Decimal value of a text of digits, or -1 when it is empty, holds anything else or exceeds max.
long long parseDecimal(std::string_view digits, long long max);

} // namespace text8
