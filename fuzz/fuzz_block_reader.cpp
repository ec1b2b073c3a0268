// The block reply reader fed arbitrary server output in pieces of random sizes, as socket reads
// deliver it. Input: K, D, the message number and the tag (one byte each, chosen from tables so
// that seeds stay meaningful); one byte asking for a run of filler bytes ((n - 0xBF) * 2048 'x',
// to pass the line limit with small inputs) and two for where it goes; one byte for the number of
// chunk sizes and one byte per size (cycled; 0 is an empty read; scaled up for long replies so that
// the number of reads stays near a few thousand); then the reply. The filler byte asks for nothing
// below 0xC0, so most runs stay small and fast.
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "imap/block_reply_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::array<std::int64_t, 10> Counts{1, 2, 3, 7, 16, 100, 200, 1000, 4096, 20000};
constexpr std::array<std::int64_t, 8> Offsets{0, 1, 5, 100, 200, 1000, 40000, 999'999'999'999};

struct Outcome {
    BlockReplyReader::State state;
    std::string body;
    bool endsHere;
    BlockReplyReader::BodyForm form;
    std::uint64_t announcedSize, announcedOrigin, expected, fed;
    BlockReplyReader::Status status;
    std::string statusText, errorText;

    bool operator==(const Outcome&) const = default;
};

Outcome outcomeOf(const BlockReplyReader& r) {
    return {r.state(),         std::string(r.body()), r.messageEndsHere(), r.bodyForm(),
            r.announcedSize(), r.announcedOrigin(),   r.bodyExpected(),    r.bytesFed(),
            r.status(),        r.statusText(),        r.errorText()};
}

void checkBounds(const BlockReplyReader& r, std::int64_t count) {
    const auto k = static_cast<std::size_t>(count);
    FUZZ_CHECK(r.body().size() <= k);
    FUZZ_CHECK(r.heldBytes() <= k + BlockReplyReader::MaxLineBytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::int64_t count = Counts[in.byte() % Counts.size()];
    const std::int64_t offset = Offsets[in.byte() % Offsets.size()];
    const std::int64_t number = 1 + in.byte() % 8;
    const std::string tag = "bb" + std::to_string(in.byte() % 32);
    const std::uint8_t fillerByte = in.byte();
    const std::size_t filler = fillerByte < 0xC0 ? 0 : std::size_t{fillerByte - 0xBFU} * 2048;
    const std::size_t fillerAt = in.word();
    std::vector<std::size_t> chunks;
    const std::size_t chunkCount = 1 + in.byte() % 8;
    bool progress = false;
    for (std::size_t i = 0; i < chunkCount; ++i) {
        chunks.push_back(in.byte());
        progress = progress || chunks.back() != 0;
    }
    if (!progress)
        chunks.push_back(1);

    std::string reply(in.rest());
    if (filler != 0)
        reply.insert(fillerAt % (reply.size() + 1), filler, 'x');
    const std::string_view bytes = reply;
    const std::size_t scale = 1 + bytes.size() / 4096;

    // One reader for the whole run, as the download keeps it: reset must forget the last input.
    static BlockReplyReader reader;
    reader.reset(tag, number, offset, count);
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < bytes.size(); ++i) {
        const std::string_view piece = bytes.substr(pos, chunks[i % chunks.size()] * scale);
        reader.feed(piece);
        pos += piece.size();
        checkBounds(reader, count);
    }
    const Outcome chunked = outcomeOf(reader);

    BlockReplyReader whole;
    whole.reset(tag, number, offset, count);
    whole.feed(bytes);
    checkBounds(whole, count);
    FUZZ_CHECK(outcomeOf(whole) == chunked);

    FUZZ_CHECK(chunked.fed == bytes.size());
    FUZZ_CHECK(chunked.expected <= static_cast<std::uint64_t>(count));
    switch (chunked.state) {
    case BlockReplyReader::State::Waiting:
        FUZZ_CHECK(chunked.status == BlockReplyReader::Status::None && chunked.errorText.empty());
        break;
    case BlockReplyReader::State::Done:
        FUZZ_CHECK(chunked.status == BlockReplyReader::Status::Ok);
        FUZZ_CHECK(chunked.form != BlockReplyReader::BodyForm::None);
        FUZZ_CHECK(chunked.body.size() == chunked.expected);
        FUZZ_CHECK(chunked.endsHere == (chunked.body.size() < static_cast<std::size_t>(count)));
        break;
    case BlockReplyReader::State::Refused:
        FUZZ_CHECK(chunked.status == BlockReplyReader::Status::No ||
                   chunked.status == BlockReplyReader::Status::Bad);
        break;
    case BlockReplyReader::State::ProtocolError:
        FUZZ_CHECK(!chunked.errorText.empty());
        break;
    }
    if (!chunked.body.empty())
        FUZZ_CHECK(chunked.form != BlockReplyReader::BodyForm::None);
    return 0;
}
