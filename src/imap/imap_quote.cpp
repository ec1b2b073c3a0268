/*
 * Turns names and login arguments into the forms IMAP takes in a command line, or returns nothing
 * when they can't be sent. Input with CR, LF or NUL is refused before anything is built. Mailbox
 * names go from UTF-16 through modified UTF-7 to a quoted string, while login arguments are quoted
 * or sent as literals, in memory of type SecureBytes.
 */
#include "imap/imap_quote.h"

#include "text/cp1251.h"

namespace imap {
namespace {

// CR, LF and NUL, the characters that could end a command line early.
template <typename Text> bool holdsLineBreakOrZero(Text text) {
    for (const auto c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

// A surrogate without its partner: no character, so no name the user meant.
bool holdsLoneSurrogate(std::u16string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i];
        // A high surrogate followed by a low one is a whole pair, and the extra step passes over
        // its second half: D83D DE00 is accepted, while DE00 alone or D83D at the end is not.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF)
            ++i;
        else if (unit >= 0xD800 && unit <= 0xDFFF)
            return true;
    }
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
        // Only the quote and the backslash need escaping: a"b comes out as "a\"b". Bytes above 127
        // pass unchanged, so a caller that must not send them has to check first.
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
        // Twice the length of both arguments leaves room for every byte to be escaped.
        turns.emplace_back().reserve(start.size() + 2 * (user.size() + password.size()) + 32);
        turns.back().append(start);
    };
    startTurn("LOGIN");
    for (const std::string_view argument : {user, password}) {
        // Fetched anew for each argument, because startTurn adds to the vector and may move its
        // elements.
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
        // Only the length passes through an ordinary string here. With user ann and a password of
        // 6 bytes, some above 127, the synchronizing form gives two turns, LOGIN "ann" {6} and
        // then the 6 bytes; the other form gives one, with {6+}, CR LF and the bytes.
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

std::optional<std::string> mailboxName(std::u16string_view name) {
    // Checked before the encoding, since modified UTF-7 writes such characters in base64, where
    // imapQuoted could not recognise them.
    if (holdsLineBreakOrZero(name) || holdsLoneSurrogate(name))
        return std::nullopt;
    return imapQuoted(modifiedUtf7(name));
}

std::optional<std::string> mailboxNameFromCp1251(std::string_view bytes) {
    return mailboxName(cp1251::toUtf16(bytes));
}

} // namespace imap
