/*
 * Converts between Windows-1251 bytes and UTF-16 code units one for one, so a result has as many
 * elements as its input. Decoding goes through unitOf and has an answer for every byte. The two
 * encoders and representable all ask byteOf, so a text is representable exactly when encoding it
 * puts in no substitute '?'.
 */
#include "text/cp1251.h"

#include <array>

namespace cp1251 {
namespace {

// Code points of the bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr std::array<char16_t, 64> UpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

char16_t unitOf(unsigned char byte) {
    if (byte < 0x80)
        return byte;
    if (byte < 0xC0)
        return UpperHalf[byte - 0x80];
    return static_cast<char16_t>(0x0410 + (byte - 0xC0));
}

// -1 when Windows-1251 has no byte for the unit.
int byteOf(char16_t unit) {
    if (unit < 0x80)
        return unit;
    // The letters in one run need no table: U+0430 gives 0xC0 + 0x20 = 0xE0.
    if (unit >= 0x0410 && unit <= 0x044F)
        return 0xC0 + (unit - 0x0410);
    // The index is the byte's distance from 0x80: U+20AC stands at index 8 and gives 0x88.
    for (std::size_t i = 0; i < UpperHalf.size(); ++i)
        if (UpperHalf[i] == unit)
            return static_cast<int>(0x80 + i);
    return -1;
}

} // namespace

std::u16string toUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (char c : bytes)
        out.push_back(unitOf(static_cast<unsigned char>(c)));
    return out;
}

std::string fromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t unit : text) {
        const int byte = byteOf(unit);
        out.push_back(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return out;
}

SecureBytes secretFromUtf16(std::u16string_view text) {
    SecureBytes out;
    // One byte for each unit is the final size, so no append has to move the password to a larger
    // block.
    out.reserve(text.size());
    for (char16_t unit : text) {
        const int byte = byteOf(unit);
        out.append(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return out;
}

bool representable(std::u16string_view text) {
    for (char16_t unit : text)
        if (byteOf(unit) < 0)
            return false;
    return true;
}

} // namespace cp1251
