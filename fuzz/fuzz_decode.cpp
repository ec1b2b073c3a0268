// The byte routines under header decoding on arbitrary bytes: base64Decode, koi8ToCp1251 and
// hexToInt see whatever a server put into a Subject, From or To line. The whole path to display
// text has its own target, fuzz_header_text.
#include "decode/base64.h"
#include "decode/encoded_word.h"
#include "decode/koi8.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string plain = base64Decode(input);
    FUZZ_CHECK(plain.size() == 3 * (input.size() / 4));
    // Well-formed Base64 gives back its bytes, the last group filled up with zero bytes.
    const std::string again = base64Decode(base64Encode(input));
    FUZZ_CHECK(again.size() >= input.size() && again.size() - input.size() < 3);
    FUZZ_CHECK(again.compare(0, input.size(), input) == 0);
    FUZZ_CHECK(again.find_first_not_of('\0', input.size()) == std::string::npos);

    const std::string cyrillic = koi8ToCp1251(input);
    FUZZ_CHECK(cyrillic.size() == input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        if (static_cast<unsigned char>(input[i]) < 0x80)
            FUZZ_CHECK(cyrillic[i] == input[i]);

    const std::string_view digits = input.substr(0, 16);
    bool allHex = true;
    for (char c : digits)
        allHex = allHex && isHexDigit(c);
    try {
        hexToInt(digits);
        FUZZ_CHECK(allHex);
    } catch (const HexError&) {
        FUZZ_CHECK(!allHex);
    }
    return 0;
}
