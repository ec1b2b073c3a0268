#include "decode/safe_text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>

namespace {

constexpr char16_t Replacement = u'\uFFFD';
constexpr char16_t Ellipsis = u'\u2026';

bool mustGo(UChar32 c) {
    const auto type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
           u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

// Where to cut a text longer than `limit` units: the last boundary of a user-perceived character
// at or before `limit`; where there is none (one base character with a long tail of marks), the
// last code point boundary.
std::size_t cutAt(const std::u16string& text, std::size_t limit) {
    std::size_t at = limit;
    if (at > 0 && U16_IS_TRAIL(text[at]) && U16_IS_LEAD(text[at - 1]))
        --at;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters)
        return at;
    // The rules look at the characters on both sides of a boundary: the text up to the whole
    // character after the cut is enough, and the text may be long.
    const std::size_t length = std::min(text.size(), limit + 2);
    const icu::UnicodeString piece(false, text.data(), int32_t(length));
    characters->setText(piece);
    if (characters->isBoundary(int32_t(at)))
        return at;
    const int32_t boundary = characters->preceding(int32_t(at));
    return boundary > 0 ? std::size_t(boundary) : at;
}

} // namespace

std::u16string safeText(std::u16string_view text, std::size_t limit) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t unit = text[i];
        if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
            const UChar32 c = U16_GET_SUPPLEMENTARY(unit, text[i + 1]);
            if (mustGo(c)) {
                out.push_back(Replacement);
            } else {
                out.push_back(unit);
                out.push_back(text[i + 1]);
            }
            i += 2;
            continue;
        }
        out.push_back(U16_IS_SURROGATE(unit) || mustGo(unit) ? Replacement : unit);
        ++i;
    }
    if (out.size() <= limit)
        return out;
    if (limit == 0)
        return {};
    out.resize(cutAt(out, limit - 1));
    out.push_back(Ellipsis);
    return out;
}
