// Reads a block reply through the response reader, which takes literals by their announced size,
// so that a literal's data is never mistaken for a line and a line is never mistaken for data.
#include "imap/block_reply_reader.h"

#include "text/text8.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// Largest message number or origin taken from the server: no larger than a literal may be, so that
// sums with sizes stay far from overflow.
constexpr long long MaxNumber = static_cast<long long>(imap::MaxLiteralBytes);

} // namespace

namespace {

std::string fetchCommand(std::uint64_t number, std::int64_t offset, std::int64_t count, bool peek) {
    return "FETCH " + std::to_string(number) + (peek ? " BODY.PEEK[]<" : " BODY[]<") +
           std::to_string(offset) + "." + std::to_string(count) + ">";
}

} // namespace

std::string blockRequest(std::int64_t messageNumber, std::int64_t offset, std::int64_t count,
                         bool peek) {
    return fetchCommand(std::uint64_t(messageNumber), offset, count, peek);
}

std::string uidBlockRequest(std::uint64_t uid, std::int64_t offset, std::int64_t count, bool peek) {
    return "UID " + fetchCommand(uid, offset, count, peek);
}

void BlockReplyReader::reset(std::string_view expectedTag, std::int64_t messageNumber,
                             std::int64_t offset, std::int64_t count, std::uint64_t uid) {
    if (offset < 0 || count < 1)
        throw std::invalid_argument("block request with a negative offset or an empty count");
    reader_.reset(expectedTag);
    messageNumber_ = messageNumber;
    uid_ = uid;
    offset_ = offset;
    count_ = count;

    response_ = Response::Other;
    item_ = Item::Open;
    literalIsBody_ = false;
    afterLiteral_ = Item::AfterValue;
    bodyPos_ = 0;
    skip_ = 0;
    listDepth_ = 0;
    literalDigits_ = 0;
    name_.clear();
    atom_.clear();
    quoted_.clear();
    currentIsBody_ = false;
    currentIsUid_ = false;
    uidSeen_ = UidSeen::None;
    numberIsOurs_ = false;
    bodyTakenByNumber_ = false;
    pendingOrigin_ = 0;
    pendingOriginGiven_ = false;

    body_.clear();
    bodyForm_ = BodyForm::None;
    announcedSize_ = 0;
    origin_ = 0;
    keep_ = 0;
    status_ = Status::None;
    statusText_.clear();
    error_.clear();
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
    reader_.feed(chunk, this);
    // A line too long to hold, or a literal too large to be real, outside our FETCH response.
    if (error_.empty() && reader_.failed())
        error_ = reader_.errorText();
}

void BlockReplyReader::line(const imap::ReplyLine& line) {
    literalIsBody_ = false;
    if (line.kind == imap::LineKind::Continued) {
        // After a literal: our FETCH goes on item by item; any other response only has literals
        // that matter, and the response reader skips those.
        if (response_ == Response::OurFetch) {
            readItems(line.text);
            endItemsLine(line);
        }
        return;
    }
    response_ = Response::Other;
    switch (line.kind) {
    case imap::LineKind::Tagged:
        readStatusLine(line);
        return;
    case imap::LineKind::Untagged:
        startResponse(line.text);
        if (response_ == Response::OurFetch)
            endItemsLine(line);
        return;
    case imap::LineKind::UntaggedStatus: // free text
    case imap::LineKind::Continuation:   // free text
    case imap::LineKind::Continued:
        break;
    }
}

void BlockReplyReader::literal(std::string_view piece) {
    if (literalIsBody_)
        keepBodyBytes(piece);
}

void BlockReplyReader::startResponse(std::string_view line) {
    // "* n FETCH " and the item list.
    const std::string_view rest = line.substr(std::min<std::size_t>(2, line.size()));
    if (line.size() < 2 || line[1] != ' ')
        return;
    const std::string_view first = text8::firstToken(rest);
    const std::string_view second = text8::firstToken(text8::afterFirstToken(rest));
    const long long number = text8::isAllDigits(first) ? text8::parseDecimal(first, MaxNumber) : -1;
    // By UID, every FETCH response is read until its UID item says whose it is.
    const bool candidate = number >= 0 && (uid_ > 0 || number == messageNumber_);
    if (candidate && text8::equalsFolded(second, "fetch")) {
        response_ = Response::OurFetch;
        uidSeen_ = UidSeen::None;
        numberIsOurs_ = number == messageNumber_;
        bodyTakenByNumber_ = false;
        item_ = Item::Open;
        readItems(text8::afterFirstToken(text8::afterFirstToken(rest)));
    }
}

void BlockReplyReader::readStatusLine(const imap::ReplyLine& line) {
    if (!line.ours)
        return; // another command's status line
    if (!line.status) {
        fail("unexpected tagged reply to " + reader_.tag());
        return;
    }
    switch (*line.status) {
    case imap::ReplyStatus::Ok:
        status_ = Status::Ok;
        break;
    case imap::ReplyStatus::No:
        status_ = Status::No;
        break;
    case imap::ReplyStatus::Bad:
        status_ = Status::Bad;
        break;
    }
    statusText_ = reader_.status()->text;
    if (status_ == Status::Ok && bodyForm_ == BodyForm::None)
        fail(uid_ > 0 ? "the server has no message with UID " + std::to_string(uid_) + " (any more)"
                      : "no data for " + messageLabel() + " in the server's reply");
}

// Walks the item list of our FETCH response one character at a time; the state survives the end of
// a line only where a literal follows, which endItemsLine takes over.
void BlockReplyReader::readItems(std::string_view text) {
    for (std::size_t i = 0; i < text.size() && error_.empty(); ++i) {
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
                literalDigits_ = 0;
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
            } else if (currentIsBody_ || (currentIsUid_ && atom_.size() < 24)) {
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
                literalDigits_ = 0;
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
            if (text8::isDigit(c) && literalDigits_ < 18)
                ++literalDigits_;
            else if (c == '}' && literalDigits_ > 0)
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

void BlockReplyReader::endItemsLine(const imap::ReplyLine& line) {
    if (!error_.empty())
        return;
    if (item_ == Item::Closed) {
        response_ = Response::Other;
        return;
    }
    // Only a literal's size ends a line inside the item list; the response reader has read the
    // same size from the line's end.
    if (item_ != Item::LiteralMarked || line.literal == imap::LiteralMark::None) {
        fail("malformed FETCH response for " + messageLabel());
        return;
    }
    if (line.literal == imap::LiteralMark::TooLarge) {
        fail("unreadable literal size");
        return;
    }
    const bool isBody =
        currentIsBody_ && afterLiteral_ == Item::AfterValue && beginBody(line.literalSize);
    if (isBody)
        bodyForm_ = BodyForm::Literal;
    if (afterLiteral_ == Item::AfterValue)
        currentIsBody_ = false;
    literalIsBody_ = isBody;
    item_ = afterLiteral_;
}

void BlockReplyReader::endName() {
    currentIsBody_ = false;
    currentIsUid_ = uid_ > 0 && name_ == "uid";
    // A body of a response that is not this message's (by its UID item, or by its number while
    // no UID item has been read) is passed over like any other item.
    const bool ours = uidSeen_ == UidSeen::Ours || (uidSeen_ == UidSeen::None && numberIsOurs_);
    // The message data item is BODY[] with the origin octet the server starts from, BODY[]<D>.
    const std::string_view prefix = "body[]";
    const std::string_view name = name_;
    if (ours && name.substr(0, prefix.size()) == prefix && bodyForm_ == BodyForm::None) {
        const std::string_view origin = name.substr(prefix.size());
        if (origin.empty()) {
            currentIsBody_ = true;
            pendingOrigin_ = 0;
            pendingOriginGiven_ = false;
        } else if (origin.size() >= 3 && origin.front() == '<' && origin.back() == '>') {
            // Some servers echo the length asked for: BODY[]<D.K>. The origin is what counts.
            std::string_view digits = origin.substr(1, origin.size() - 2);
            if (const std::size_t dot = digits.find('.'); dot != std::string_view::npos)
                digits = digits.substr(0, dot);
            const long long o = text8::parseDecimal(digits, MaxNumber);
            if (o >= 0) {
                currentIsBody_ = true;
                pendingOrigin_ = static_cast<std::uint64_t>(o);
                pendingOriginGiven_ = true;
            }
        }
    }
    name_.clear();
    item_ = Item::Value;
}

void BlockReplyReader::endAtom() {
    if (currentIsUid_) {
        currentIsUid_ = false;
        const bool same = text8::isAllDigits(atom_) &&
                          text8::parseDecimal(atom_, MaxNumber) == static_cast<long long>(uid_);
        uidSeen_ = same ? UidSeen::Ours : UidSeen::Other;
        // A body taken by the response's number, and then a UID naming another message: the
        // server's reply can't be trusted to be this message's.
        if (!same && bodyTakenByNumber_)
            fail("the server's reply names another message than UID " + std::to_string(uid_));
        atom_.clear();
        return;
    }
    if (currentIsBody_) {
        if (text8::equalsFolded(atom_, "nil")) {
            // NIL for another request's part is that request's business.
            if (!pendingOriginGiven_ || pendingOrigin_ == static_cast<std::uint64_t>(offset_)) {
                bodyForm_ = BodyForm::Nil;
                bodyTakenByNumber_ = uid_ > 0 && uidSeen_ == UidSeen::None;
                origin_ = pendingOrigin_;
                announcedSize_ = 0;
                keep_ = 0;
            }
        } else {
            fail("malformed FETCH response for " + messageLabel());
        }
    }
    currentIsBody_ = false;
    atom_.clear();
}

bool BlockReplyReader::beginBody(std::uint64_t size) {
    const auto d = static_cast<std::uint64_t>(offset_);
    // With several requests in flight, the server's parts of this message for the other ones
    // pass by as well: a part is this request's when it starts at D, or when it starts before D
    // and reaches past it (a server that ignores the partial range and sends more).
    // Without an origin the server sent the message from its start, ignoring the range: that is
    // every request's part, and one that ends right at D says the message ends there.
    const bool ours = !pendingOriginGiven_ ? size >= d
                                           : pendingOrigin_ == d ||
                                                 (pendingOrigin_ < d && size > d - pendingOrigin_);
    if (!ours)
        return false;
    origin_ = pendingOrigin_;
    announcedSize_ = size;
    bodyTakenByNumber_ = uid_ > 0 && uidSeen_ == UidSeen::None;
    skip_ = d - origin_;
    keep_ = std::min(static_cast<std::uint64_t>(count_), origin_ + size - d);
    bodyPos_ = 0;
    // Room grows with the bytes that arrive; an announced size alone never reserves memory.
    body_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(keep_, ReserveAtMost)));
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

void BlockReplyReader::fail(std::string why) {
    if (error_.empty())
        error_ = std::move(why);
    reader_.stop();
    name_.clear();
    atom_.clear();
    quoted_.clear();
}

std::string BlockReplyReader::messageLabel() const {
    return "message " + std::to_string(messageNumber_);
}
