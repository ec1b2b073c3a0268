// Reads the server's replies as they arrive, in pieces of any size cut anywhere, and says what each
// part of the stream is: the lines outside literals, the literals' bytes (handed on as they come,
// never gathered), where each whole response begins and ends, and the tagged status line of the
// command being waited for. The dialogue, the list reply parsers and the block reply reader all
// read replies through it, so they agree on where a literal ends and when a reply is complete.
// Pure: no Qt, no I/O; each byte is looked at once, and it holds at most one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

// The bounds on any reply, whoever reads it. A line outside literals (its CR included) longer than
// this is not one the program can read: keeping it would let a server that never ends a line fill
// the memory.
inline constexpr std::size_t MaxLineBytes = 64 * 1024;
// A literal announced as longer than this is far beyond any message; the cap also keeps sums of
// sizes and offsets far from overflow.
inline constexpr std::uint64_t MaxLiteralBytes = 999'999'999'999'999;

// The status word of a tagged line, in any letter case on the wire.
enum class ReplyStatus { Ok, No, Bad };

// What a line is, by how it begins.
enum class LineKind {
    Tagged,         // a command's status line, or any other line not beginning with "*" or "+"
    Untagged,       // "*" and data (FETCH, EXISTS, FLAGS, ...): the only kind that opens literals
    UntaggedStatus, // "* OK", "* NO", "* BAD", "* BYE", "* PREAUTH": free text, never a literal
    Continuation,   // "+" and free text
    Continued,      // the text after a literal, inside the same response; may open another
};

// What a line announces by ending in "{n}": that n bytes of a literal follow its line end.
enum class LiteralMark { None, Size, TooLarge };

struct ReplyLine {
    std::string_view text; // without the LF and one CR before it
    LineKind kind = LineKind::Tagged;
    // A tagged line whose tag is the one the reader waits for; `status` is set when its word is
    // OK, NO or BAD (then the reply is complete).
    bool ours = false;
    std::optional<ReplyStatus> status;
    LiteralMark literal = LiteralMark::None;
    std::uint64_t literalSize = 0; // with LiteralMark::Size
};

// The status line of the command the reader waits for.
struct TaggedStatus {
    ReplyStatus status = ReplyStatus::Bad;
    std::string text;        // the server's words after the status word and one space
    std::uint64_t begin = 0; // stream position (bytes since the reset) of the line's first byte
    std::uint64_t end = 0;   // stream position just past its LF
};

// Where the reader hands on what it finds. Each call comes once the thing is whole, except
// literal(), which gets a literal's bytes in the pieces they arrived in. A handler may call the
// reader's stop(); nothing more is handed on then.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    virtual void line(const ReplyLine& line);
    // Bytes of the literal that the last line announced (none for an empty literal).
    virtual void literal(std::string_view piece);
    // A whole response, status lines included: its stream positions, from the first byte of its
    // first line to just past the LF of its last.
    virtual void responseEnd(std::uint64_t begin, std::uint64_t end);
};

class ResponseReader {
public:
    // Starts reading a new reply. `tag` is the command's tag as sent ("bb7"), matched in any letter
    // case as a whole word, so "bb17 OK" never completes "bb1". With an empty tag no line is ours
    // and the reply never completes: every response is read.
    void reset(std::string_view tag);

    // Takes the next piece of the stream. After the tagged status line of our tag, after stop()
    // and after an error, later bytes are only counted.
    void feed(std::string_view bytes, ResponseSink* sink = nullptr);

    // The reader's user has what it wants; the rest of the stream is not looked at.
    void stop();

    // The tagged status line (OK, NO or BAD) of our tag, once it has arrived whole.
    const std::optional<TaggedStatus>& status() const { return status_; }
    bool complete() const { return status_.has_value(); }

    // Why the stream can't be read on: a line over MaxLineBytes or a literal announced over
    // MaxLiteralBytes. Empty while there is no such error.
    const std::string& errorText() const { return error_; }
    bool failed() const { return !error_.empty(); }

    const std::string& tag() const { return tag_; }
    // Continuation requests ("+" lines) read since the last reset: the server asking for the
    // rest of a command that announced a literal.
    int continuations() const { return continuations_; }
    // Every byte fed since the last reset.
    std::uint64_t bytesFed() const { return fed_; }
    // Bytes held now: the unfinished line (at most MaxLineBytes).
    std::size_t heldBytes() const { return line_.size(); }

private:
    enum class Mode { Line, Literal, Stopped };

    void endLine(std::string_view text, ResponseSink* sink);
    void fail(std::string why);

    std::string tag_;
    Mode mode_ = Mode::Line;
    std::string line_;              // the unfinished line, CR included, without literals
    std::uint64_t literalLeft_ = 0; // bytes of the current literal still to come
    bool continued_ = false;        // the next line follows a literal of the same response
    std::uint64_t pos_ = 0;         // stream position of the next byte to read
    std::uint64_t lineBegin_ = 0;   // stream position of the current line's first byte
    std::uint64_t responseBegin_ = 0;
    std::uint64_t fed_ = 0;
    int continuations_ = 0;
    std::optional<TaggedStatus> status_;
    std::string error_;
};

// A reply that is all there, read at once: the whole responses before the tagged status line of
// `tag` (each with its literals and line ends, pointing into `text`) and that line. Without the
// status line in `text` (or with an empty tag) `responses` holds every whole response of `text`
// and `status` is empty.
struct Reply {
    std::vector<std::string_view> responses;
    std::optional<TaggedStatus> status;
};
Reply readReply(std::string_view text, std::string_view tag);

} // namespace imap
