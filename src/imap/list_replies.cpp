/*
 * Turns raw server bytes into message counts, size rows and header cells by letting a
 * ResponseReader drive sinks. The reader calls line() and literal() as it goes and responseEnd()
 * after each response; the two parsers pass the first two on to a FetchItemParser, which calls
 * back with fetchBegins() and item(). What a response says is therefore held in members until its
 * end decides whether it counts. Both parsers must be reset() before they are fed and closed with
 * finish(), which alone knows whether the reply ended. The parse functions wrap that sequence for
 * a buffer held whole.
 */
#include "imap/list_replies.h"

#include "decode/header_text.h"
#include "imap/fetch_items.h"
#include "imap/response_reader.h"
#include "text/text8.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

namespace imap {
namespace {

// Hands each whole response to `visit` as the reader finds it, the tagged status line of `tag`
// excepted, and keeps no list of them: a reply of millions of short lines costs nothing beyond
// itself.
template <typename Visit> class ResponseVisitor : public ResponseSink {
public:
    ResponseVisitor(std::string_view text, Visit& visit) : text_(text), visit_(visit) {}
    // Overwritten by each line, so at responseEnd() it describes the last line of the response
    // that just ended.
    void line(const ReplyLine& line) override { statusLine_ = line.ours && line.status; }
    // The offsets count from the reader's reset, so they index text_ only because visitResponses
    // feeds that same buffer once, from its start.
    void responseEnd(std::uint64_t begin, std::uint64_t end) override {
        if (!statusLine_)
            visit_(text_.substr(static_cast<std::size_t>(begin),
                                static_cast<std::size_t>(end - begin)));
    }

private:
    std::string_view text_;
    Visit& visit_;
    bool statusLine_ = false; // the last line read is our status line
};

// Each whole response of `buffer` that stands before the tagged status line of `tag` (every one,
// with an empty tag), passed to `visit` as it is read. Whether the status line is there: a caller
// that needs it drops what it gathered when it is not.
template <typename Visit>
bool visitResponses(std::string_view buffer, std::string_view tag, Visit visit) {
    ResponseReader reader;
    reader.reset(tag);
    ResponseVisitor<Visit> visitor(buffer, visit);
    reader.feed(buffer, &visitor);
    return reader.complete();
}

bool isFoldWhite(char c) {
    return c == ' ' || c == '\t';
}

// The field's value from `at` (just past the colon) to the end of the field, unfolded.
std::string unfoldedValue(std::string_view block, std::size_t at) {
    // Unfolding drops the line break and keeps the white space after it: "a", CR LF, " b" gives "a
    // b". A CR in mid-line is an ordinary byte of the value, while a CR that is the block's last
    // byte is taken as a cut-off line end and dropped. The length limit counts bytes kept, not
    // bytes read.
    std::string value;
    std::size_t i = at;
    while (i < block.size() && value.size() < MaxFieldValueBytes) {
        const char c = block[i];
        std::size_t breakLength = 0;
        if (c == '\r' && i + 1 < block.size() && block[i + 1] == '\n')
            breakLength = 2;
        else if (c == '\n')
            breakLength = 1;
        else if (c == '\r' && i + 1 == block.size())
            break;
        if (breakLength == 0) {
            value.push_back(c);
            ++i;
            continue;
        }
        // A break continues the field only when a space or tab follows. At the end of the block,
        // or before any other byte, the value is finished.
        const std::size_t after = i + breakLength;
        if (after < block.size() && isFoldWhite(block[after])) {
            i = after;
            continue;
        }
        break;
    }
    return value;
}

std::optional<std::string> findField(std::string_view block, std::string_view name) {
    // An empty name would match at the very first line and return its text as a value.
    if (name.empty())
        return std::nullopt;
    std::size_t lineStart = 0;
    for (;;) {
        // lineStart is at most block.size(), reached when the block ends in LF, so the subtraction
        // can't wrap. The length test comes first so that a short last line is never compared with
        // the longer name.
        if (block.size() - lineStart >= name.size() &&
            text8::equalsFolded(block.substr(lineStart, name.size()), name))
            return unfoldedValue(block, lineStart + name.size());
        const std::size_t lf = block.find('\n', lineStart);
        if (lf == std::string_view::npos)
            return std::nullopt;
        lineStart = lf + 1;
    }
}

// A decoder fault must not cost the user the rest of the list: the value is then shown as plain
// text.
std::u16string decodedOrPlain(std::string_view value) {
    try {
        // bad_alloc is itself a std::exception, so its handler has to stand first; otherwise
        // running out of memory would be taken for a decoder fault and answered with more
        // allocation.
        return headerText(value);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return plainHeaderText(value);
    }
}

// Stands for a field that was not found. A field that is present but empty doesn't get it:
// findField returns an empty string for that one and nullopt only for a missing one.
const std::u16string AbsentCell = u" ";

std::u16string decodedField(std::string_view block, std::string_view name) {
    const auto value = findField(block, name);
    return value ? decodedOrPlain(*value) : AbsentCell;
}

std::u16string plainField(std::string_view block, std::string_view name) {
    const auto value = findField(block, name);
    return value ? plainHeaderText(*value) : AbsentCell;
}

} // namespace

std::string headerFieldValue(std::string_view block, std::string_view name) {
    return findField(block, name).value_or(std::string());
}

// A negative count or bound becomes 0 before the conversion to unsigned, where it would turn into
// a huge limit. With 5 messages and a bound of 3, allowed_ is 3. The swap with a new vector lets
// go of the old reply's storage, which clear() would keep.
void SizeReplyParser::reset(long long messageCount, long long rowBound) {
    items_.reset();
    count_ = messageCount > 0 ? static_cast<unsigned long long>(messageCount) : 0;
    bound_ = static_cast<unsigned long long>(std::max(rowBound, 0LL));
    allowed_ = static_cast<std::size_t>(std::min(count_, bound_));
    std::vector<Sized>().swap(sizes_);
    refusal_ = ListRefusal::None;
    sized_ = Sized{};
    hasSize_ = false;
    sequence_ = 0;
    inFetch_ = false;
    statusLine_ = false;
}

void SizeReplyParser::line(const ReplyLine& line) {
    // Recorded even for an empty mailbox, but then the item parser is given nothing, so inFetch_
    // stays false and no response is counted.
    statusLine_ = line.ours && line.status;
    if (count_ > 0)
        items_.line(line, *this);
}

void SizeReplyParser::literal(std::string_view piece) {
    if (count_ > 0)
        items_.literal(piece, *this);
}

void SizeReplyParser::fetchBegins(std::uint64_t sequence) {
    // Where unsigned long has 32 bits, 4294967297 is cut to 1 here. The range test below uses the
    // uncut number and leaves inFetch_ false, so the cut one is never used.
    sequence_ = static_cast<unsigned long>(sequence);
    inFetch_ = sequence >= 1 && sequence <= 4294967295ULL;
}

void SizeReplyParser::item(const FetchItem& item) {
    // Only an unquoted run of digits is accepted. The first valid size stays, tracked by hasSize_
    // because 0 is a valid size; a UID needs no such flag, since 0 already means none.
    if (!inFetch_ || item.kind != ItemKind::Atom || item.value.empty() ||
        !text8::isAllDigits(item.value))
        return;
    // A size beyond any literal's is no message's: the response is no entry.
    if (!hasSize_ && item.what == ItemName::Size && item.number >= 0) {
        sized_.size = item.number;
        hasSize_ = true;
    } else if (sized_.uid == 0 && item.what == ItemName::Uid) {
        sized_.uid = item.number > 0 && item.number <= 4294967295LL
                         ? static_cast<std::uint64_t>(item.number)
                         : 0;
    }
}

void SizeReplyParser::responseEnd(std::uint64_t, std::uint64_t) {
    const bool counted = inFetch_ && !statusLine_;
    inFetch_ = false;
    if (!counted)
        return;
    // The decision waits for the end of the response because the size and UID may come in either
    // order. After a first refusal nothing is an entry any more, so that refusal is the one
    // reported.
    const bool entry = hasSize_ && refusal_ == ListRefusal::None;
    // Copied out before the members are cleared, so that a FETCH with a UID but no size can't pass
    // its UID on to the next response.
    Sized got = sized_;
    got.number = sequence_;
    sized_ = Sized{};
    hasSize_ = false;
    if (!entry)
        return;
    // The number is checked before the total. With 5 messages and a bound of 3, the fourth entry
    // gives BeyondBound; with 3 messages and a bound of 10, a fourth entry, necessarily a repeated
    // number, gives BeyondCount.
    if (sequence_ < 1 || sequence_ > count_)
        refusal_ = ListRefusal::BeyondCount;
    else if (sizes_.size() >= allowed_)
        refusal_ = count_ > bound_ ? ListRefusal::BeyondBound : ListRefusal::BeyondCount;
    else
        sizes_.push_back(got);
}

// The gathered sizes are moved out first, so they are released on every path. A refusal is
// reported only for a reply that ended; an unfinished one gives None with all messages missing.
SizeReply SizeReplyParser::finish(bool complete) {
    SizeReply reply;
    std::vector<Sized> sizes;
    sizes.swap(sizes_);
    if (count_ == 0)
        return reply;
    if (!complete || refusal_ != ListRefusal::None) {
        reply.missing = static_cast<std::size_t>(count_);
        reply.refusal = complete ? refusal_ : ListRefusal::None;
        return reply;
    }
    // By number; of several sizes for one number the first to arrive stays.
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const Sized& a, const Sized& b) { return a.number < b.number; });
    sizes.erase(std::unique(sizes.begin(), sizes.end(),
                            [](const Sized& a, const Sized& b) { return a.number == b.number; }),
                sizes.end());
    // The rows end at the highest number that leaves no more empty rows than rows with a size:
    // one response for message 2147483647 makes no two thousand million rows.
    std::size_t rows = 0;
    std::size_t kept = 0;
    // The numbers are now distinct and ascending, so k + 1 is how many sizes stand at or below
    // sizes[k].number. Numbers 1, 2, 9 end the rows at 2, as 9 > 6. The loop must not stop at the
    // first failure: for 1, 5, 6 the 5 fails (5 > 4) but 6 passes (6 <= 6), which makes six rows
    // and keeps all three sizes.
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        if (sizes[k].number <= 2 * (k + 1) && sizes[k].number <= bound_) {
            rows = sizes[k].number;
            kept = k + 1;
        }
    }
    // New rows start with NoSize and UID 0, so numbers the reply skipped need no further step.
    reply.rows.resize(rows);
    for (std::size_t i = 0; i < rows; ++i)
        reply.rows[i].number = static_cast<std::int64_t>(i + 1);
    // responseEnd() let in only numbers from 1 up, and the first `kept` of them are at most
    // `rows`, so every index is in range.
    for (std::size_t k = 0; k < kept; ++k) {
        reply.rows[sizes[k].number - 1].size = sizes[k].size;
        reply.rows[sizes[k].number - 1].uid = sizes[k].uid;
    }
    reply.missing = static_cast<std::size_t>(count_) - kept;
    return reply;
}

SizeReply parseSizeReply(std::string_view buffer, std::string_view tag, long long messageCount,
                         long long rowBound) {
    SizeReplyParser parser;
    parser.reset(messageCount, rowBound);
    // finish(false) is harmless here: with a count of 0 it returns an empty reply before it looks
    // at `complete`.
    if (messageCount <= 0)
        return parser.finish(false);
    ResponseReader reader;
    reader.reset(tag);
    reader.feed(buffer, &parser);
    return parser.finish(reader.complete());
}

std::uint64_t uidValidityOf(std::string_view reply) {
    std::uint64_t value = 0;
    // The visitor can't stop the reader, so later responses are still visited and `value != 0`
    // makes them pass by. A code with 0 or a number beyond 32 bits leaves the value at 0, and the
    // search goes on.
    visitResponses(reply, {}, [&](std::string_view response) {
        // "* OK [UIDVALIDITY 3857529045] UIDs valid"
        if (value != 0 || response.size() < 5 ||
            !text8::equalsFolded(response.substr(0, 5), "* ok "))
            return;
        const std::string_view code = "[uidvalidity ";
        const std::string_view rest = response.substr(5);
        if (rest.size() < code.size() || !text8::equalsFolded(rest.substr(0, code.size()), code))
            return;
        std::string_view digits = rest.substr(code.size());
        // find gives npos when there is no ']', and the min turns that into the whole rest, which
        // must then be all digits to count.
        digits = digits.substr(0, std::min(digits.find(']'), digits.size()));
        if (!text8::isAllDigits(digits))
            return;
        const long long v = text8::parseDecimal(digits, 4294967295LL);
        value = v > 0 ? std::uint64_t(v) : 0;
    });
    return value;
}

void HeaderReplyParser::reset(long long rowCount, long long messageCount, HeaderCellSink& out) {
    items_.reset();
    // Only the address is kept, so the sink must outlive the feeding of the reply.
    out_ = &out;
    // An empty mailbox is never asked for headers.
    messages_ = messageCount > 0 ? static_cast<unsigned long long>(messageCount) : 0;
    count_ = messages_ > 0 && rowCount > 0 ? static_cast<std::size_t>(rowCount) : 0;
    placed_.assign(count_, false);
    placedCount_ = 0;
    entries_ = 0;
    refusal_ = ListRefusal::None;
    taken_ = false;
    gathering_ = false;
    std::string().swap(block_);
    sequence_ = 0;
    inFetch_ = false;
    statusLine_ = false;
}

void HeaderReplyParser::line(const ReplyLine& line) {
    statusLine_ = line.ours && line.status;
    if (messages_ > 0)
        items_.line(line, *this);
}

void HeaderReplyParser::literal(std::string_view piece) {
    if (messages_ > 0)
        items_.literal(piece, *this);
}

void HeaderReplyParser::responseEnd(std::uint64_t, std::uint64_t) {
    // Cleared at the end of a FETCH, so that each response can give one block of its own.
    if (inFetch_ && !statusLine_)
        taken_ = false;
    inFetch_ = false;
    gathering_ = false;
}

void HeaderReplyParser::fetchBegins(std::uint64_t sequence) {
    sequence_ = static_cast<unsigned long>(sequence);
    inFetch_ = sequence >= 1 && sequence <= 4294967295ULL;
    gathering_ = false;
}

// Asked both when a literal begins and when its item is complete. It stays false after the
// response's first header item and after a refusal, which ends all decoding for this reply.
bool HeaderReplyParser::takes(const FetchItem& item) const {
    return inFetch_ && !taken_ && refusal_ == ListRefusal::None && item.what == ItemName::Header &&
           item.kind != ItemKind::List;
}

void HeaderReplyParser::literalBegins(const FetchItem& item) {
    // Only a block that will be placed is gathered; the rest of the literals pass by.
    gathering_ = takes(item) && sequence_ >= 1 && sequence_ <= count_ && sequence_ <= messages_ &&
                 !placed_[sequence_ - 1];
    block_.clear();
    // Room for the usual block at once; a larger one grows as its bytes come.
    if (gathering_)
        block_.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(item.literalSize, std::uint64_t(1) << 20)));
}

void HeaderReplyParser::literalBytes(std::string_view piece) {
    if (gathering_)
        block_.append(piece);
}

void HeaderReplyParser::item(const FetchItem& item) {
    if (!takes(item))
        return;
    // Set before the checks below, so a second header item in the same response is neither counted
    // nor placed, whatever becomes of this one.
    taken_ = true;
    const bool gathered = gathering_;
    gathering_ = false;
    // Entries count even when they are not placed. With 2 rows and 10 messages, blocks for 7 and 8
    // are passed over, but a third block for 9 brings entries_ to 3 and refuses the reply.
    if (sequence_ < 1 || sequence_ > messages_ || ++entries_ > count_) {
        refusal_ = ListRefusal::BeyondCount;
        return;
    }
    if (sequence_ > count_ || placed_[sequence_ - 1])
        return;
    if (item.kind == ItemKind::Literal) {
        place(gathered ? std::string_view(block_) : std::string_view());
        // A block far beyond the usual few hundred bytes does not stay held until the next one.
        if (block_.capacity() > (std::size_t(256) << 10))
            std::string().swap(block_);
        return;
    }
    place(itemBytes(item));
}

// The block is searched from its start for each field, so the fields may stand in any order. The
// row is marked only after all four values are made; the sink gets views of these locals, which
// end with this call.
void HeaderReplyParser::place(std::string_view block) {
    const std::u16string subject = decodedField(block, "subject:");
    const std::u16string from = decodedField(block, "from:");
    const std::u16string to = decodedField(block, "to:");
    const std::u16string date = plainField(block, "date:");
    placed_[sequence_ - 1] = true;
    ++placedCount_;
    out_->cells(sequence_ - 1, subject, from, to, date);
}

HeaderReplyEnd HeaderReplyParser::finish(bool complete) {
    HeaderReplyEnd end;
    std::vector<bool>().swap(placed_);
    std::string().swap(block_);
    // Set before `complete` is looked at, so an unfinished or refused reply reports every row as
    // missing.
    end.missing = count_;
    if (!complete)
        return end;
    if (refusal_ != ListRefusal::None) {
        end.refusal = refusal_;
        return end;
    }
    // Can't wrap: place() runs at most once for each row, so placedCount_ never exceeds count_.
    end.missing = count_ - placedCount_;
    return end;
}

namespace {

// The cells of a reply read whole, as rows.
class CellRows : public HeaderCellSink {
public:
    explicit CellRows(std::vector<HeaderCells>& rows) : rows_(rows) {}
    void cells(std::size_t row, std::u16string_view subject, std::u16string_view from,
               std::u16string_view to, std::u16string_view date) override {
        // The views end with the call, so the text is copied. The row index fits because the
        // caller sizes the vector to the row count before feeding.
        rows_[row] = HeaderCells{std::u16string(subject), std::u16string(from), std::u16string(to),
                                 std::u16string(date)};
    }

private:
    std::vector<HeaderCells>& rows_;
};

} // namespace

HeaderReply parseHeaderReply(std::string_view buffer, std::string_view tag, long long rowCount,
                             long long messageCount) {
    HeaderReply reply;
    if (messageCount <= 0)
        return reply;
    const std::size_t count = rowCount > 0 ? static_cast<std::size_t>(rowCount) : 0;
    // Filled before the parser runs, because rows without a block never reach the sink and must
    // already hold their spaces.
    reply.rows.assign(count, HeaderCells{AbsentCell, AbsentCell, AbsentCell, AbsentCell});
    CellRows rows(reply.rows);
    HeaderReplyParser parser;
    parser.reset(rowCount, messageCount, rows);
    ResponseReader reader;
    reader.reset(tag);
    reader.feed(buffer, &parser);
    const bool complete = reader.complete();
    const HeaderReplyEnd end = parser.finish(complete);
    reply.missing = end.missing;
    reply.refusal = end.refusal;
    if (end.refusal != ListRefusal::None)
        reply.rows.clear();
    else if (!complete)
        // Nothing of a reply that has not ended is shown.
        reply.rows.assign(count, HeaderCells{AbsentCell, AbsentCell, AbsentCell, AbsentCell});
    return reply;
}

std::int32_t existsCount(std::string_view reply) {
    std::int32_t count = 0;
    // Kept apart from the count so that a first "* 0 EXISTS" is final and a later response can't
    // replace it.
    bool found = false;
    visitResponses(reply, {}, [&](std::string_view line) {
        // "* n EXISTS"
        if (found || line.size() < 4 || line[0] != '*' || line[1] != ' ')
            return;
        std::size_t i = 2;
        long long n = 0;
        // The bound is tested before each multiplication, so n stays far within long long; an
        // overlong number stops the loop and is rejected below.
        while (i < line.size() && text8::isDigit(line[i]) && n <= 2147483647LL)
            n = n * 10 + (line[i++] - '0');
        if (i == 2 || n > 2147483647LL)
            return;
        std::string word;
        // The word ends at a space or line end, so "* 12 EXISTS" with its CR LF gives 12, while "*
        // 12 EXISTSX" doesn't match.
        if (i < line.size() && line[i] == ' ')
            for (++i; i < line.size() && line[i] != '\r' && line[i] != '\n' && line[i] != ' '; ++i)
                word += text8::foldChar(line[i]);
        if (word == "exists") {
            count = static_cast<std::int32_t>(n);
            found = true;
        }
    });
    return count;
}

} // namespace imap
