#include "decode/base64.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::string_view Base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char PadChar = '=';

// A character outside the alphabet sets all six bits: a stray "?" or space decodes like "/" and
// never makes the routine fail.
unsigned valueOf(char c) {
    if (c == PadChar)
        return 0;
    const std::size_t at = Base64Alphabet.find(c);
    return at == std::string_view::npos ? 63u : static_cast<unsigned>(at);
}

} // namespace

std::string base64Decode(std::string_view text) {
    const std::size_t groups = text.size() / 4;
    std::string out;
    out.reserve(groups * 3);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::string_view group = text.substr(g * 4, 4);
        const unsigned bits = valueOf(group[0]) << 18 | valueOf(group[1]) << 12 |
                              valueOf(group[2]) << 6 | valueOf(group[3]);
        const std::array<char, 3> bytes = {static_cast<char>(bits >> 16 & 0xFF),
                                           static_cast<char>(bits >> 8 & 0xFF),
                                           static_cast<char>(bits & 0xFF)};
        // Byte k is completed by character k + 1; a pad there drops it and the later bytes move up.
        std::size_t kept = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            if (group[k + 1] != PadChar) {
                out.push_back(bytes[k]);
                ++kept;
            }
        }
        out.append(3 - kept, '\0');
    }
    return out;
}
