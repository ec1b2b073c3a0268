#include "imap/imap_reply.h"

#include "imap/response_reader.h"
#include "text/text8.h"

namespace imap {
namespace {

bool startsWithFolded(std::string_view text, std::size_t at, std::string_view foldedWord) {
    if (at > text.size() || text.size() - at < foldedWord.size())
        return false;
    for (std::size_t k = 0; k < foldedWord.size(); ++k)
        if (text8::foldChar(text[at + k]) != foldedWord[k])
            return false;
    return true;
}

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// If text[at] opens a literal ("{digits}" then CR LF or LF) return its length and set `dataAt` to
// the offset of its first byte; -1 when it is no literal or does not fit in `text`.
long long literalAt(std::string_view text, std::size_t at, std::size_t& dataAt) {
    if (at >= text.size() || text[at] != '{')
        return -1;
    std::size_t p = at + 1;
    const std::size_t digitsAt = p;
    while (p < text.size() && text8::isDigit(text[p]))
        ++p;
    if (p == digitsAt || p >= text.size() || text[p] != '}')
        return -1;
    const long long n = text8::parseDecimal(text.substr(digitsAt, p - digitsAt),
                                            static_cast<long long>(MaxLiteralBytes));
    ++p;
    if (p < text.size() && text[p] == '\r')
        ++p;
    if (n < 0 || p >= text.size() || text[p] != '\n')
        return -1;
    ++p;
    if (static_cast<unsigned long long>(n) > text.size() - p)
        return -1;
    dataAt = p;
    return n;
}

// Offset just past a quoted string that opens at text[at] ('"'), or npos when it does not close
// on its line.
std::size_t quotedEnd(std::string_view text, std::size_t at) {
    for (std::size_t p = at + 1; p < text.size(); ++p) {
        if (text[p] == '\\') {
            ++p;
            if (p < text.size() && isLineEnd(text[p]))
                return std::string_view::npos;
        } else if (text[p] == '"') {
            return p + 1;
        } else if (isLineEnd(text[p])) {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// Offset just past the parenthesised list that opens at text[at], stepping over quoted strings
// and literals inside it; npos when it does not close. Depth is a counter, not recursion, so a
// server's nesting cannot exhaust the stack.
std::size_t listEnd(std::string_view text, std::size_t at) {
    std::size_t depth = 0;
    std::size_t p = at;
    while (p < text.size()) {
        const char c = text[p];
        if (c == '(') {
            ++depth;
            ++p;
        } else if (c == ')') {
            ++p;
            if (--depth == 0)
                return p;
        } else if (c == '"') {
            p = quotedEnd(text, p);
            if (p == std::string_view::npos)
                return p;
        } else if (c == '{') {
            std::size_t dataAt = 0;
            const long long n = literalAt(text, p, dataAt);
            p = n < 0 ? p + 1 : dataAt + static_cast<std::size_t>(n);
        } else {
            ++p;
        }
    }
    return std::string_view::npos;
}

} // namespace

bool greetingHasOk(std::string_view buffer) {
    // "ok" beginning at position 1 to 9 lies entirely within the first ten bytes.
    return text8::pos1Folded(buffer.substr(0, 10), "ok") != 0;
}

bool isGreetingComplete(std::string_view buffer) {
    return buffer.find('\n') != std::string_view::npos;
}

std::optional<FetchResponse> parseFetchResponse(std::string_view response) {
    const std::string_view r = response;
    if (r.size() < 2 || r[0] != '*' || r[1] != ' ')
        return std::nullopt;
    std::size_t p = 2;
    const std::size_t numberAt = p;
    while (p < r.size() && text8::isDigit(r[p]))
        ++p;
    const long long sequence = text8::parseDecimal(r.substr(numberAt, p - numberAt), 4294967295LL);
    if (sequence <= 0)
        return std::nullopt;
    if (!startsWithFolded(r, p, " fetch ("))
        return std::nullopt;
    p += 8;

    FetchResponse result;
    result.sequence = static_cast<unsigned long>(sequence);
    for (;;) {
        while (p < r.size() && r[p] == ' ')
            ++p;
        if (p >= r.size() || r[p] == ')' || isLineEnd(r[p]))
            break;

        // Item name; a section in brackets may hold spaces and parentheses.
        const std::size_t nameAt = p;
        while (p < r.size() && r[p] != ' ' && r[p] != '(' && r[p] != ')' && !isLineEnd(r[p])) {
            if (r[p] == '[') {
                // The section ends on the same line; scanning to it keeps the walk linear.
                ++p;
                while (p < r.size() && r[p] != ']' && r[p] != '\n')
                    ++p;
                if (p >= r.size() || r[p] != ']')
                    return result;
            }
            ++p;
        }
        if (p == nameAt || p >= r.size() || r[p] != ' ')
            return result;
        FetchItem item;
        item.name = r.substr(nameAt, p - nameAt);
        ++p;

        // Its value.
        if (p >= r.size())
            return result;
        const char c = r[p];
        std::size_t dataAt = 0;
        const std::size_t literalMark = (c == '~') ? p + 1 : p;
        if (c == '"') {
            const std::size_t end = quotedEnd(r, p);
            if (end == std::string_view::npos)
                return result;
            item.kind = ItemKind::Quoted;
            item.value = r.substr(p + 1, end - p - 2);
            p = end;
        } else if (const long long n = literalAt(r, literalMark, dataAt); n >= 0) {
            item.kind = ItemKind::Literal;
            item.value = r.substr(dataAt, static_cast<std::size_t>(n));
            p = dataAt + static_cast<std::size_t>(n);
        } else if (c == '(') {
            const std::size_t end = listEnd(r, p);
            if (end == std::string_view::npos)
                return result;
            item.kind = ItemKind::List;
            item.value = r.substr(p, end - p);
            p = end;
        } else {
            const std::size_t atomAt = p;
            while (p < r.size() && r[p] != ' ' && r[p] != ')' && r[p] != '(' && !isLineEnd(r[p]))
                ++p;
            if (p == atomAt)
                return result;
            item.kind = ItemKind::Atom;
            item.value = r.substr(atomAt, p - atomAt);
        }
        result.items.push_back(item);
    }
    return result;
}

std::string itemBytes(const FetchItem& item) {
    switch (item.kind) {
    case ItemKind::Quoted: {
        std::string out;
        out.reserve(item.value.size());
        for (std::size_t i = 0; i < item.value.size(); ++i) {
            if (item.value[i] == '\\' && i + 1 < item.value.size())
                ++i;
            out.push_back(item.value[i]);
        }
        return out;
    }
    case ItemKind::Atom:
        if (text8::equalsFolded(item.value, "nil"))
            return {};
        return std::string(item.value);
    case ItemKind::Literal:
    case ItemKind::List:
        break;
    }
    return std::string(item.value);
}

} // namespace imap
