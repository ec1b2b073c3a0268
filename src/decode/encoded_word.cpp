#include "decode/encoded_word.h"

#include "decode/base64.h"
#include "decode/koi8.h"
#include "text/text8.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

bool isLinearSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool allLinearSpace(std::string_view text) {
    for (char c : text)
        if (!isLinearSpace(c))
            return false;
    return true;
}

// First position at or after a start where a condition holds. The last answer is remembered, so
// that the word scan, whose starts only move forward, never reads the same stretch twice: a value
// full of "=?" openers without a closing "?=" stays linear.
template <typename Condition> class ForwardSearch {
public:
    ForwardSearch(std::string_view text, Condition holdsAt) : text_(text), holdsAt_(holdsAt) {}

    std::size_t next(std::size_t start) {
        if (known_ && start >= start_ && start <= found_)
            return found_;
        std::size_t at = start;
        while (at < text_.size() && !holdsAt_(text_, at))
            ++at;
        known_ = true;
        start_ = start;
        found_ = at < text_.size() ? at : std::string_view::npos;
        return found_;
    }

private:
    std::string_view text_;
    Condition holdsAt_;
    bool known_ = false;
    std::size_t start_ = 0;
    std::size_t found_ = std::string_view::npos;
};

enum class Charset { Windows1251, Koi8R, Utf8, Other };

struct EncodedWord {
    Charset charset = Charset::Other;
    char encoding = 'q'; // folded: 'q' or 'b'
    std::string_view text;
    std::size_t end = 0; // just past the closing "?="
};

Charset charsetOf(std::string_view name) {
    if (text8::equalsFolded(name, "windows-1251"))
        return Charset::Windows1251;
    if (text8::equalsFolded(name, "koi8-r"))
        return Charset::Koi8R;
    if (text8::equalsFolded(name, "utf-8"))
        return Charset::Utf8;
    return Charset::Other;
}

// Quoted-printable as headers use it: "_" is a space, "=" and two hex digits a byte. An "=" that
// is not followed by two hex digits stays as it is, so a damaged subject still shows.
std::string decodeQ(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out.push_back(' ');
            continue;
        }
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
// zero byte), so pad here and keep only the bytes each group really holds.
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
        out.append(bytes, g * 3, 3 - dropped);
    }
    return out;
}

// The display text of a word, or nothing when the word is one the list leaves as it stands.
std::optional<std::string> decodeWord(const EncodedWord& word) {
    switch (word.charset) {
    case Charset::Windows1251:
        return word.encoding == 'q' ? decodeQ(word.text) : decodeB(word.text);
    case Charset::Koi8R:
        if (word.encoding == 'b')
            return koi8ToCp1251(decodeB(word.text));
        return std::nullopt;
    case Charset::Utf8:
        // The window shows Windows-1251 only; the escapes stay readable as they are.
        if (word.encoding == 'q')
            return std::string(word.text);
        return std::nullopt;
    case Charset::Other:
        break;
    }
    return std::nullopt;
}

} // namespace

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
        value = value * 16 + digit;
    }
    return static_cast<int>(value);
}

std::string decodeEncodedWord(std::string_view value) {
    auto closingAt = [](std::string_view text, std::size_t at) {
        return text[at] == '?' && at + 1 < text.size() && text[at + 1] == '=';
    };
    auto spaceAt = [](std::string_view text, std::size_t at) { return isLinearSpace(text[at]); };
    ForwardSearch closing(value, closingAt);
    ForwardSearch space(value, spaceAt);

    // A complete word =?charset?q-or-b?text?= opening at i. Its text holds no white space and ends
    // at the first "?=".
    auto wordAt = [&](std::size_t i) -> std::optional<EncodedWord> {
        if (value[i] != '=' || value[i + 1] != '?')
            return std::nullopt;
        const std::size_t nameStart = i + 2;
        std::size_t q = nameStart;
        while (q < value.size() && value[q] != '?' && !isLinearSpace(value[q]))
            ++q;
        if (q == nameStart || q + 2 >= value.size() || value[q] != '?' || value[q + 2] != '?')
            return std::nullopt;
        const char encoding = text8::foldChar(value[q + 1]);
        if (encoding != 'q' && encoding != 'b')
            return std::nullopt;
        const std::size_t textStart = q + 3;
        const std::size_t close = closing.next(textStart);
        if (close == std::string_view::npos || space.next(textStart) < close)
            return std::nullopt;
        EncodedWord word;
        word.charset = charsetOf(value.substr(nameStart, q - nameStart));
        word.encoding = encoding;
        word.text = value.substr(textStart, close - textStart);
        word.end = close + 2;
        return word;
    };

    std::string out;
    out.reserve(value.size());
    std::size_t plainStart = 0; // start of the text not yet copied
    bool afterDecoded = false;  // whether that text follows a word decoded here
    std::size_t i = 0;
    while (i + 1 < value.size()) {
        const std::optional<EncodedWord> word = wordAt(i);
        if (!word) {
            ++i;
            continue;
        }
        const std::optional<std::string> decoded = decodeWord(*word);
        if (decoded) {
            const std::string_view between = value.substr(plainStart, i - plainStart);
            if (!(afterDecoded && allLinearSpace(between)))
                out.append(between);
            out.append(*decoded);
            plainStart = word->end;
            afterDecoded = true;
        }
        // A word left as it stands stays in the plain text and is not searched again inside.
        i = word->end;
    }
    out.append(value.substr(plainStart));
    return out;
}
