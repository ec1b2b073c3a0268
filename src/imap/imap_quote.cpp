#include "imap/imap_quote.h"

#include "text/cp1251.h"

namespace imap {
namespace {

constexpr std::string_view ModifiedBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool standsForItself(char16_t unit) {
    return unit >= 0x20 && unit <= 0x7E;
}

// Appends the modified Base64 of the units' big-endian bytes, without padding.
void appendShifted(std::string& out, std::u16string_view units) {
    unsigned int bits = 0;
    int bitCount = 0;
    for (const char16_t unit : units) {
        bits = (bits << 16) | unit;
        bitCount += 16;
        while (bitCount >= 6) {
            bitCount -= 6;
            out.push_back(ModifiedBase64[(bits >> bitCount) & 0x3F]);
        }
        bits &= (1u << bitCount) - 1;
    }
    if (bitCount > 0)
        out.push_back(ModifiedBase64[(bits << (6 - bitCount)) & 0x3F]);
}

// CR, LF and NUL, the characters that could end a command line early.
template <typename Text> bool holdsLineBreakOrZero(Text text) {
    for (const auto c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

bool holdsEightBit(std::string_view bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) > 127)
            return true;
    return false;
}

} // namespace

std::optional<std::string> imapQuoted(std::string_view bytes) {
    if (holdsLineBreakOrZero(bytes))
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + 2);
    out.push_back('"');
    for (const char c : bytes) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::optional<std::vector<SecureBytes>> loginTurns(std::string_view user, std::string_view password,
                                                   LiteralForm form) {
    if (holdsLineBreakOrZero(user) || holdsLineBreakOrZero(password))
        return std::nullopt;
    std::vector<SecureBytes> turns;
    // Each turn gets its room at once: a move to more room would leave nothing behind, but costs.
    const auto startTurn = [&turns, &user, &password](std::string_view start) {
        turns.emplace_back().reserve(start.size() + 2 * (user.size() + password.size()) + 32);
        turns.back().append(start);
    };
    startTurn("LOGIN");
    for (const std::string_view argument : {user, password}) {
        SecureBytes& turn = turns.back();
        turn.append(' ');
        if (!holdsEightBit(argument)) {
            // A quoted string, as imapQuoted makes it.
            turn.append('"');
            for (const char c : argument) {
                if (c == '"' || c == '\\')
                    turn.append('\\');
                turn.append(c);
            }
            turn.append('"');
            continue;
        }
        turn.append('{' + std::to_string(argument.size()));
        if (form == LiteralForm::NonSynchronizing) {
            turn.append("+}\r\n");
            turn.append(argument);
        } else {
            turn.append('}');
            startTurn(argument);
        }
    }
    return turns;
}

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

std::optional<std::string> mailboxName(std::u16string_view name) {
    if (holdsLineBreakOrZero(name))
        return std::nullopt;
    return imapQuoted(modifiedUtf7(name));
}

std::optional<std::string> mailboxNameFromCp1251(std::string_view bytes) {
    return mailboxName(cp1251::toUtf16(bytes));
}

} // namespace imap
