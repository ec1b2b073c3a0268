// The inflating reader of a compressed line fed a stream in pieces of random sizes, as socket reads
// deliver it, and taken out in pieces of a random bound: what comes out must not depend on the
// cut, no piece may pass the bound, and a stream found unreadable must be found so however it was
// cut. Input: a mode byte (even: the rest is plain text that the writer deflates first, in the
// pieces below, and must come back whole; odd: the rest is the compressed stream itself, mostly
// not a valid one), two bytes for the bound on each piece taken out, the number of piece sizes
// (1 to 8) and one byte per size, then the bytes.
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "io/deflate_stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Output beyond this is not looked at: a few kilobytes of input may stand for megabytes, and
// taken a byte at a time they would take the run's whole time.
constexpr std::size_t MostOutput = std::size_t(1) << 16;

struct Outcome {
    std::string out;
    bool failed = false;
    bool capped = false; // stopped at MostOutput
};

// Feeds `stream` in the given piece sizes (cycled; 0 is an empty read), taking out everything
// that can be taken after each feed.
Outcome inflateInPieces(InflateReader& reader, std::string_view stream,
                        const std::vector<std::size_t>& sizes, std::size_t most) {
    Outcome o;
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size() || i == 0; ++i) {
        const std::string_view piece = stream.substr(at, sizes[i % sizes.size()]);
        reader.feed(piece);
        at += piece.size();
        // Each take gives at least one byte or ends the round.
        while (o.out.size() < MostOutput) {
            const std::string part = reader.take(most);
            FUZZ_CHECK(part.size() <= most);
            if (part.empty())
                break;
            o.out += part;
        }
        if (o.out.size() >= MostOutput) {
            o.capped = true;
            o.out.resize(MostOutput);
            return o;
        }
        if (reader.failed())
            break;
    }
    o.failed = reader.failed();
    if (o.failed)
        FUZZ_CHECK(!reader.errorText().empty());
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const bool raw = (in.byte() & 1) != 0;
    const std::size_t most = 1 + in.word();
    const std::size_t count = 1 + in.byte() % 8;
    std::vector<std::size_t> sizes;
    bool progress = false;
    for (std::size_t i = 0; i < count; ++i) {
        sizes.push_back(in.byte());
        progress = progress || sizes.back() != 0;
    }
    if (!progress)
        sizes.push_back(1);
    const std::string_view bytes = in.rest();

    std::string stream;
    if (raw) {
        stream.assign(bytes);
    } else {
        // Written in pieces, as commands go: each flushed, all one stream.
        DeflateWriter writer;
        std::size_t at = 0;
        for (std::size_t i = 0; at < bytes.size(); ++i) {
            const std::string_view piece = bytes.substr(at, 1 + sizes[i % sizes.size()] * 4);
            stream += writer.compress(piece);
            at += piece.size();
        }
    }

    // One reader for the whole run, as a connection keeps it: reset must forget the last stream.
    static InflateReader reader;
    reader.reset();
    const Outcome pieces = inflateInPieces(reader, stream, sizes, most);
    InflateReader fresh;
    const Outcome whole = inflateInPieces(fresh, stream, {stream.size()}, MostOutput);

    if (pieces.capped || whole.capped) {
        // A fault the capped run never reached can't be compared: the bytes before it can.
        const std::size_t common = std::min(pieces.out.size(), whole.out.size());
        FUZZ_CHECK(pieces.out.compare(0, common, whole.out, 0, common) == 0);
        if (!raw)
            FUZZ_CHECK(bytes.substr(0, common) == std::string_view(whole.out).substr(0, common));
        return 0;
    }
    FUZZ_CHECK(pieces.failed == whole.failed);
    if (!whole.failed) {
        FUZZ_CHECK(pieces.out == whole.out);
    } else {
        // Where the fault is found may depend on what was fed by then; what came before it may
        // not.
        const std::string& shorter = pieces.out.size() < whole.out.size() ? pieces.out : whole.out;
        const std::string& longer = pieces.out.size() < whole.out.size() ? whole.out : pieces.out;
        FUZZ_CHECK(longer.compare(0, shorter.size(), shorter) == 0);
    }
    if (!raw) {
        FUZZ_CHECK(!whole.failed);
        FUZZ_CHECK(whole.out == bytes);
    }
    return 0;
}
