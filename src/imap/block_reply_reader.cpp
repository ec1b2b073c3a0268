// Reads a block reply line by line, taking literals by their announced size, so that a literal's
// data is never mistaken for a line and a line is never mistaken for data.
#include "imap/block_reply_reader.h"

#include "text/text8.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// Largest number taken from the server as a literal size or an origin: far beyond any message the
// program handles, and small enough that sums and the digit loop of parseDecimal cannot overflow.
constexpr long long kMaxNumber = 999'999'999'999'999LL;

std::string_view firstToken(std::string_view text) {
    return text.substr(0, text.find(' '));
}

// After the first token and the single space behind it; empty when there is nothing behind it.
std::string_view afterFirstToken(std::string_view text) {
    const std::size_t space = text.find(' ');
    return space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
}

// The size n a data line announces by ending in "{n}": -1 when it announces none, -2 when the
// number is too large to be a real literal.
long long trailingLiteral(std::string_view line) {
    if (line.empty() || line.back() != '}')
        return -1;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos)
        return -1;
    const std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (digits.empty() || !text8::isAllDigits(digits))
        return -1;
    const long long n = text8::parseDecimal(digits, kMaxNumber);
    return n < 0 ? -2 : n;
}

// Untagged status responses carry free text, which by the grammar never announces a literal.
bool isUntaggedStatus(std::string_view word) {
    for (std::string_view status : {"ok", "no", "bad", "bye", "preauth"})
        if (text8::equalsFolded(word, status))
            return true;
    return false;
}

} // namespace

std::string blockRequest(std::int64_t messageNumber, std::int64_t offset, std::int64_t count) {
    return "FETCH " + std::to_string(messageNumber) + " BODY[]<" + std::to_string(offset) + "." +
           std::to_string(count) + ">";
}

void BlockReplyReader::reset(std::string_view expectedTag, std::int64_t messageNumber,
                             std::int64_t offset, std::int64_t count) {
    if (offset < 0 || count < 1)
        throw std::invalid_argument("block request with a negative offset or an empty count");
    tag_.assign(expectedTag);
    messageNumber_ = messageNumber;
    offset_ = offset;
    count_ = count;

    mode_ = Mode::Line;
    response_ = Response::Start;
    item_ = Item::Open;
    line_.clear();
    literalLeft_ = 0;
    literalIsBody_ = false;
    afterLiteral_ = Item::AfterValue;
    bodyPos_ = 0;
    skip_ = 0;
    listDepth_ = 0;
    name_.clear();
    atom_.clear();
    quoted_.clear();
    literalDigits_.clear();
    currentIsBody_ = false;
    pendingOrigin_ = 0;

    body_.clear();
    bodyForm_ = BodyForm::None;
    announcedSize_ = 0;
    origin_ = 0;
    keep_ = 0;
    status_ = Status::None;
    statusText_.clear();
    error_.clear();
    bytesFed_ = 0;
}

BlockReplyReader::State BlockReplyReader::state() const {
    if (!error_.empty())
        return State::ProtocolError;
    switch (status_) {
    case Status::None:
        return State::Waiting;
    case Status::Ok:
        return State::Done;
    case Status::No:
    case Status::Bad:
        break;
    }
    return State::Refused;
}

bool BlockReplyReader::messageEndsHere() const {
    return state() == State::Done && static_cast<std::int64_t>(body_.size()) < count_;
}

void BlockReplyReader::feed(std::string_view chunk) {
    bytesFed_ += chunk.size();
    while (!chunk.empty() && mode_ != Mode::Stopped) {
        if (mode_ == Mode::Literal) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(literalLeft_, chunk.size()));
            takeLiteral(chunk.substr(0, n));
            chunk.remove_prefix(n);
            continue;
        }
        const std::size_t lf = chunk.find('\n');
        takeLine(chunk.substr(0, lf));
        if (lf == std::string_view::npos || mode_ == Mode::Stopped)
            break;
        chunk.remove_prefix(lf + 1);
        // Lines end in CR LF; a bare LF is taken as a line end too, as is usual among mail
        // programs.
        std::string_view line = line_;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        endLine(line);
        line_.clear();
    }
    if (mode_ == Mode::Stopped)
        line_.shrink_to_fit(); // nothing more is read into it
}

void BlockReplyReader::takeLine(std::string_view piece) {
    if (line_.size() + piece.size() > kMaxLineBytes) {
        line_.clear();
        fail("reply line longer than " + std::to_string(kMaxLineBytes) + " bytes");
        return;
    }
    line_.append(piece);
}

void BlockReplyReader::endLine(std::string_view line) {
    switch (response_) {
    case Response::Start:
        startResponse(line);
        return;
    case Response::OurFetch:
        readItems(line);
        endItemsLine();
        return;
    case Response::WithLiterals:
        break;
    }
    const long long n = trailingLiteral(line);
    if (n == -2) {
        fail("unreadable literal size");
    } else if (n >= 0) {
        response_ = Response::WithLiterals;
        enterLiteral(static_cast<std::uint64_t>(n), false);
    } else {
        response_ = Response::Start;
    }
}

void BlockReplyReader::startResponse(std::string_view line) {
    if (line.empty())
        return;
    if (line.front() == '+')
        return; // a continuation request: free text, nothing to read
    if (line.front() != '*') {
        readStatusLine(line);
        return;
    }
    const std::string_view words = line.substr(1);
    if (!words.empty() && words.front() == ' ') {
        const std::string_view rest = words.substr(1);
        const std::string_view first = firstToken(rest);
        if (isUntaggedStatus(first))
            return;
        const std::string_view second = firstToken(afterFirstToken(rest));
        const long long number =
            text8::isAllDigits(first) ? text8::parseDecimal(first, kMaxNumber) : -1;
        if (number >= 0 && number == messageNumber_ && text8::equalsFolded(second, "fetch")) {
            // "* n FETCH " and the item list.
            response_ = Response::OurFetch;
            item_ = Item::Open;
            readItems(afterFirstToken(afterFirstToken(rest)));
            endItemsLine();
            return;
        }
    }
    // Any other untagged data: only its literals matter, so that their bytes are skipped whole.
    response_ = Response::WithLiterals;
    endLine(line);
}

void BlockReplyReader::readStatusLine(std::string_view line) {
    const std::string_view tag = firstToken(line);
    if (tag_.empty() || !text8::equalsFolded(tag, tag_))
        return; // another command's status line
    const std::string_view rest = afterFirstToken(line);
    const std::string_view word = firstToken(rest);
    if (text8::equalsFolded(word, "ok"))
        status_ = Status::Ok;
    else if (text8::equalsFolded(word, "no"))
        status_ = Status::No;
    else if (text8::equalsFolded(word, "bad"))
        status_ = Status::Bad;
    else {
        fail("unexpected tagged reply to " + tag_);
        return;
    }
    statusText_.assign(afterFirstToken(rest));
    mode_ = Mode::Stopped;
    if (status_ == Status::Ok && bodyForm_ == BodyForm::None)
        fail("no data for " + messageLabel() + " in the server's reply");
}

// Walks the item list of our FETCH response one character at a time; the state survives the end of
// a line only where a literal follows, which endItemsLine takes over.
void BlockReplyReader::readItems(std::string_view text) {
    for (std::size_t i = 0; i < text.size() && mode_ != Mode::Stopped; ++i) {
        const char c = text[i];
        switch (item_) {
        case Item::Open:
            if (c == '(')
                item_ = Item::NameStart;
            else
                fail("malformed FETCH response for " + messageLabel());
            break;
        case Item::NameStart:
            if (c == ')') {
                item_ = Item::Closed;
            } else if (c == ' ' || c == '(' || c == '"' || c == '{') {
                fail("malformed FETCH response for " + messageLabel());
            } else {
                name_.assign(1, text8::foldChar(c));
                item_ = c == '[' ? Item::Section : Item::Name;
            }
            break;
        case Item::Name:
            if (c == ' ') {
                endName();
            } else if (c == '(' || c == ')' || c == '"' || c == '{') {
                fail("malformed FETCH response for " + messageLabel());
            } else {
                name_ += text8::foldChar(c);
                if (c == '[')
                    item_ = Item::Section;
            }
            break;
        case Item::Section: // may hold spaces and parentheses: BODY[HEADER.FIELDS (SUBJECT)]
            name_ += text8::foldChar(c);
            if (c == ']')
                item_ = Item::Name;
            break;
        case Item::Value:
            if (c == '(' && !currentIsBody_) {
                listDepth_ = 1;
                item_ = Item::List;
            } else if (c == '"') {
                quoted_.clear();
                item_ = Item::Quoted;
            } else if (c == '{') {
                literalDigits_.clear();
                afterLiteral_ = Item::AfterValue;
                item_ = Item::LiteralSize;
            } else if (c == ' ' || c == ')' || c == '(') {
                fail("malformed FETCH response for " + messageLabel());
            } else {
                atom_.assign(1, c);
                item_ = Item::Atom;
            }
            break;
        case Item::Atom:
            if (c == ' ' || c == ')') {
                endAtom();
                item_ = c == ' ' ? Item::NameStart : Item::Closed;
            } else if (currentIsBody_) {
                atom_ += c;
            }
            break;
        case Item::Quoted:
            if (c == '\\') {
                item_ = Item::QuotedEscape;
            } else if (c == '"') {
                if (currentIsBody_ && beginBody(quoted_.size())) {
                    bodyForm_ = BodyForm::Quoted;
                    keepBodyBytes(quoted_);
                }
                currentIsBody_ = false;
                quoted_.clear();
                item_ = Item::AfterValue;
            } else if (currentIsBody_) {
                quoted_ += c;
            }
            break;
        case Item::QuotedEscape:
            if (currentIsBody_)
                quoted_ += c;
            item_ = Item::Quoted;
            break;
        case Item::List:
            if (c == '"') {
                item_ = Item::ListQuoted;
            } else if (c == '(') {
                ++listDepth_;
            } else if (c == ')') {
                if (--listDepth_ == 0)
                    item_ = Item::AfterValue;
            } else if (c == '{') {
                literalDigits_.clear();
                afterLiteral_ = Item::List;
                item_ = Item::LiteralSize;
            }
            break;
        case Item::ListQuoted:
            if (c == '\\')
                item_ = Item::ListQuotedEscape;
            else if (c == '"')
                item_ = Item::List;
            break;
        case Item::ListQuotedEscape:
            item_ = Item::ListQuoted;
            break;
        case Item::LiteralSize:
            if (text8::isDigit(c) && literalDigits_.size() < 18)
                literalDigits_ += c;
            else if (c == '}' && !literalDigits_.empty())
                item_ = Item::LiteralMarked;
            else
                fail("malformed FETCH response for " + messageLabel());
            break;
        case Item::LiteralMarked: // a literal's size must end its line
        case Item::Closed:
            fail("malformed FETCH response for " + messageLabel());
            break;
        case Item::AfterValue:
            if (c == ' ')
                item_ = Item::NameStart;
            else if (c == ')')
                item_ = Item::Closed;
            else
                fail("malformed FETCH response for " + messageLabel());
            break;
        }
    }
}

void BlockReplyReader::endItemsLine() {
    if (mode_ == Mode::Stopped)
        return;
    if (item_ == Item::Closed) {
        response_ = Response::Start;
        return;
    }
    if (item_ != Item::LiteralMarked) {
        fail("malformed FETCH response for " + messageLabel());
        return;
    }
    const long long n = text8::parseDecimal(literalDigits_, kMaxNumber);
    if (n < 0) {
        fail("unreadable literal size");
        return;
    }
    const bool isBody = currentIsBody_ && afterLiteral_ == Item::AfterValue;
    if (isBody) {
        if (!beginBody(static_cast<std::uint64_t>(n)))
            return;
        bodyForm_ = BodyForm::Literal;
    }
    if (afterLiteral_ == Item::AfterValue)
        currentIsBody_ = false;
    enterLiteral(static_cast<std::uint64_t>(n), isBody);
}

void BlockReplyReader::endName() {
    currentIsBody_ = false;
    // The message data item is BODY[] with the origin octet the server starts from, BODY[]<D>.
    const std::string_view prefix = "body[]";
    const std::string_view name = name_;
    if (name.substr(0, prefix.size()) == prefix && bodyForm_ == BodyForm::None) {
        const std::string_view origin = name.substr(prefix.size());
        if (origin.empty()) {
            currentIsBody_ = true;
            pendingOrigin_ = 0;
        } else if (origin.size() >= 3 && origin.front() == '<' && origin.back() == '>') {
            const long long o =
                text8::parseDecimal(origin.substr(1, origin.size() - 2), kMaxNumber);
            if (o >= 0) {
                currentIsBody_ = true;
                pendingOrigin_ = static_cast<std::uint64_t>(o);
            }
        }
    }
    name_.clear();
    item_ = Item::Value;
}

void BlockReplyReader::endAtom() {
    if (currentIsBody_) {
        if (text8::equalsFolded(atom_, "nil")) {
            bodyForm_ = BodyForm::Nil;
            origin_ = pendingOrigin_;
            announcedSize_ = 0;
            keep_ = 0;
        } else {
            fail("malformed FETCH response for " + messageLabel());
        }
    }
    currentIsBody_ = false;
    atom_.clear();
}

bool BlockReplyReader::beginBody(std::uint64_t size) {
    origin_ = pendingOrigin_;
    announcedSize_ = size;
    const auto d = static_cast<std::uint64_t>(offset_);
    if (origin_ > d) {
        fail("the server sent " + messageLabel() + " from byte " + std::to_string(origin_) +
             " instead of byte " + std::to_string(d));
        return false;
    }
    if (origin_ + size < d) {
        fail("the server's " + messageLabel() + " ends at byte " + std::to_string(origin_ + size) +
             ", before byte " + std::to_string(d));
        return false;
    }
    skip_ = d - origin_;
    keep_ = std::min(static_cast<std::uint64_t>(count_), origin_ + size - d);
    bodyPos_ = 0;
    body_.reserve(static_cast<std::size_t>(keep_));
    return true;
}

void BlockReplyReader::keepBodyBytes(std::string_view piece) {
    const std::uint64_t from = std::max(bodyPos_, skip_);
    const std::uint64_t to = std::min(bodyPos_ + piece.size(), skip_ + keep_);
    if (from < to)
        body_.append(piece.substr(static_cast<std::size_t>(from - bodyPos_),
                                  static_cast<std::size_t>(to - from)));
    bodyPos_ += piece.size();
}

void BlockReplyReader::enterLiteral(std::uint64_t size, bool isBody) {
    literalLeft_ = size;
    literalIsBody_ = isBody;
    mode_ = Mode::Literal;
    if (size == 0)
        takeLiteral({});
}

void BlockReplyReader::takeLiteral(std::string_view piece) {
    if (literalIsBody_)
        keepBodyBytes(piece);
    literalLeft_ -= piece.size();
    if (literalLeft_ == 0) {
        mode_ = Mode::Line;
        literalIsBody_ = false;
        if (response_ == Response::OurFetch)
            item_ = afterLiteral_;
    }
}

void BlockReplyReader::fail(std::string why) {
    if (error_.empty())
        error_ = std::move(why);
    mode_ = Mode::Stopped;
    name_.clear();
    atom_.clear();
    quoted_.clear();
}

std::string BlockReplyReader::messageLabel() const {
    return "message " + std::to_string(messageNumber_);
}
