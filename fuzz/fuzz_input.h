// Splits a fuzz input into the few parameters a target needs (a tag, a count, chunk sizes) and the
// bytes under test. Parameters come first, so the seeds and the fuzzer's mutations of them keep
// their meaning; a short input gives zeros and empty text rather than failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t byte() {
        if (rest_.empty())
            return 0;
        const auto b = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    std::uint16_t word() {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }
    std::string_view bytes(std::size_t n) {
        const std::string_view taken = rest_.substr(0, n);
        rest_.remove_prefix(taken.size());
        return taken;
    }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

// The bytes under test and the reads that deliver them, taken from the input in this order: one
// byte asking for a run of filler bytes ((n - 0xBF) * 2048 'x' bytes for n of 0xC0 or more, which
// reaches the readers' line bounds without long inputs), two bytes for where the filler goes, the
// number of chunk sizes (1 to 8) and one byte per size, then the bytes themselves. Sizes are
// cycled; 0 is an empty read; they are scaled up for long inputs so the number of reads stays near
// a few thousand.
class ChunkedBytes {
public:
    explicit ChunkedBytes(FuzzInput& in) {
        const std::uint8_t fillerByte = in.byte();
        const std::size_t filler = fillerByte < 0xC0 ? 0 : std::size_t{fillerByte - 0xBFU} * 2048;
        const std::size_t fillerAt = in.word();
        const std::size_t chunkCount = 1 + in.byte() % 8;
        bool progress = false;
        for (std::size_t i = 0; i < chunkCount; ++i) {
            chunks_.push_back(in.byte());
            progress = progress || chunks_.back() != 0;
        }
        if (!progress)
            chunks_.push_back(1);
        bytes_.assign(in.rest());
        if (filler != 0)
            bytes_.insert(fillerAt % (bytes_.size() + 1), filler, 'x');
        scale_ = 1 + bytes_.size() / 4096;
    }

    std::string_view bytes() const { return bytes_; }

    // Hands every byte to `feed`, in order, in the pieces the input asked for.
    template <typename Feed> void forEachPiece(Feed feed) const {
        const std::string_view all = bytes_;
        std::size_t pos = 0;
        for (std::size_t i = 0; pos < all.size(); ++i) {
            const std::string_view piece = all.substr(pos, chunks_[i % chunks_.size()] * scale_);
            feed(piece);
            pos += piece.size();
        }
    }

private:
    std::string bytes_;
    std::vector<std::size_t> chunks_;
    std::size_t scale_ = 1;
};
