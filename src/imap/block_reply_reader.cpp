// Reads a block reply through the response reader, which takes literals by their announced size,
// so that a literal's data is never mistaken for a line and a line is never mistaken for data, and
// through the FETCH item parser, which says what each item of a response is.
#include "imap/block_reply_reader.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace imap {

void BlockReplyReader::reset(std::string_view expectedTag, std::int64_t messageNumber,
                             std::int64_t offset, std::int64_t count, std::uint64_t uid) {
    if (offset < 0 || count < 1)
        throw std::invalid_argument("block request with a negative offset or an empty count");
    reader_.reset(expectedTag);
    items_.reset();
    messageNumber_ = messageNumber;
    uid_ = uid;
    offset_ = offset;
    count_ = count;

    candidate_ = false;
    literalIsBody_ = false;
    bodyPos_ = 0;
    skip_ = 0;
    uidSeen_ = UidSeen::None;
    numberIsOurs_ = false;
    bodyTakenByNumber_ = false;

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

void BlockReplyReader::line(const ReplyLine& line) {
    literalIsBody_ = false;
    if (line.kind == LineKind::Tagged)
        readStatusLine(line);
    if (error_.empty())
        items_.line(line, *this);
}

void BlockReplyReader::literal(std::string_view piece) {
    if (error_.empty())
        items_.literal(piece, *this);
}

void BlockReplyReader::fetchBegins(std::uint64_t sequence) {
    // By UID, every FETCH response is read until its UID item says whose it is.
    const bool ourNumber = sequence == static_cast<std::uint64_t>(messageNumber_);
    candidate_ = uid_ > 0 || ourNumber;
    uidSeen_ = UidSeen::None;
    numberIsOurs_ = ourNumber;
    bodyTakenByNumber_ = false;
}

bool BlockReplyReader::isOurBody(const FetchItem& item) const {
    // A body of a response that is not this message's (by its UID item, or by its number while
    // no UID item has been read) is passed over like any other item; so is a second body.
    const bool ours = uidSeen_ == UidSeen::Ours || (uidSeen_ == UidSeen::None && numberIsOurs_);
    return candidate_ && ours && item.what == ItemName::Body && bodyForm_ == BodyForm::None;
}

void BlockReplyReader::valueBegins(const FetchItem& item) {
    if (error_.empty() && item.kind == ItemKind::List && isOurBody(item))
        fail("malformed FETCH response for " + messageLabel());
}

void BlockReplyReader::literalBegins(const FetchItem& item) {
    if (!error_.empty() || !isOurBody(item) || !beginBody(item, item.literalSize))
        return;
    bodyForm_ = BodyForm::Literal;
    literalIsBody_ = true;
}

void BlockReplyReader::literalBytes(std::string_view piece) {
    if (literalIsBody_ && error_.empty())
        keepBodyBytes(piece);
}

void BlockReplyReader::item(const FetchItem& item) {
    if (!error_.empty() || !candidate_)
        return;
    if (item.what == ItemName::Uid && uid_ > 0 && item.kind == ItemKind::Atom) {
        const bool same = item.number >= 0 && static_cast<std::uint64_t>(item.number) == uid_;
        uidSeen_ = same ? UidSeen::Ours : UidSeen::Other;
        // A body taken by the response's number, and then a UID naming another message: the
        // server's reply can't be trusted to be this message's.
        if (!same && bodyTakenByNumber_)
            fail("the server's reply names another message than UID " + std::to_string(uid_));
        return;
    }
    if (item.kind == ItemKind::Literal || !isOurBody(item))
        return;
    if (item.kind == ItemKind::Quoted) {
        const std::string bytes = itemBytes(item);
        if (beginBody(item, bytes.size())) {
            bodyForm_ = BodyForm::Quoted;
            keepBodyBytes(bytes);
        }
    } else if (item.nil) {
        // NIL for another request's part is that request's business.
        if (!item.originGiven || item.origin == static_cast<std::uint64_t>(offset_)) {
            bodyForm_ = BodyForm::Nil;
            bodyTakenByNumber_ = uid_ > 0 && uidSeen_ == UidSeen::None;
            origin_ = item.origin;
            announcedSize_ = 0;
            keep_ = 0;
        }
    } else {
        fail("malformed FETCH response for " + messageLabel());
    }
}

void BlockReplyReader::malformed(ItemFault fault) {
    if (!candidate_ || !error_.empty())
        return;
    fail(fault == ItemFault::LiteralTooLarge ? "unreadable literal size"
                                             : "malformed FETCH response for " + messageLabel());
}

void BlockReplyReader::readStatusLine(const ReplyLine& line) {
    if (!line.ours)
        return; // another command's status line
    if (!line.status) {
        fail("unexpected tagged reply to " + reader_.tag());
        return;
    }
    switch (*line.status) {
    case ReplyStatus::Ok:
        status_ = Status::Ok;
        break;
    case ReplyStatus::No:
        status_ = Status::No;
        break;
    case ReplyStatus::Bad:
        status_ = Status::Bad;
        break;
    }
    statusText_ = reader_.status()->text;
    if (status_ == Status::Ok && bodyForm_ == BodyForm::None)
        fail(uid_ > 0 ? "the server has no message with UID " + std::to_string(uid_) + " (any more)"
                      : "no data for " + messageLabel() + " in the server's reply");
}

bool BlockReplyReader::beginBody(const FetchItem& item, std::uint64_t size) {
    const auto d = static_cast<std::uint64_t>(offset_);
    // With several requests in flight, the server's parts of this message for the other ones
    // pass by as well: a part is this request's when it starts at D, or when it starts before D
    // and reaches past it (a server that ignores the partial range and sends more).
    // Without an origin the server sent the message from its start, ignoring the range: that is
    // every request's part, and one that ends right at D says the message ends there.
    const std::uint64_t origin = item.origin;
    const bool ours =
        !item.originGiven ? size >= d : origin == d || (origin < d && size > d - origin);
    if (!ours)
        return false;
    origin_ = origin;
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
    items_.reset();
}

std::string BlockReplyReader::messageLabel() const {
    return "message " + std::to_string(messageNumber_);
}

} // namespace imap
