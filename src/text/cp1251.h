// The program's 8-bit code page, Windows-1251: what the window shows and what the entries are sent
// and stored as. Conversion to and from UTF-16 code units, without Qt.
#pragma once

#include "text/secure_bytes.h"

#include <string>
#include <string_view>

namespace cp1251 {

// Each byte becomes its code point; a zero byte is kept as U+0000.
std::u16string toUtf16(std::string_view bytes);

// Each UTF-16 unit that Windows-1251 has becomes its byte; anything else becomes '?'.
std::string fromUtf16(std::u16string_view text);

// The same into wiped memory, for a password: no other copy of its bytes is made.
SecureBytes secretFromUtf16(std::u16string_view text);

// True when every unit of the text has a Windows-1251 byte.
bool representable(std::u16string_view text);

} // namespace cp1251
