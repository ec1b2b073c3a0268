/*
 * Works on text byte by byte, without locale or state: ASCII case folding, searches that count
 * from 1, decimal parsing and splitting at a space. Bytes from 0x80 up are left alone by folding,
 * so they match only themselves. The token functions return views into the caller's text, which
 * has to outlive them.
 */
#include "text/text8.h"

#include <algorithm>

namespace text8 {

char foldChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string fold(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = foldChar(c);
    return out;
}

bool equalsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldChar(a[i]) != foldChar(b[i]))
            return false;
    return true;
}

bool isAllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), isDigit);
}

std::size_t pos1(std::string_view haystack, std::string_view needle, std::size_t from) {
    // A start of 0 counts as 1; otherwise from - 1 would wrap round to a huge offset.
    if (from < 1)
        from = 1;
    // A start just past the end is still let through, where only an empty needle can be found.
    if (from - 1 > haystack.size())
        return 0;
    const std::size_t at = haystack.find(needle, from - 1);
    return at == std::string_view::npos ? 0 : at + 1;
}

std::size_t pos1Folded(std::string_view haystack, std::string_view foldedNeedle, std::size_t from) {
    if (from < 1)
        from = 1;
    if (foldedNeedle.empty())
        return from - 1 <= haystack.size() ? from : 0;
    // The sum on the left avoids size() - needle size, which would wrap when the needle is the
    // longer one.
    for (std::size_t i = from - 1; i + foldedNeedle.size() <= haystack.size(); ++i) {
        std::size_t k = 0;
        while (k < foldedNeedle.size() && foldChar(haystack[i + k]) == foldedNeedle[k])
            ++k;
        if (k == foldedNeedle.size())
            return i + 1;
    }
    return 0;
}

// With max 255, "256" reaches value 25, which passes 25 > 25, but then 250 > 255 - 6 gives -1.
long long parseDecimal(std::string_view digits, long long max) {
    if (digits.empty())
        return -1;
    if (max < 0)
        return -1;
    long long value = 0;
    for (char c : digits) {
        if (!isDigit(c))
            return -1;
        const int digit = c - '0';
        // Checked before the step is taken: a max near the top of the type would otherwise let
        // value * 10 run past it, which is undefined.
        if (value > max / 10 || value * 10 > max - digit)
            return -1;
        value = value * 10 + digit;
    }
    return value;
}

std::string_view firstToken(std::string_view text) {
    return text.substr(0, text.find(' '));
}

// After the first token and the single space behind it; empty when there is nothing behind it.
std::string_view afterFirstToken(std::string_view text) {
    // Only one space is dropped: "a  b" gives " b".
    const std::size_t space = text.find(' ');
    return space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
}

} // namespace text8
