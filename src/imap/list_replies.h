// The replies that fill the message list, turned into what the list shows: the SELECT reply gives
// the message count and UIDVALIDITY, the size reply each row's COUNT caption, SIZE and UID, the
// header reply its SUBJECT, FROM, TO and DATE. A row's position in the list is the message number
// that a download fetches, so every value is placed by the sequence number the server gave it,
// never by the order of lines. The FETCH items are read by the one item parser (fetch_items.h) in
// the same pass that finds the responses. Pure routines on bytes that may hold zero bytes; the
// header cells come out as UTF-16 text. No Qt, linear in the size of the reply.
#pragma once

#include "imap/fetch_items.h"
#include "imap/response_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

// The longest header value kept: no list cell shows more, and a header of hundreds of megabytes
// must not be decoded and held several times over.
inline constexpr std::size_t MaxFieldValueBytes = 64 * 1024;

// The value of a header field in a block of header lines. `name` is the field name with its colon
// ("subject:"); it counts only at the start of a line, in any letter case. The value is everything
// after the colon up to the end of the field, its leading space included and nothing trimmed; a
// value folded over several lines is unfolded (each CR LF, or lone LF, before a space or tab is
// removed, the space or tab kept). The first such field wins. Empty text when the block has none
// (and for a field that is present but empty). A value longer than MaxFieldValueBytes is cut
// there.
std::string headerFieldValue(std::string_view block, std::string_view name);

// The UIDVALIDITY of a SELECT reply ("* OK [UIDVALIDITY n]"), 0 when it gave none.
std::uint64_t uidValidityOf(std::string_view reply);

// The message count of a SELECT reply: the number of its first untagged EXISTS response, 0 if
// none. Every whole response in `reply` counts, wherever it stands.
std::int32_t existsCount(std::string_view reply);

// The most rows the message list holds: far beyond any real mailbox. A reply that would make more
// rows is refused whole, so that a server's words can't make a list of gigabytes.
inline constexpr std::int32_t MaxListRows = 2'000'000;

// Why a list reply was refused. A refused reply makes no rows at all: what it did say can't be
// trusted to stand at the message numbers a download would fetch.
enum class ListRefusal {
    None,
    // More entries than the list may hold: the mailbox is beyond the bound on rows.
    BeyondBound,
    // More entries than the mailbox has messages (or, for the header reply, than the list has
    // rows), or an entry for a number outside 1..messageCount.
    BeyondCount,
};

// The SIZE of a row the size reply gave no size for (or one beyond any message, more than
// MaxLiteralBytes).
inline constexpr std::int64_t NoSize = -1;

// One row from the size reply.
struct SizeRow {
    std::int64_t number = 0;    // COUNT: the message number, from 1
    std::int64_t size = NoSize; // SIZE: RFC822.SIZE in bytes
    std::uint64_t uid = 0;      // the UID item of the same response; 0 when it gave none
};

struct SizeReply {
    // rows[i] is message i + 1, for i up to the highest message number that has a size.
    std::vector<SizeRow> rows;
    // Message numbers 1..messageCount the reply gave no size for (inside `rows` as rows with
    // NoSize, after them as no row at all). Non-zero only from a server that skipped messages.
    // All of them when the reply was refused.
    std::size_t missing = 0;
    ListRefusal refusal = ListRefusal::None;
};

// The reply to the size request, "FETCH 1:n (UID RFC822.SIZE)" (sizeListRequest in commands.h),
// whose tagged status line carries `tag` (e.g. "bb5"). Only untagged FETCH responses with an
// RFC822.SIZE item (a number up to MaxLiteralBytes) that stand before the tagged status line are
// entries, each with the UID item of the same response when it has one; other untagged lines
// (EXISTS, RECENT, FLAGS-only FETCH) are passed over. The reply is refused (no rows) when
//   - it holds more entries than min(messageCount, rowBound), a second size for one number
//     counted too: BeyondBound when messageCount is beyond rowBound, else BeyondCount;
//   - an entry's number is outside 1..messageCount: BeyondCount.
// Otherwise each size is placed at its sequence number:
//   - a second size for the same number is ignored;
//   - a number the reply skipped, below the highest one that has a size, becomes a row with its
//     number and NoSize (counted in `missing`), so that no later row moves up a place;
//   - numbers after the highest one with a size get no row (also counted in `missing`);
//   - the rows are made from the responses that arrived, never from messageCount: they end at
//     the highest number n, at most rowBound, with a size for which the sizes up to n fill at
//     least half of the rows 1..n; sizes for numbers beyond that are dropped (counted in
//     `missing`).
// Without the tagged status line in the buffer there are no rows. The work is linear in the
// buffer and the memory beyond the rows bounded by min(messageCount, rowBound) entries, whatever
// the buffer holds.
SizeReply parseSizeReply(std::string_view buffer, std::string_view tag, long long messageCount,
                         long long rowBound = MaxListRows);

// parseSizeReply as the reply arrives: the sink of the reader that reads it (reset to the
// command's tag), fed in pieces cut anywhere, with the same result once the reply has ended. Keeps
// no byte of the reply beyond the reader's line; what it gathers is bounded by
// min(messageCount, rowBound) entries.
class SizeReplyParser : public ResponseSink, private FetchItemSink {
public:
    // A new reply, for a mailbox of `messageCount` messages.
    void reset(long long messageCount, long long rowBound = MaxListRows);
    void line(const ReplyLine& line) override;
    void literal(std::string_view piece) override;
    void responseEnd(std::uint64_t begin, std::uint64_t end) override;
    // The rows, once the reader has read what there is; `complete`: its tagged status line came.
    // What was gathered goes.
    SizeReply finish(bool complete);

private:
    void fetchBegins(std::uint64_t sequence) override;
    void item(const FetchItem& item) override;

    struct Sized {
        unsigned long number = 0;
        std::int64_t size = NoSize;
        std::uint64_t uid = 0;
    };
    FetchItemParser items_;
    unsigned long long count_ = 0;
    unsigned long long bound_ = 0;
    std::size_t allowed_ = 0; // however many lines the reply holds, no more entries than this
    std::vector<Sized> sizes_;
    ListRefusal refusal_ = ListRefusal::None;
    Sized sized_; // the size and UID of the response being read
    bool hasSize_ = false;
    unsigned long sequence_ = 0;
    bool inFetch_ = false;    // inside a FETCH response whose items count
    bool statusLine_ = false; // the last line read is our status line
};

// The header cells of one row, as the text the list shows (decode/header_text.h).
struct HeaderCells {
    std::u16string subject; // headerText
    std::u16string from;    // headerText
    std::u16string to;      // headerText
    std::u16string date;    // plainHeaderText: no encoded words
};

struct HeaderReply {
    // rows[i] holds the cells of message i + 1; exactly rowCount rows (none for 0 or less, and
    // none when the reply was refused or messageCount is 0 or less).
    std::vector<HeaderCells> rows;
    // Messages 1..rowCount with no header block in the reply; their cells are single spaces.
    std::size_t missing = 0;
    ListRefusal refusal = ListRefusal::None;
};

// The reply to the header request, "FETCH 1:n BODY.PEEK[HEADER.FIELDS (SUBJECT FROM TO DATE)]"
// or "FETCH 1:n BODY.PEEK[HEADER]" (headerListRequest in commands.h), whose tagged status line
// carries `tag`, for a list of `rowCount` rows in a mailbox of `messageCount` messages. Each
// untagged FETCH response before the tagged line whose header item (BODY[HEADER.FIELDS (...)] or
// BODY[HEADER], also written BODY.PEEK[...]) holds a literal (or a quoted string, or NIL) is an
// entry: that message's header block, placed by its sequence number; FLAGS and other items around
// it, and untagged EXISTS or RECENT lines in between, are passed over. The reply is refused
// (BeyondCount, no rows) when it holds more entries than the list has rows, or an entry for a
// number outside 1..messageCount. A number beyond the rows is ignored, and so is a second block for
// the same number. From each block (values per headerFieldValue):
//   subject, from and to go through headerText, the date through plainHeaderText;
//   a field the block lacks gives a single space " ";
//   a value the decoder fails on is shown as plain text, and the parse goes on.
// Without the tagged status line in the buffer every cell is a single space. The buffer is left
// as it is. Rows beyond the list's own are never made, so a server's inflated EXISTS count costs
// no memory.
HeaderReply parseHeaderReply(std::string_view buffer, std::string_view tag, long long rowCount,
                             long long messageCount);

// Where HeaderReplyParser hands each row's cells the moment its block has been read: row `row`
// (from 0, below the row count) gets them once at most. The views hold only during the call.
class HeaderCellSink {
public:
    virtual ~HeaderCellSink() = default;
    virtual void cells(std::size_t row, std::u16string_view subject, std::u16string_view from,
                       std::u16string_view to, std::u16string_view date) = 0;
};

// What a header reply came to, beyond the cells handed on.
struct HeaderReplyEnd {
    std::size_t missing = 0; // as in HeaderReply
    ListRefusal refusal = ListRefusal::None;
};

// parseHeaderReply as the reply arrives: the sink of the reader that reads it (reset to the
// command's tag), fed in pieces cut anywhere. Each block is decoded as soon as its literal has
// come, and its cells go to the HeaderCellSink; rows with no block get none (the list shows single
// spaces there). A refused reply has handed on cells that must not be shown, and so has one that
// did not end (`complete` false): finish() says which. Keeps one header block at a time (bounded
// by the reader's literal cap and the caller's reply bound), never the reply.
class HeaderReplyParser : public ResponseSink, private FetchItemSink {
public:
    // A new reply, for a list of `rowCount` rows in a mailbox of `messageCount` messages, its
    // cells handed to `out`.
    void reset(long long rowCount, long long messageCount, HeaderCellSink& out);
    void line(const ReplyLine& line) override;
    void literal(std::string_view piece) override;
    void responseEnd(std::uint64_t begin, std::uint64_t end) override;
    // Once the reader has read what there is; `complete`: its tagged status line came. Without it
    // every row counts as missing and the refusal is None, as in parseHeaderReply.
    HeaderReplyEnd finish(bool complete);

private:
    void fetchBegins(std::uint64_t sequence) override;
    void literalBegins(const FetchItem& item) override;
    void literalBytes(std::string_view piece) override;
    void item(const FetchItem& item) override;
    // Whether a header item of the response being read is its entry, counted and placed.
    bool takes(const FetchItem& item) const;
    void place(std::string_view block);

    FetchItemParser items_;
    HeaderCellSink* out_ = nullptr;
    std::size_t count_ = 0;
    unsigned long long messages_ = 0;
    std::vector<bool> placed_;
    std::size_t placedCount_ = 0;
    std::size_t entries_ = 0;
    ListRefusal refusal_ = ListRefusal::None;
    bool taken_ = false;     // the response being read gave its header block
    bool gathering_ = false; // the literal being read is a block to place
    std::string block_;      // its bytes so far
    unsigned long sequence_ = 0;
    bool inFetch_ = false;
    bool statusLine_ = false;
};

} // namespace imap
