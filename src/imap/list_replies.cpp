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
    void line(const ReplyLine& line) override { statusLine_ = line.ours && line.status; }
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

// Reads the FETCH responses of a kept reply in the same pass that finds its responses: each item
// of a response numbered 1 to 2^32 - 1 goes to `onItem` (views into `buffer`), and `onEnd` is told
// when such a response has ended. Responses with any other number, and whatever follows the tagged
// status line of `tag`, are passed over. An item list that breaks off or breaks the grammar gives
// the items read up to there. Whether the status line is there.
template <typename OnItem, typename OnEnd> class FetchVisitor : public ResponseSink, FetchItemSink {
public:
    FetchVisitor(OnItem& onItem, OnEnd& onEnd) : onItem_(onItem), onEnd_(onEnd) {}
    void line(const ReplyLine& line) override {
        statusLine_ = line.ours && line.status;
        items_.line(line, *this);
    }
    void literal(std::string_view piece) override { items_.literal(piece, *this); }
    void responseEnd(std::uint64_t, std::uint64_t) override {
        if (inFetch_ && !statusLine_)
            onEnd_(sequence_);
        inFetch_ = false;
    }
    void fetchBegins(std::uint64_t sequence) override {
        sequence_ = static_cast<unsigned long>(sequence);
        inFetch_ = sequence >= 1 && sequence <= 4294967295ULL;
    }
    void item(const FetchItem& item) override {
        if (inFetch_)
            onItem_(sequence_, item);
    }

private:
    OnItem& onItem_;
    OnEnd& onEnd_;
    FetchItemParser items_{FetchItemParser::Pieces::OneBuffer};
    unsigned long sequence_ = 0;
    bool inFetch_ = false;    // inside a FETCH response whose items count
    bool statusLine_ = false; // the last line read is our status line
};

template <typename OnItem, typename OnEnd>
bool visitFetchItems(std::string_view buffer, std::string_view tag, OnItem onItem, OnEnd onEnd) {
    ResponseReader reader;
    reader.reset(tag);
    FetchVisitor<OnItem, OnEnd> visitor(onItem, onEnd);
    reader.feed(buffer, &visitor);
    return reader.complete();
}

bool isFoldWhite(char c) {
    return c == ' ' || c == '\t';
}

// The field's value from `at` (just past the colon) to the end of the field, unfolded.
std::string unfoldedValue(std::string_view block, std::size_t at) {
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
    if (name.empty())
        return std::nullopt;
    std::size_t lineStart = 0;
    for (;;) {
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
        return headerText(value);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return plainHeaderText(value);
    }
}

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

SizeReply parseSizeReply(std::string_view buffer, std::string_view tag, long long messageCount,
                         long long rowBound) {
    SizeReply reply;
    if (messageCount <= 0)
        return reply;
    const auto count = static_cast<unsigned long long>(messageCount);
    const auto bound = static_cast<unsigned long long>(std::max(rowBound, 0LL));
    // However many lines the reply holds, no more entries than this are kept.
    const std::size_t allowed = static_cast<std::size_t>(std::min(count, bound));
    struct Sized {
        unsigned long first = 0;      // the message number
        std::int64_t second = NoSize; // its size
        std::uint64_t uid = 0;
    };
    std::vector<Sized> sizes;
    ListRefusal refusal = ListRefusal::None;
    // The size and UID of the response being read.
    Sized sized;
    bool hasSize = false;
    const auto onItem = [&](unsigned long, const FetchItem& item) {
        if (item.kind != ItemKind::Atom || item.value.empty() || !text8::isAllDigits(item.value))
            return;
        // A size beyond any literal's is no message's: the response is no entry.
        if (!hasSize && item.what == ItemName::Size && item.number >= 0) {
            sized.second = item.number;
            hasSize = true;
        } else if (sized.uid == 0 && item.what == ItemName::Uid) {
            sized.uid = item.number > 0 && item.number <= 4294967295LL
                            ? static_cast<std::uint64_t>(item.number)
                            : 0;
        }
    };
    const auto onEnd = [&](unsigned long sequence) {
        const bool entry = hasSize && refusal == ListRefusal::None;
        sized.first = sequence;
        const Sized got = sized;
        sized = Sized{};
        hasSize = false;
        if (!entry)
            return;
        if (sequence < 1 || sequence > count)
            refusal = ListRefusal::BeyondCount;
        else if (sizes.size() >= allowed)
            refusal = count > bound ? ListRefusal::BeyondBound : ListRefusal::BeyondCount;
        else
            sizes.push_back(got);
    };
    const bool complete = visitFetchItems(buffer, tag, onItem, onEnd);
    if (!complete || refusal != ListRefusal::None) {
        reply.missing = static_cast<std::size_t>(count);
        reply.refusal = complete ? refusal : ListRefusal::None;
        return reply;
    }

    // By number; of several sizes for one number the first to arrive stays.
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    sizes.erase(std::unique(sizes.begin(), sizes.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                sizes.end());
    // The rows end at the highest number that leaves no more empty rows than rows with a size:
    // one response for message 2147483647 makes no two thousand million rows.
    std::size_t rows = 0;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        if (sizes[k].first <= 2 * (k + 1) && sizes[k].first <= bound) {
            rows = sizes[k].first;
            kept = k + 1;
        }
    }
    reply.rows.resize(rows);
    for (std::size_t i = 0; i < rows; ++i)
        reply.rows[i].number = static_cast<std::int64_t>(i + 1);
    for (std::size_t k = 0; k < kept; ++k) {
        reply.rows[sizes[k].first - 1].size = sizes[k].second;
        reply.rows[sizes[k].first - 1].uid = sizes[k].uid;
    }
    reply.missing = static_cast<std::size_t>(count) - kept;
    return reply;
}

std::uint64_t uidValidityOf(std::string_view reply) {
    std::uint64_t value = 0;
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
        digits = digits.substr(0, std::min(digits.find(']'), digits.size()));
        if (!text8::isAllDigits(digits))
            return;
        const long long v = text8::parseDecimal(digits, 4294967295LL);
        value = v > 0 ? std::uint64_t(v) : 0;
    });
    return value;
}

HeaderReply parseHeaderReply(std::string_view buffer, std::string_view tag, long long rowCount,
                             long long messageCount) {
    HeaderReply reply;
    // An empty mailbox is never asked for headers.
    if (messageCount <= 0)
        return reply;
    if (rowCount <= 0)
        rowCount = 0;
    const auto count = static_cast<std::size_t>(rowCount);
    const auto messages = static_cast<unsigned long long>(std::max(messageCount, 0LL));
    reply.rows.assign(count, HeaderCells{AbsentCell, AbsentCell, AbsentCell, AbsentCell});
    std::vector<bool> placed(count, false);
    std::size_t entries = 0;
    ListRefusal refusal = ListRefusal::None;
    bool taken = false; // the response being read gave its header block
    const auto onItem = [&](unsigned long sequence, const FetchItem& item) {
        if (taken || refusal != ListRefusal::None || item.what != ItemName::Header ||
            item.kind == ItemKind::List)
            return;
        taken = true;
        if (sequence < 1 || sequence > messages || ++entries > count) {
            refusal = ListRefusal::BeyondCount;
            return;
        }
        if (sequence > count || placed[sequence - 1])
            return;
        // A literal is read where it lies in the reply; only a quoted block is copied unescaped.
        std::string unquoted;
        std::string_view block = item.value;
        if (item.kind != ItemKind::Literal) {
            unquoted = itemBytes(item);
            block = unquoted;
        }
        HeaderCells& cells = reply.rows[sequence - 1];
        cells.subject = decodedField(block, "subject:");
        cells.from = decodedField(block, "from:");
        cells.to = decodedField(block, "to:");
        cells.date = plainField(block, "date:");
        placed[sequence - 1] = true;
    };
    const auto onEnd = [&](unsigned long) { taken = false; };
    const bool complete = visitFetchItems(buffer, tag, onItem, onEnd);
    if (complete && refusal != ListRefusal::None) {
        reply.rows.clear();
        reply.missing = count;
        reply.refusal = refusal;
        return reply;
    }
    if (!complete) {
        // Nothing of a reply that has not ended is shown.
        reply.rows.assign(count, HeaderCells{AbsentCell, AbsentCell, AbsentCell, AbsentCell});
        reply.missing = count;
        return reply;
    }
    std::size_t withBlock = 0;
    for (const bool p : placed)
        withBlock += p ? 1 : 0;
    reply.missing = count - withBlock;
    return reply;
}

std::int32_t existsCount(std::string_view reply) {
    std::int32_t count = 0;
    bool found = false;
    visitResponses(reply, {}, [&](std::string_view line) {
        // "* n EXISTS"
        if (found || line.size() < 4 || line[0] != '*' || line[1] != ' ')
            return;
        std::size_t i = 2;
        long long n = 0;
        while (i < line.size() && text8::isDigit(line[i]) && n <= 2147483647LL)
            n = n * 10 + (line[i++] - '0');
        if (i == 2 || n > 2147483647LL)
            return;
        std::string word;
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
