// The response reader fed arbitrary server output whole and in pieces of random sizes, as socket
// reads deliver it: the cut must never change what it hands on (lines, literal bytes, response
// ends, the status line, the error), and what it hands on must hold together. Input: the tag (one
// byte, "bb0" to "bb30", 31 for no tag), then the stream and its reads as ChunkedBytes takes them.
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "imap/response_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Everything the reader hands on, as one text; the pieces of a literal are joined, so that runs
// over the same stream cut differently give the same log.
class Log : public imap::ResponseSink {
public:
    explicit Log(std::string_view stream) : stream_(stream) {}

    void line(const imap::ReplyLine& l) override {
        FUZZ_CHECK(!stopped_);
        FUZZ_CHECK(l.text.find('\n') == std::string_view::npos);
        FUZZ_CHECK(literalLeft_ == 0); // a literal ends before the next line begins
        FUZZ_CHECK((l.kind == imap::LineKind::Continued) == afterLiteral_);
        FUZZ_CHECK(!l.status || l.ours);
        if (l.literal != imap::LiteralMark::None)
            FUZZ_CHECK(l.kind == imap::LineKind::Untagged || l.kind == imap::LineKind::Continued);
        text += "L" + std::to_string(static_cast<int>(l.kind)) + (l.ours ? "o" : "") +
                (l.status ? std::to_string(static_cast<int>(*l.status)) : "") + "|" +
                std::string(l.text) + "|";
        afterLiteral_ = false;
        if (l.literal == imap::LiteralMark::Size) {
            text += "{" + std::to_string(l.literalSize) + "}";
            literalLeft_ = l.literalSize;
            afterLiteral_ = true;
        }
        inLiteral_ = false;
    }
    void literal(std::string_view piece) override {
        FUZZ_CHECK(!stopped_);
        FUZZ_CHECK(!piece.empty() && piece.size() <= literalLeft_);
        literalLeft_ -= piece.size();
        if (!inLiteral_)
            text += "B|";
        text.append(piece);
        inLiteral_ = true;
    }
    void responseEnd(std::uint64_t begin, std::uint64_t end) override {
        FUZZ_CHECK(!stopped_);
        FUZZ_CHECK(literalLeft_ == 0 && !afterLiteral_);
        // Responses lie end to end from the start of the stream, each ending in LF.
        FUZZ_CHECK(begin == lastEnd && begin < end && end <= stream_.size());
        FUZZ_CHECK(stream_[end - 1] == '\n');
        lastEnd = end;
        text += "R" + std::to_string(begin) + "-" + std::to_string(end) + "|";
        spans.push_back(stream_.substr(begin, end - begin));
        inLiteral_ = false;
    }
    // Called once the reader has its status line: nothing may follow.
    void sawStatus() { stopped_ = true; }

    std::string text;
    std::vector<std::string_view> spans;
    std::uint64_t lastEnd = 0;

private:
    std::string_view stream_;
    std::uint64_t literalLeft_ = 0;
    bool afterLiteral_ = false;
    bool inLiteral_ = false;
    bool stopped_ = false;
};

struct Outcome {
    std::string log;
    bool complete = false;
    int status = -1;
    std::string statusText;
    std::uint64_t statusBegin = 0, statusEnd = 0, fed = 0;
    std::string error;

    bool operator==(const Outcome&) const = default;
};

Outcome outcomeOf(const imap::ResponseReader& r, const Log& log) {
    Outcome o{log.text, r.complete(), -1, {}, 0, 0, r.bytesFed(), r.errorText()};
    if (const auto& s = r.status()) {
        o.status = static_cast<int>(s->status);
        o.statusText = s->text;
        o.statusBegin = s->begin;
        o.statusEnd = s->end;
    }
    return o;
}

void checkState(const imap::ResponseReader& r, Log& log) {
    FUZZ_CHECK(r.heldBytes() <= imap::MaxLineBytes);
    FUZZ_CHECK(!(r.complete() && r.failed()));
    if (r.complete()) {
        // The status line is the last whole response.
        FUZZ_CHECK(r.status()->end == log.lastEnd && r.status()->begin < r.status()->end);
        log.sawStatus();
    }
    if (r.failed())
        log.sawStatus();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const unsigned tagNumber = in.byte() % 32;
    const std::string tag = tagNumber == 31 ? std::string() : "bb" + std::to_string(tagNumber);
    const ChunkedBytes input(in);
    const std::string_view bytes = input.bytes();

    // One reader for the whole run, as the dialogue keeps it: reset must forget the last input.
    static imap::ResponseReader reader;
    reader.reset(tag);
    Log pieces(bytes);
    input.forEachPiece([&](std::string_view piece) {
        reader.feed(piece, &pieces);
        checkState(reader, pieces);
    });
    const Outcome chunked = outcomeOf(reader, pieces);

    imap::ResponseReader whole;
    whole.reset(tag);
    Log all(bytes);
    whole.feed(bytes, &all);
    checkState(whole, all);
    FUZZ_CHECK(outcomeOf(whole, all) == chunked);

    FUZZ_CHECK(chunked.fed == bytes.size());
    if (tag.empty())
        FUZZ_CHECK(!chunked.complete);

    // Read at once, the reply is the same responses, the status line apart.
    const imap::Reply reply = imap::readReply(bytes, tag);
    FUZZ_CHECK(reply.status.has_value() == chunked.complete);
    std::vector<std::string_view> expected = all.spans;
    if (chunked.complete)
        expected.pop_back();
    FUZZ_CHECK(reply.responses.size() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        FUZZ_CHECK(reply.responses[i].data() == expected[i].data() &&
                   reply.responses[i].size() == expected[i].size());
    return 0;
}
