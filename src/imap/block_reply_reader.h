// Reads the server's answer to one block request as it arrives, in pieces of any size, and keeps
// only the message bytes that the request asked for: the data of the BODY[]<D> item of the FETCH
// response for the requested message. Untagged lines, FLAGS, other FETCH responses (with their
// literals), the parentheses and the status line never reach those bytes. The response reader
// finds the lines, literals and status line, the FETCH item parser (fetch_items.h) the items; this
// class picks our message's BODY[]<D> among them and takes the body literal's bytes as they stream
// past, so it holds the block and one line at most. Pure: no Qt, no I/O.
//
// Typical use by the download loop, one reader for each request in flight (several may be, each
// reading the same bytes for its own tag):
//   - send blockRequest(number, D, K) (commands.h) with tag T ("bb17 FETCH 5 BODY[]<40000.5000>"),
//     then reader.reset(T, number, D, K);
//   - every socket read: reader.feed(bytes);
//   - once state() is no longer Waiting (the bytes past statusEnd() are the next reply's):
//     Waiting: keep waiting. Done: write body() as the block; when messageEndsHere(), the message
//     is complete with D + body().size() bytes, else request the next block. Refused: report
//     statusText(), the server's words after its tagged NO or BAD. ProtocolError: report
//     errorText().
#pragma once

#include "imap/fetch_items.h"
#include "imap/response_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace imap {

class BlockReplyReader : private ResponseSink, private FetchItemSink {
public:
    // Longest line (outside literals) the reader buffers: the bound every reply reader keeps.
    static constexpr std::size_t MaxLineBytes = imap::MaxLineBytes;
    // Most room taken for the body before its bytes arrive.
    static constexpr std::size_t ReserveAtMost = std::size_t(1) << 20;

    enum class State {
        Waiting,       // the tagged status line of the request has not arrived yet
        Done,          // tagged OK and the message data item was read: body() is the block
        Refused,       // tagged NO or BAD: statusText() holds the server's words
        ProtocolError, // a reply the reader cannot make sense of: errorText() says why
    };
    enum class Status { None, Ok, No, Bad };
    // How the server gave the BODY[]<D> value: a literal {n}, a quoted string, or NIL.
    enum class BodyForm { None, Literal, Quoted, Nil };

    // A reader expecting nothing: it stays Waiting, whatever is fed.
    BlockReplyReader() = default;

    // Starts reading the reply to a new request: expectedTag is the request's tag ("bb17"; matched
    // case-insensitively, whole token only, so "bb17 OK" never completes "bb1"); messageNumber its
    // sequence number; offset (D >= 0) and count (K >= 1) what it asked for. Forgets everything
    // before, including the byte counter; keeps the body's allocation for the next block.
    // Throws std::invalid_argument for a negative offset or a count below 1.
    // With a UID (uid > 0, for a UID FETCH), a FETCH response is the message's when its UID item
    // names that UID, or, before any UID item has been read in it, when its number is
    // messageNumber; a response whose UID item names another message is passed over.
    void reset(std::string_view expectedTag, std::int64_t messageNumber, std::int64_t offset,
               std::int64_t count, std::uint64_t uid = 0);

    // Takes the next piece of the reply, of any size, cut anywhere. Each byte is looked at once.
    // Once the tagged status line has arrived or a protocol error was found, later bytes are only
    // counted: nothing after our status line belongs to this request.
    void feed(std::string_view chunk);

    State state() const;

    // The message bytes gathered so far: those of the BODY[]<D> value that fall within
    // [D, D + K) of the message, by the origin the server announced. Never more than K bytes.
    // Rules for the server's announced part, with origin o (absent: 0) and n bytes:
    //  - n = K and o = D: the normal block, all kept;
    //  - more than K bytes, or o < D (a server ignoring the partial range): only the bytes at
    //    message positions D to D + K - 1 are kept, so no byte ever reaches the file twice;
    //  - fewer bytes than asked (also {0}, "" and NIL): the message ends there, messageEndsHere();
    //  - o > D, or o + n <= D: the part of another request in flight (several may be, and a
    //    server may send their data before our status line); it is skipped. Without a part of
    //    its own by the status line, the reader goes to ProtocolError.
    // The origin may carry the length asked for (BODY[]<D.K>, as some servers echo it).
    // A second BODY[]<...> item for the message in the same reply is skipped; the first one counts.
    std::string_view body() const { return body_; }
    // Done, and the server had fewer bytes than asked for: the message ends at D + body().size().
    bool messageEndsHere() const;

    // Whether the BODY[] item of the message was seen (as a literal, quoted string or NIL), how,
    // and what it announced: its size (the literal's n, the quoted string's length, 0 for NIL) and
    // origin (0 when the server wrote no <o>). bodyExpected() is how many bytes body() will hold
    // once the value has been read completely (known as soon as the item is announced).
    bool bodyAnnounced() const { return bodyForm_ != BodyForm::None; }
    BodyForm bodyForm() const { return bodyForm_; }
    std::uint64_t announcedSize() const { return announcedSize_; }
    std::uint64_t announcedOrigin() const { return origin_; }
    std::uint64_t bodyExpected() const { return keep_; }

    // The tagged status line of expectedTag: whether it arrived, its status (any letter case on the
    // wire) and the server's words after it, e.g. "Fetch completed." (empty when there are none).
    bool statusArrived() const { return status_ != Status::None; }
    Status status() const { return status_; }
    const std::string& statusText() const { return statusText_; }

    // Stream position (bytes since the reset) just past the LF of the tagged status line, once it
    // has arrived: the bytes after it belong to the replies of later commands.
    std::uint64_t statusEnd() const { return reader_.complete() ? reader_.status()->end : 0; }

    // Short English description of the protocol error; empty while there is none.
    const std::string& errorText() const { return error_; }

    // Every byte fed since the last reset. With statusEnd() it says where this reply ends inside
    // a read; the download loop also weighs it against the most a reply may take.
    std::uint64_t bytesFed() const { return reader_.bytesFed(); }
    // Bytes this reader holds now: the body and the unfinished line (at most K + MaxLineBytes).
    std::size_t heldBytes() const { return body_.size() + reader_.heldBytes(); }

    std::int64_t messageNumber() const { return messageNumber_; }
    std::int64_t offset() const { return offset_; }
    std::int64_t count() const { return count_; }

private:
    // ResponseSink
    void line(const imap::ReplyLine& line) override;
    void literal(std::string_view piece) override;
    // FetchItemSink
    void fetchBegins(std::uint64_t sequence) override;
    void valueBegins(const imap::FetchItem& item) override;
    void literalBegins(const imap::FetchItem& item) override;
    void literalBytes(std::string_view piece) override;
    void item(const imap::FetchItem& item) override;
    void malformed(imap::ItemFault fault) override;

    void readStatusLine(const imap::ReplyLine& line);
    // The item is the BODY[]<o> of the requested message, and the first one.
    bool isOurBody(const imap::FetchItem& item) const;
    bool beginBody(const imap::FetchItem& item, std::uint64_t size);
    void keepBodyBytes(std::string_view piece);
    void fail(std::string why);
    std::string messageLabel() const;

    imap::ResponseReader reader_; // holds the request's tag
    imap::FetchItemParser items_;

    // Request.
    std::int64_t messageNumber_ = 0;
    std::uint64_t uid_ = 0;
    std::int64_t offset_ = 0;
    std::int64_t count_ = 1;

    // Reading position.
    bool candidate_ = false;     // the FETCH response being read may be the message's
    bool literalIsBody_ = false; // the literal now streaming is the BODY[]<D> value
    std::uint64_t bodyPos_ = 0;  // position inside the body value, from its origin
    std::uint64_t skip_ = 0;     // body value bytes before offset D
    enum class UidSeen { None, Ours, Other };
    UidSeen uidSeen_ = UidSeen::None; // what the current response's UID item said
    bool numberIsOurs_ = false;       // the current response's number is messageNumber
    bool bodyTakenByNumber_ = false;  // its body was taken before any UID item said whose it is

    // Results.
    std::string body_;
    BodyForm bodyForm_ = BodyForm::None;
    std::uint64_t announcedSize_ = 0;
    std::uint64_t origin_ = 0;
    std::uint64_t keep_ = 0;
    Status status_ = Status::None;
    std::string statusText_;
    std::string error_;
};

} // namespace imap
