// Lines are read whole before anything is decided about them, literals by their announced size, so
// that a literal's bytes are never taken for a line and a line is never taken for literal bytes.
#include "imap/response_reader.h"

#include "text/text8.h"

#include <algorithm>
#include <utility>

namespace imap {
namespace {

// Untagged status responses carry free text, which by the grammar never announces a literal.
bool isUntaggedStatus(std::string_view line) {
    if (line.size() < 2 || line[1] != ' ')
        return false;
    const std::string_view word = text8::firstToken(line.substr(2));
    for (std::string_view status : {"ok", "no", "bad", "bye", "preauth"})
        if (text8::equalsFolded(word, status))
            return true;
    return false;
}

LineKind kindOf(std::string_view text) {
    if (text.empty())
        return LineKind::Tagged;
    if (text.front() == '+')
        return LineKind::Continuation;
    if (text.front() != '*')
        return LineKind::Tagged;
    return isUntaggedStatus(text) ? LineKind::UntaggedStatus : LineKind::Untagged;
}

std::optional<ReplyStatus> statusWord(std::string_view word) {
    if (text8::equalsFolded(word, "ok"))
        return ReplyStatus::Ok;
    if (text8::equalsFolded(word, "no"))
        return ReplyStatus::No;
    if (text8::equalsFolded(word, "bad"))
        return ReplyStatus::Bad;
    return std::nullopt;
}

// The literal a line announces by ending in "{n}".
void markLiteral(ReplyLine& line) {
    const std::string_view text = line.text;
    if (text.empty() || text.back() != '}')
        return;
    const std::size_t open = text.rfind('{');
    if (open == std::string_view::npos)
        return;
    const std::string_view digits = text.substr(open + 1, text.size() - open - 2);
    if (digits.empty() || !text8::isAllDigits(digits))
        return;
    const long long n = text8::parseDecimal(digits, static_cast<long long>(MaxLiteralBytes));
    if (n < 0) {
        line.literal = LiteralMark::TooLarge;
        return;
    }
    line.literal = LiteralMark::Size;
    line.literalSize = static_cast<std::uint64_t>(n);
}

} // namespace

void ResponseSink::line(const ReplyLine&) {}
void ResponseSink::literal(std::string_view) {}
void ResponseSink::responseEnd(std::uint64_t, std::uint64_t) {}

void ResponseReader::reset(std::string_view tag) {
    tag_.assign(tag);
    mode_ = Mode::Line;
    line_.clear();
    literalLeft_ = 0;
    continued_ = false;
    pos_ = 0;
    lineBegin_ = 0;
    responseBegin_ = 0;
    fed_ = 0;
    continuations_ = 0;
    status_.reset();
    error_.clear();
}

void ResponseReader::stop() {
    // The line is let go at the end of feed(): a handler that calls this may still be reading it.
    mode_ = Mode::Stopped;
}

void ResponseReader::fail(std::string why) {
    if (error_.empty())
        error_ = std::move(why);
    stop();
}

void ResponseReader::feed(std::string_view bytes, ResponseSink* sink) {
    fed_ += bytes.size();
    while (!bytes.empty() && mode_ != Mode::Stopped) {
        if (mode_ == Mode::Literal) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(literalLeft_, bytes.size()));
            const std::string_view piece = bytes.substr(0, n);
            bytes.remove_prefix(n);
            pos_ += n;
            literalLeft_ -= n;
            if (literalLeft_ == 0) {
                mode_ = Mode::Line;
                lineBegin_ = pos_;
            }
            if (sink)
                sink->literal(piece);
            continue;
        }
        const std::size_t lf = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lf);
        if (line_.size() + piece.size() > MaxLineBytes) {
            fail("reply line longer than " + std::to_string(MaxLineBytes) + " bytes");
            break;
        }
        if (lf == std::string_view::npos) {
            line_.append(piece);
            pos_ += piece.size();
            break;
        }
        bytes.remove_prefix(lf + 1);
        pos_ += lf + 1;
        // A line that arrived in one piece is read where it lies, without a copy.
        std::string_view text = piece;
        if (!line_.empty()) {
            line_.append(piece);
            text = line_;
        }
        // Lines end in CR LF; a bare LF is taken as a line end too, as is usual among mail
        // programs.
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        endLine(text, sink);
        line_.clear();
        lineBegin_ = pos_;
    }
    if (mode_ == Mode::Stopped)
        std::string().swap(line_); // nothing more is read into it
}

void ResponseReader::endLine(std::string_view text, ResponseSink* sink) {
    ReplyLine line;
    line.text = text;
    line.kind = continued_ ? LineKind::Continued : kindOf(text);
    continued_ = false;
    if (line.kind == LineKind::Continuation)
        ++continuations_;
    if (line.kind == LineKind::Untagged || line.kind == LineKind::Continued)
        markLiteral(line);
    if (line.kind == LineKind::Tagged && !tag_.empty() &&
        text8::equalsFolded(text8::firstToken(text), tag_)) {
        line.ours = true;
        const std::string_view rest = text8::afterFirstToken(text);
        line.status = statusWord(text8::firstToken(rest));
        if (line.status)
            status_ = TaggedStatus{*line.status, std::string(text8::afterFirstToken(rest)),
                                   lineBegin_, pos_};
    }
    if (sink)
        sink->line(line);
    if (mode_ == Mode::Stopped)
        return;
    switch (line.literal) {
    case LiteralMark::TooLarge:
        fail("unreadable literal size");
        return;
    case LiteralMark::Size:
        continued_ = true;
        if (line.literalSize > 0) {
            mode_ = Mode::Literal;
            literalLeft_ = line.literalSize;
        }
        return;
    case LiteralMark::None:
        break;
    }
    const std::uint64_t begin = responseBegin_;
    responseBegin_ = pos_;
    if (sink)
        sink->responseEnd(begin, pos_);
    // Nothing after our status line belongs to this reply.
    if (status_ && mode_ != Mode::Stopped)
        stop();
}

namespace {

class SpanList : public ResponseSink {
public:
    explicit SpanList(std::string_view text) : text_(text) {}
    void responseEnd(std::uint64_t begin, std::uint64_t end) override {
        spans.push_back(
            text_.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
    }
    std::vector<std::string_view> spans;

private:
    std::string_view text_;
};

} // namespace

Reply readReply(std::string_view text, std::string_view tag) {
    ResponseReader reader;
    reader.reset(tag);
    SpanList spans(text);
    reader.feed(text, &spans);
    Reply reply;
    reply.status = reader.status();
    if (reply.status)
        spans.spans.pop_back(); // the status line itself
    reply.responses = std::move(spans.spans);
    return reply;
}

} // namespace imap
