#include "io/deflate_stream.h"

#include <zlib.h>

#include <stdexcept>

namespace {

// Raw deflate: no zlib header or checksum, a window of 32 KiB, as RFC 4978 asks.
constexpr int RawWindowBits = -15;
// zlib's default memory level: the state is some 256 KiB each way.
constexpr int MemoryLevel = 8;
// Input is handed to zlib in slices its counters can hold.
constexpr std::size_t MaxSlice = std::size_t(1) << 30;

Bytef* writable(std::string& s, std::size_t at) {
    return reinterpret_cast<Bytef*>(s.data() + at);
}

} // namespace

struct DeflateWriter::State {
    z_stream z{};
    bool open = false;
};

DeflateWriter::DeflateWriter() : state_(std::make_unique<State>()) {
    reset();
}

DeflateWriter::~DeflateWriter() {
    if (state_->open)
        deflateEnd(&state_->z);
}

void DeflateWriter::reset() {
    if (state_->open) {
        deflateReset(&state_->z);
        return;
    }
    state_->z = z_stream{};
    if (deflateInit2(&state_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, RawWindowBits, MemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    state_->open = true;
}

std::string DeflateWriter::compress(std::string_view bytes) {
    z_stream& z = state_->z;
    std::string out;
    std::size_t done = 0;
    // Each slice ends in a sync flush; zlib says the flush is complete once it leaves room in the
    // output.
    do {
        const std::size_t slice = std::min(bytes.size() - done, MaxSlice);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + done));
        z.avail_in = uInt(slice);
        for (;;) {
            const std::size_t room = deflateBound(&z, z.avail_in) + 16;
            const std::size_t at = out.size();
            out.resize(at + room);
            z.next_out = writable(out, at);
            z.avail_out = uInt(room);
            const int result = deflate(&z, Z_SYNC_FLUSH);
            out.resize(at + room - z.avail_out);
            if (result != Z_OK && result != Z_BUF_ERROR)
                throw std::runtime_error("deflate failed");
            if (z.avail_out != 0 && z.avail_in == 0)
                break;
        }
        done += slice;
    } while (done < bytes.size());
    return out;
}

struct InflateReader::State {
    z_stream z{};
    bool open = false;
};

InflateReader::InflateReader() : state_(std::make_unique<State>()) {
    reset();
}

InflateReader::~InflateReader() {
    if (state_->open)
        inflateEnd(&state_->z);
}

void InflateReader::reset() {
    std::string().swap(input_);
    inputAt_ = 0;
    ended_ = false;
    outputOwed_ = false;
    error_.clear();
    if (state_->open) {
        inflateReset(&state_->z);
        return;
    }
    state_->z = z_stream{};
    if (inflateInit2(&state_->z, RawWindowBits) != Z_OK)
        throw std::bad_alloc();
    state_->open = true;
}

void InflateReader::feed(std::string_view compressed) {
    if (failed() || compressed.empty())
        return;
    // What was inflated already goes before the buffer grows.
    if (inputAt_ != 0 && inputAt_ >= input_.size() / 2) {
        input_.erase(0, inputAt_);
        inputAt_ = 0;
    }
    input_.append(compressed);
}

std::size_t InflateReader::pendingBytes() const {
    return input_.size() - inputAt_;
}

std::string InflateReader::take(std::size_t most) {
    std::string out;
    if (failed() || most == 0)
        return out;
    if (ended_) {
        if (pendingBytes() != 0)
            error_ = "data after the end of the compressed stream";
        return out;
    }
    // zlib may still owe output of input it has taken (the rest of a long match) when the last
    // take filled its piece; otherwise nothing fed means nothing to give.
    if (pendingBytes() == 0 && !outputOwed_)
        return out;
    z_stream& z = state_->z;
    out.resize(most);
    std::size_t produced = 0;
    while (produced < most) {
        const std::size_t slice = std::min(pendingBytes(), MaxSlice);
        z.next_in = reinterpret_cast<Bytef*>(input_.data() + inputAt_);
        z.avail_in = uInt(slice);
        z.next_out = writable(out, produced);
        z.avail_out = uInt(std::min(most - produced, MaxSlice));
        const uInt outBefore = z.avail_out;
        const int result = inflate(&z, Z_SYNC_FLUSH);
        const std::size_t used = slice - z.avail_in;
        const std::size_t made = outBefore - z.avail_out;
        inputAt_ += used;
        produced += made;
        outputOwed_ = z.avail_out == 0;
        if (result == Z_STREAM_END) {
            ended_ = true;
            outputOwed_ = false;
            if (pendingBytes() != 0)
                error_ = "data after the end of the compressed stream";
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) {
            error_ = z.msg ? z.msg : "the compressed stream can't be read";
            outputOwed_ = false;
            break;
        }
        if (result == Z_BUF_ERROR || (used == 0 && made == 0))
            break; // no progress: the rest needs more input
    }
    out.resize(produced);
    if (inputAt_ == input_.size()) {
        input_.clear();
        inputAt_ = 0;
    }
    return out;
}
