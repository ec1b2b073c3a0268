// The block reply reader fed arbitrary server output in pieces of random sizes, as socket reads
// deliver it. Input: K, D, the message number and the tag (one byte each, chosen from tables so
// that seeds stay meaningful), then the reply and its reads as ChunkedBytes takes them.
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "imap/block_reply_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The byte is taken modulo the table size, so a K byte of 13 picks index 3, a count of 7.
// Reordering or resizing a table changes what existing seeds mean.
constexpr std::array<std::int64_t, 10> Counts{1, 2, 3, 7, 16, 100, 200, 1000, 4096, 20000};
constexpr std::array<std::int64_t, 8> Offsets{0, 1, 5, 100, 200, 1000, 40000, 999'999'999'999};

// Everything a caller can read from the reader, held as owned copies so two runs compare with one
// defaulted ==. The initializer in outcomeOf is positional: a new field must go in the same place
// in both.
struct Outcome {
    imap::BlockReplyReader::State state;
    std::string body;
    bool endsHere;
    imap::BlockReplyReader::BodyForm form;
    std::uint64_t announcedSize, announcedOrigin, expected, fed;
    imap::BlockReplyReader::Status status;
    std::string statusText, errorText;

    bool operator==(const Outcome&) const = default;
};

Outcome outcomeOf(const imap::BlockReplyReader& r) {
    return {r.state(),         std::string(r.body()), r.messageEndsHere(), r.bodyForm(),
            r.announcedSize(), r.announcedOrigin(),   r.bodyExpected(),    r.bytesFed(),
            r.status(),        r.statusText(),        r.errorText()};
}

// Called after each feed, so a bound passed only midway through a reply is caught too. Held bytes
// may exceed the block size by at most one line's limit.
void checkBounds(const imap::BlockReplyReader& r, std::int64_t count) {
    const auto k = static_cast<std::size_t>(count);
    FUZZ_CHECK(r.body().size() <= k);
    FUZZ_CHECK(r.heldBytes() <= k + imap::BlockReplyReader::MaxLineBytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::int64_t count = Counts[in.byte() % Counts.size()];
    const std::int64_t offset = Offsets[in.byte() % Offsets.size()];
    // The modulo binds first, giving 1 to 8; message number 0 never occurs.
    const std::int64_t number = 1 + in.byte() % 8;
    const std::string tag = "bb" + std::to_string(in.byte() % 32);
    const ChunkedBytes input(in);
    // A view into input's own string, so input has to outlive it.
    const std::string_view bytes = input.bytes();

    // One reader for the whole run: reset must forget the last input.
    static imap::BlockReplyReader reader;
    reader.reset(tag, number, offset, count);
    input.forEachPiece([&](std::string_view piece) {
        reader.feed(piece);
        checkBounds(reader, count);
    });
    const Outcome chunked = outcomeOf(reader);

    imap::BlockReplyReader whole;
    whole.reset(tag, number, offset, count);
    // One feed even when there are no bytes, while forEachPiece then makes no call at all: both
    // must leave the same outcome.
    whole.feed(bytes);
    checkBounds(whole, count);
    FUZZ_CHECK(outcomeOf(whole) == chunked);

    // Bytes arriving after the reply has ended or failed still count as fed.
    FUZZ_CHECK(chunked.fed == bytes.size());
    FUZZ_CHECK(chunked.expected <= static_cast<std::uint64_t>(count));
    switch (chunked.state) {
    case imap::BlockReplyReader::State::Waiting:
        FUZZ_CHECK(chunked.status == imap::BlockReplyReader::Status::None &&
                   chunked.errorText.empty());
        break;
    case imap::BlockReplyReader::State::Done:
        FUZZ_CHECK(chunked.status == imap::BlockReplyReader::Status::Ok);
        FUZZ_CHECK(chunked.form != imap::BlockReplyReader::BodyForm::None);
        FUZZ_CHECK(chunked.body.size() == chunked.expected);
        // A short block marks the message's end: with a count of 100, 60 bytes set the flag and a
        // full 100 leave it clear.
        FUZZ_CHECK(chunked.endsHere == (chunked.body.size() < static_cast<std::size_t>(count)));
        break;
    case imap::BlockReplyReader::State::Refused:
        FUZZ_CHECK(chunked.status == imap::BlockReplyReader::Status::No ||
                   chunked.status == imap::BlockReplyReader::Status::Bad);
        break;
    case imap::BlockReplyReader::State::ProtocolError:
        FUZZ_CHECK(!chunked.errorText.empty());
        break;
    }
    // Holds in every state, including a reply cut off inside its body.
    if (!chunked.body.empty())
        FUZZ_CHECK(chunked.form != imap::BlockReplyReader::BodyForm::None);
    return 0;
}
