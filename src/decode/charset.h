// Bytes in a named charset to UTF-16, through ICU's converters: every charset ICU knows, by any of
// its names and aliases, in any letter case. No Qt.
#pragma once

#include <string>
#include <string_view>

namespace charset {

// Appends the text of `bytes` in the charset named `name` to `out`. A byte or sequence that is not
// valid in the charset becomes one U+FFFD, and the bytes after it are read as they stand. Returns
// false, and appends nothing, when no converter answers to the name. The converters opened are
// kept per thread, so naming the same charset again costs a lookup only.
bool appendUtf16(std::u16string& out, std::string_view bytes, std::string_view name);

// Whether ICU has a converter for the name.
bool isKnown(std::string_view name);

// Whether two names stand for the same converter; false when either names none.
bool sameCharset(std::string_view a, std::string_view b);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isUtf8(std::string_view bytes);

} // namespace charset
