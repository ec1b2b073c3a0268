/*
 * Finds the encoded words of a header value and turns the text of each into bytes. next() walks
 * the value and tries wordAt() at each position; wordAt() checks the form and asks closingFrom()
 * and spaceFrom() where the text ends and whether white space breaks it. Both keep their last
 * answer, which relies on the scan moving forward. The words are views into the scanned value, so
 * its buffer must outlive them; wordBytes() then makes a new string of bytes.
 */
#include "decode/encoded_word.h"

#include "decode/base64.h"
#include "text/text8.h"

#include <cstdint>

namespace {

std::string decodeQ(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out.push_back(' ');
            continue;
        }
        // Two characters must follow the "=", so "=4" at the end stays as text. hexToInt throws
        // before anything is appended, so "=G1" comes out unchanged, while "=41" becomes the one
        // byte 0x41.
        if (c == '=' && text.size() - i > 2) {
            try {
                out.push_back(static_cast<char>(hexToInt(text.substr(i + 1, 2)) & 0xFF));
                i += 2;
                continue;
            } catch (const HexError&) {
                // kept as it stands below
            }
        }
        out.push_back(c);
    }
    return out;
}

// base64Decode only decodes whole groups and fills dropped bytes with zeros. Mailers often leave
// out the pad characters, and the zeros must not reach the display text (it ends at the first
// zero), so pad here and keep only the bytes each group really holds.
std::string decodeB(std::string_view text) {
    std::string padded(text);
    padded.append((4 - padded.size() % 4) % 4, '=');
    const std::string bytes = base64Decode(padded);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t g = 0; g * 4 < padded.size(); ++g) {
        std::size_t dropped = 0;
        for (std::size_t k = 1; k < 4; ++k)
            if (padded[g * 4 + k] == '=')
                ++dropped;
        // Three characters such as "QUI" are padded to "QUI=", which decodes to three bytes; one
        // pad is counted, so two are kept.
        out.append(bytes, g * 3, 3 - dropped);
    }
    return out;
}

} // namespace

bool isLinearSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexToInt(std::string_view digits) {
    std::uint32_t value = 0;
    for (const char c : digits) {
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        std::uint32_t digit = 0;
        if (upper >= '0' && upper <= '9')
            digit = static_cast<std::uint32_t>(upper - '0');
        else if (upper >= 'A' && upper <= 'F')
            digit = static_cast<std::uint32_t>(upper - 'A' + 10);
        else
            throw HexError();
        // Unsigned, so that a long text wraps with defined behaviour; "4f" gives 4 * 16 + 15 = 79.
        value = value * 16 + digit;
    }
    return static_cast<int>(value);
}

EncodedWordScanner::EncodedWordScanner(std::string_view value) : value_(value) {}

std::size_t EncodedWordScanner::closingFrom(std::size_t start) {
    // The answer holds for any start between the old start and the find. npos is the largest
    // value, so "none found" also answers every later start.
    if (closingKnown_ && start >= closingStart_ && start <= closing_)
        return closing_;
    std::size_t at = start;
    while (at + 1 < value_.size() && !(value_[at] == '?' && value_[at + 1] == '='))
        ++at;
    closingKnown_ = true;
    closingStart_ = start;
    closing_ = at + 1 < value_.size() ? at : std::string_view::npos;
    return closing_;
}

std::size_t EncodedWordScanner::spaceFrom(std::size_t start) {
    if (spaceKnown_ && start >= spaceStart_ && start <= space_)
        return space_;
    std::size_t at = start;
    while (at < value_.size() && !isLinearSpace(value_[at]))
        ++at;
    spaceKnown_ = true;
    spaceStart_ = start;
    space_ = at < value_.size() ? at : std::string_view::npos;
    return space_;
}

// Reads i + 1 unchecked: the caller must make sure that two characters are left.
std::optional<EncodedWord> EncodedWordScanner::wordAt(std::size_t i) {
    if (value_[i] != '=' || value_[i + 1] != '?')
        return std::nullopt;
    const std::size_t nameStart = i + 2;
    std::size_t q = nameStart;
    while (q < value_.size() && value_[q] != '?' && !isLinearSpace(value_[q]))
        ++q;
    if (q == nameStart || q + 2 >= value_.size() || value_[q] != '?' || value_[q + 2] != '?')
        return std::nullopt;
    const char encoding = text8::foldChar(value_[q + 1]);
    if (encoding != 'q' && encoding != 'b')
        return std::nullopt;
    // Searching behind the third "?" keeps a text that begins with "=" whole: in "=?utf-8?q?=41?="
    // the text starts at 10 and the closing is at 13, not 9.
    const std::size_t textStart = q + 3;
    const std::size_t close = closingFrom(textStart);
    if (close == std::string_view::npos || spaceFrom(textStart) < close)
        return std::nullopt;
    EncodedWord word;
    word.begin = i;
    word.end = close + 2;
    word.charset = value_.substr(nameStart, q - nameStart);
    // RFC 2231 lets a word name its language behind the charset: "utf-8*ru".
    word.charset = word.charset.substr(0, word.charset.find('*'));
    word.encoding = encoding;
    word.text = value_.substr(textStart, close - textStart);
    return word;
}

std::optional<EncodedWord> EncodedWordScanner::next() {
    while (at_ + 1 < value_.size()) {
        if (std::optional<EncodedWord> word = wordAt(at_)) {
            // Continuing behind the closing "?=" keeps words from overlapping.
            at_ = word->end;
            return word;
        }
        ++at_;
    }
    return std::nullopt;
}

std::string wordBytes(const EncodedWord& word) {
    return word.encoding == 'q' ? decodeQ(word.text) : decodeB(word.text);
}
