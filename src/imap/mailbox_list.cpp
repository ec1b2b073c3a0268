/*
 * Turns the buffered reply to a LIST command into a MailboxList. parseMailboxList feeds the whole
 * buffer to a ResponseReader, which calls ListSink's line() and then responseEnd(); as the feed
 * starts at position zero, the positions it reports are offsets into that buffer. The sink cuts
 * out the response, has a ListResponseParser read it in one pass from left to right, and then
 * counts, drops or stores the entry. Mailboxes are gathered before the status is known, so they
 * are cleared at the end unless it is OK, while the counts stay.
 */
#include "imap/mailbox_list.h"

#include "imap/modified_utf7.h"
#include "text/text8.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace imap {
namespace {

// One LIST response as its parts; the name as it stood in the reply, a quoted one unescaped, cut
// just past the bound on its length.
struct ListEntry {
    bool unselectable = false;
    char delimiter = 0;
    std::string name;
};

// Reads one whole response; nothing when it is no LIST response of the expected form.
class ListResponseParser {
public:
    explicit ListResponseParser(std::string_view response) : s_(response) {}

    std::optional<ListEntry> parse() {
        ListEntry entry;
        // The order of these calls is the grammar: each starts at i_, where the one before it
        // stopped, and the first failure ends the parse.
        if (!take("* ") || !takeFolded("list") || !take(" (") || !flags(entry) || !take(" ") ||
            !delimiter(entry) || !take(" ") || !name(entry))
            return std::nullopt;
        // Extended data (RFC 5258), a parenthesized list, may follow after a space; otherwise the
        // response ends here.
        if (take(" (") || atEnd())
            return entry;
        return std::nullopt;
    }

private:
    // A mismatch leaves i_ where it was, so a caller can try another word next, as literal() does
    // with its two line ends.
    bool take(std::string_view word) {
        if (s_.substr(i_, word.size()) != word)
            return false;
        i_ += word.size();
        return true;
    }

    bool takeFolded(std::string_view word) {
        if (s_.size() - i_ < word.size() || !text8::equalsFolded(s_.substr(i_, word.size()), word))
            return false;
        i_ += word.size();
        return true;
    }

    bool atEnd() const {
        // A stray space after the name is enough to refuse the response: neither " (" nor a bare
        // line end is left then.
        const std::string_view rest = s_.substr(i_);
        return rest == "\r\n" || rest == "\n";
    }

    // The attributes up to the closing parenthesis, each word looked at in any letter case.
    bool flags(ListEntry& entry) {
        const std::size_t close = s_.find(')', i_);
        if (close == std::string_view::npos)
            return false;
        const std::string_view list = s_.substr(i_, close - i_);
        // The search for ')' may run past the attributes when theirs is missing. Refusing quotes
        // and line ends here keeps a parenthesis inside a later name from closing the list.
        for (const char c : list)
            if (c == '(' || c == '"' || c == '{' || c == '\r' || c == '\n')
                return false;
        std::size_t at = 0;
        // The last word sets at to one past the size, which ends the loop. An empty list still
        // gets one pass, with an empty word that matches neither flag.
        while (at <= list.size()) {
            std::size_t end = list.find(' ', at);
            if (end == std::string_view::npos)
                end = list.size();
            const std::string_view flag = list.substr(at, end - at);
            if (text8::equalsFolded(flag, "\\noselect") ||
                text8::equalsFolded(flag, "\\nonexistent"))
                entry.unselectable = true;
            at = end + 1;
        }
        i_ = close + 1;
        return true;
    }

    bool delimiter(ListEntry& entry) {
        if (takeFolded("nil")) {
            entry.delimiter = 0;
            return true;
        }
        if (!take("\""))
            return false;
        // Two bytes must be left, so the second read below, for an escaped character, stays inside
        // the response.
        if (i_ + 1 >= s_.size())
            return false;
        char c = s_[i_++];
        if (c == '\\') {
            c = s_[i_++];
            if (c != '\\' && c != '"')
                return false;
        } else if (c == '"' || c == '\r' || c == '\n' || c == '\0' ||
                   static_cast<unsigned char>(c) > 127) {
            return false;
        }
        entry.delimiter = c;
        // The closing quote has to follow at once, so a delimiter of two characters such as "//"
        // is refused.
        return take("\"");
    }

    bool name(ListEntry& entry) {
        if (i_ >= s_.size())
            return false;
        if (s_[i_] == '"')
            return quoted(entry.name);
        if (s_[i_] == '{')
            return literal(entry.name);
        return atom(entry.name);
    }

    bool quoted(std::string& out) {
        // Steps over the opening quote that name() saw. The loop then reads on to the closing
        // quote even when out is full, so that i_ ends up behind the name.
        ++i_;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"')
                return true;
            if (c == '\r' || c == '\n')
                return false;
            if (c == '\\') {
                if (i_ >= s_.size())
                    return false;
                c = s_[i_++];
                if (c != '\\' && c != '"')
                    return false;
            }
            // Past the bound the name is refused anyway; nothing more of it is kept.
            if (out.size() <= MaxMailboxNameBytes)
                out.push_back(c);
        }
        return false;
    }

    bool literal(std::string& out) {
        const std::size_t close = s_.find('}', i_);
        if (close == std::string_view::npos)
            return false;
        const long long size = text8::parseDecimal(s_.substr(i_ + 1, close - i_ - 1),
                                                   static_cast<long long>(MaxLiteralBytes));
        i_ = close + 1;
        if (size < 0 || !(take("\r\n") || take("\n")))
            return false;
        // Compared in the wide type before it is narrowed to size_t, so a large announced size
        // can't be cut down to one that seems to fit.
        const auto bytes = static_cast<unsigned long long>(size);
        if (bytes > s_.size() - i_)
            return false;
        const std::string_view value = s_.substr(i_, static_cast<std::size_t>(bytes));
        // One byte over the bound is kept so that usable() can see the name is too long: a literal
        // of 5000 bytes is stored as 1025 and counted as unusable.
        out.assign(value.substr(0, MaxMailboxNameBytes + 1));
        // Moves by the announced size, not by what was kept, so parse() looks for the end of the
        // response in the right place.
        i_ += value.size();
        return true;
    }

    bool atom(std::string& out) {
        const std::size_t start = i_;
        while (i_ < s_.size()) {
            // Unsigned, as a byte above 127 would be negative in a signed char and be refused by
            // the test for control characters. It passes here so that usable() gets to refuse it
            // and the name is counted.
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == ' ' || c == '\r' || c == '\n')
                break;
            if (c < 0x20 || c == 0x7F || c == '(' || c == ')' || c == '{' || c == '"' || c == '\\')
                return false;
            ++i_;
        }
        if (i_ == start)
            return false;
        out.assign(s_.substr(start, std::min(i_ - start, MaxMailboxNameBytes + 1)));
        return true;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// A name SELECT can send back as a quoted string, within the bound on its length.
bool usable(std::string_view name) {
    if (name.empty() || name.size() > MaxMailboxNameBytes)
        return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte == '\r' || byte == '\n' || byte > 127)
            return false;
    }
    return true;
}

// Hands each whole response before our tagged status line to the list being gathered.
class ListSink : public ResponseSink {
public:
    ListSink(std::string_view text, std::size_t bound, MailboxList& list)
        : text_(text), bound_(bound), list_(list) {}

    // Runs before responseEnd(), so the flag then describes the last line of that response. A line
    // with our tag but no known status word leaves it false and is refused by the parser instead.
    void line(const ReplyLine& line) override { statusLine_ = line.ours && line.status; }
    void responseEnd(std::uint64_t begin, std::uint64_t end) override {
        if (statusLine_)
            return;
        std::optional<ListEntry> entry =
            ListResponseParser(text_.substr(static_cast<std::size_t>(begin),
                                            static_cast<std::size_t>(end - begin)))
                .parse();
        if (!entry)
            return;
        // Unselectable entries are counted before their names are looked at, and neither count
        // checks for repeats: a name listed twice as \Noselect adds two.
        if (entry->unselectable) {
            ++list_.unselectable;
        } else if (!usable(entry->name)) {
            ++list_.unusable;
        } else if (seen_.count(entry->name) == 0) {
            // Tested before the name is remembered, which keeps seen_ within the bound too. A
            // dropped name that comes again is therefore counted again.
            if (list_.mailboxes.size() >= bound_) {
                ++list_.beyondBound;
                return;
            }
            seen_.insert(entry->name);
            std::optional<std::u16string> decoded = decodeModifiedUtf7(entry->name);
            ListedMailbox listed;
            listed.decoded = decoded.has_value();
            listed.name = decoded ? std::move(*decoded) : mailboxDisplayName(entry->name);
            // Moves the name away, so it has to come after the copy into seen_ and the decoding,
            // which still read it.
            listed.raw = std::move(entry->name);
            listed.delimiter = entry->delimiter;
            list_.mailboxes.push_back(std::move(listed));
        }
    }

private:
    std::string_view text_;
    std::size_t bound_;
    MailboxList& list_;
    // Raw spellings, compared byte for byte: "INBOX" and "inbox" are two entries.
    std::unordered_set<std::string> seen_;
    bool statusLine_ = false; // the last line read is our status line
};

} // namespace

MailboxList parseMailboxList(std::string_view buffer, std::string_view tag, std::size_t nameBound) {
    MailboxList list;
    ResponseReader reader;
    reader.reset(tag);
    ListSink sink(buffer, nameBound, list);
    reader.feed(buffer, &sink);
    // Not complete when the buffer ends before the status line or the reader stopped on an error;
    // status then stays empty and the names are dropped below.
    if (reader.complete())
        list.status = reader.status()->status;
    if (!list.ok())
        list.mailboxes.clear();
    return list;
}

} // namespace imap
