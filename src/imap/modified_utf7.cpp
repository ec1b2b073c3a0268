/*
 * Converts mailbox names between UTF-16 and modified UTF-7. modifiedUtf7 copies printable ASCII
 * and passes each stretch of other units to appendShifted; decodeModifiedUtf7 undoes this with
 * appendUnshifted and gives up at the first spelling the encoder would not have made. The two
 * directions depend on each other: a change in how runs are written needs the same change in the
 * decoder's checks. mailboxDisplayName shows the raw bytes when decoding fails.
 */
#include "imap/modified_utf7.h"

#include <utility>

namespace imap {
namespace {

// Indexed by the six-bit value; base64Value is its inverse and has to change with it.
constexpr std::string_view ModifiedBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// True for '&' as well, so the encoder tests for '&' first and ends a run there, and the decoder
// refuses one inside a run.
bool standsForItself(char16_t unit) {
    return unit >= 0x20 && unit <= 0x7E;
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The six bits a modified Base64 character stands for, or -1.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == ',')
        return 63;
    return -1;
}

// Appends the modified Base64 of the units' big-endian bytes, without padding.
void appendShifted(std::string& out, std::u16string_view units) {
    unsigned int bits = 0;
    int bitCount = 0;
    for (const char16_t unit : units) {
        // At most four bits are left over from the unit before, so bits holds no more than 20
        // here.
        bits = (bits << 16) | unit;
        bitCount += 16;
        while (bitCount >= 6) {
            bitCount -= 6;
            out.push_back(ModifiedBase64[(bits >> bitCount) & 0x3F]);
        }
        bits &= (1u << bitCount) - 1;
    }
    // Fills the last character with zero bits. U+00E9 gives the values 0 and 14 and leaves 1001,
    // which becomes 100100, or 36: "AOk".
    if (bitCount > 0)
        out.push_back(ModifiedBase64[(bits << (6 - bitCount)) & 0x3F]);
}

// Appends the units of one shifted run, the Base64 between '&' and '-'; false when the run is not
// what appendShifted makes of some units that need shifting.
bool appendUnshifted(std::u16string& out, std::string_view base64) {
    unsigned int bits = 0;
    int bitCount = 0;
    const std::size_t runStart = out.size();
    for (const char c : base64) {
        const int value = base64Value(c);
        if (value < 0)
            return false;
        bits = (bits << 6) | unsigned(value);
        bitCount += 6;
        if (bitCount >= 16) {
            bitCount -= 16;
            // Units appended before a failure stay in out; decodeModifiedUtf7 then discards the
            // whole text.
            out.push_back(static_cast<char16_t>((bits >> bitCount) & 0xFFFF));
            // Keeps just the spare bits for the check after the loop: "AOk" leaves 00 and passes,
            // "AOl" leaves 01 and is refused.
            bits &= (1u << bitCount) - 1;
        }
    }
    // The encoder pads the last unit's bits with zeros to a whole character and no further.
    if (bitCount >= 6 || bits != 0 || out.size() == runStart)
        return false;
    for (std::size_t i = runStart; i < out.size(); ++i) {
        const char16_t unit = out[i];
        if (standsForItself(unit))
            return false;
        if (isHighSurrogate(unit)) {
            if (i + 1 == out.size() || !isLowSurrogate(out[i + 1]))
                return false;
            // Steps over the low half of the pair, which the next pass would otherwise take for a
            // lone one.
            ++i;
        } else if (isLowSurrogate(unit)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string modifiedUtf7(std::u16string_view name) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        const char16_t unit = name[i];
        if (unit == u'&') {
            out += "&-";
            ++i;
        } else if (standsForItself(unit)) {
            out.push_back(static_cast<char>(unit));
            ++i;
        } else {
            std::size_t end = i;
            while (end < name.size() && !standsForItself(name[end]))
                ++end;
            out.push_back('&');
            appendShifted(out, name.substr(i, end - i));
            out.push_back('-');
            i = end;
        }
    }
    return out;
}

std::optional<std::u16string> decodeModifiedUtf7(std::string_view encoded) {
    std::u16string out;
    // Enough for the whole result, as no spelling decodes to more units than it has bytes.
    out.reserve(encoded.size());
    bool afterRun = false; // the last thing read was a shifted run of units
    std::size_t i = 0;
    while (i < encoded.size()) {
        const char c = encoded[i];
        if (!standsForItself(static_cast<unsigned char>(c)))
            return std::nullopt;
        if (c != '&') {
            out.push_back(static_cast<char16_t>(c));
            afterRun = false;
            ++i;
            continue;
        }
        // '-' is not in the Base64 alphabet, so the first one found closes the shift.
        const std::size_t end = encoded.find('-', i + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        if (end == i + 1) {
            out.push_back(u'&');
            afterRun = false;
        } else {
            // A literal "&-" clears afterRun, so "&AOk-&-&AOk-" is accepted while "&AOk-&AOk-" is
            // not.
            if (afterRun || !appendUnshifted(out, encoded.substr(i + 1, end - i - 1)))
                return std::nullopt;
            afterRun = true;
        }
        i = end + 1;
    }
    return out;
}

std::u16string mailboxDisplayName(std::string_view encoded) {
    if (std::optional<std::u16string> decoded = decodeModifiedUtf7(encoded))
        return std::move(*decoded);
    std::u16string shown;
    shown.reserve(encoded.size());
    for (const char c : encoded) {
        const auto byte = static_cast<unsigned char>(c);
        // Works byte by byte, so a two-byte UTF-8 character shows as two U+FFFD.
        shown.push_back(standsForItself(byte) ? char16_t(byte) : u'\uFFFD');
    }
    return shown;
}

} // namespace imap
