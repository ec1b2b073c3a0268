// Reading IMAP response text as the server sends it: lines, and literals ({n} CR LF, then n bytes
// that may hold anything, line breaks and text that looks like a tagged line included). The
// dialogue asks here whether a command's reply is complete; the list parsers walk the untagged
// FETCH responses with the same scanner. Pure byte routines, no Qt; every routine is linear in the
// size of the buffer and never reads past its end, whatever the server sent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

// The status word of a tagged line.
enum class ReplyStatus { Ok, No, Bad };

struct TaggedStatus {
    bool found = false;
    ReplyStatus status = ReplyStatus::Bad; // meaningful only when found
    std::string text;          // the server's words after the status word, without the line end
    std::size_t lineStart = 0; // offset (0-based) of the tagged line's first byte
    std::size_t lineEnd = 0;   // offset just past the tagged line's LF
};

// The tagged status line of the command whose tag is `tag` (the whole tag as sent, e.g. "bb7"):
// a line that begins with the tag, a space and OK, NO or BAD in any letter case (then a space or
// the line end), standing at the start of a line outside any literal. The line counts only once
// its LF has arrived, and nothing behind a literal that is still arriving is looked at, so a reply
// in pieces is reported as not found until it is whole. "bb17 OK" is no status line for "bb1";
// untagged lines before the tagged one do not matter. An empty tag is never found.
TaggedStatus findTaggedStatus(std::string_view buffer, std::string_view tag);

// The greeting test of the dialogue's first state: "ok", in any letter case, begins within the
// first nine bytes of the buffer (as in "* OK ..."). Says nothing about whether it has all arrived.
bool greetingHasOk(std::string_view buffer);

// True once the buffer holds the greeting's whole first line (its LF has arrived).
bool isGreetingComplete(std::string_view buffer);

// One response in the buffer: its first line together with every literal it announces and the
// line text that follows each literal, up to the LF that ends it.
struct ResponseSpan {
    std::size_t begin = 0; // offset of its first byte
    std::size_t end = 0;   // offset just past its last LF
};

// Walks a buffer response by response. A line whose text (before CR LF) ends in {n} announces a
// literal: the n bytes after its LF belong to the same response and are never read as lines.
class ResponseScanner {
public:
    explicit ResponseScanner(std::string_view buffer) : buffer_(buffer) {}

    // The next whole response, or nothing at the end of the buffer or at a response that has not
    // all arrived yet (a line without its LF, or a literal shorter than announced).
    std::optional<ResponseSpan> next();
    // After next() gave nothing: true when it stopped at such an incomplete response.
    bool stoppedIncomplete() const { return incomplete_; }

private:
    std::string_view buffer_;
    std::size_t pos_ = 0;
    bool incomplete_ = false;
};

// When the response (one span's text) is the tagged status line of `tag`, its status and words.
std::optional<TaggedStatus> taggedStatusOf(std::string_view response, std::string_view tag);

// How one FETCH item's value was written.
enum class ItemKind {
    Atom,    // a number or an atom, NIL included; value is its text
    Quoted,  // a quoted string; value is the text between the quotes, escapes still in place
    Literal, // {n} CR LF and n bytes; value is those bytes
    List     // a parenthesised list; value runs from "(" to the matching ")" inclusive
};

struct FetchItem {
    std::string_view name; // as sent, e.g. "RFC822.SIZE", "BODY[HEADER.FIELDS (SUBJECT FROM)]<0>"
    ItemKind kind = ItemKind::Atom;
    std::string_view value;
};

struct FetchResponse {
    unsigned long sequence = 0; // the message's sequence number, 1 or more
    std::vector<FetchItem> items;
};

// Reads an untagged FETCH response ("* n FETCH (name value ...)") from one span's text; the views
// point into `response`. Nothing when it is no such response or its sequence number is 0 or does
// not fit 32 bits. An item list that breaks off or is malformed gives the items read up to there.
std::optional<FetchResponse> parseFetchResponse(std::string_view response);

// The bytes an item's value stands for: a literal's bytes, a quoted string without its quotes and
// escapes, an atom's text, and nothing for NIL. A list comes back as written.
std::string itemBytes(const FetchItem& item);

} // namespace imap
