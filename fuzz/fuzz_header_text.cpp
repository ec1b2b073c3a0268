// The path from a header value's bytes to the text the list shows, on arbitrary bytes: headerText
// and plainHeaderText never throw, always give well-formed UTF-16 without U+0000, and leave a value
// without encoded words as its plain text. The text a message quotes (safeText), of that and of the
// bytes taken as UTF-16 units as they come, holds no character that breaks a line or turns the
// text's direction, keeps to its limit and comes back unchanged when made safe again.
#include "decode/header_text.h"
#include "decode/safe_text.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool wellFormedUtf16(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

bool isAscii(std::string_view bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The characters a quoted text must not hold, listed here by hand rather than asked of ICU.
bool breaksOrTurns(char16_t unit) {
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029 ||
           unit == 0x061C || unit == 0x200E || unit == 0x200F ||
           (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

void checkSafe(const std::u16string& text, std::size_t limit) {
    const std::u16string safe = safeText(text, limit);
    FUZZ_CHECK(wellFormedUtf16(safe));
    FUZZ_CHECK(safe.size() <= limit);
    for (const char16_t unit : safe)
        FUZZ_CHECK(!breaksOrTurns(unit));
    FUZZ_CHECK(safeText(safe, limit) == safe);
    if (text.size() <= limit && wellFormedUtf16(text))
        FUZZ_CHECK(safe.size() == text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::u16string shown;
    std::u16string plain;
    try {
        shown = headerText(input);
        plain = plainHeaderText(input);
    } catch (...) {
        FUZZ_CHECK(!"the header text threw");
    }
    FUZZ_CHECK(wellFormedUtf16(shown));
    FUZZ_CHECK(wellFormedUtf16(plain));
    FUZZ_CHECK(shown.find(u'\0') == std::u16string::npos);
    FUZZ_CHECK(plain.find(u'\0') == std::u16string::npos);
    // Plain bytes give at most one unit each, in UTF-8 and in Windows-1251.
    FUZZ_CHECK(plain.size() <= input.size());
    // Only encoded words are rewritten: a value without one shows as its plain text, and ASCII as
    // it came, up to its first zero.
    if (input.find("=?") == std::string_view::npos) {
        FUZZ_CHECK(shown == plain);
        if (isAscii(input)) {
            const std::string_view upToZero = input.substr(0, input.find('\0'));
            FUZZ_CHECK(plain == std::u16string(upToZero.begin(), upToZero.end()));
        }
    }
    const std::size_t limit = size > 0 ? data[0] : SafeTextLimit;
    checkSafe(shown, limit);
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    checkSafe(units, limit);
    checkSafe(units, SafeTextLimit);
    return 0;
}
