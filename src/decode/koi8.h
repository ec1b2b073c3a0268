// KOI8-R to Windows-1251: the list has always shown KOI8-R words this way, their letters as the
// same letters and every other byte as its Windows-1251 character, and keeps doing so.
#pragma once

#include <string>
#include <string_view>

// Every byte that KOI8-R gives to a Cyrillic letter (ё, Ё and 0xC0 to 0xFF) becomes the
// Windows-1251 code of the same letter; every other byte passes unchanged. Same length as the
// input.
std::string koi8ToCp1251(std::string_view text);
