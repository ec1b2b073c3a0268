// Raw deflate streams for a line that carries compressed bytes both ways (IMAP's COMPRESS=DEFLATE):
// zlib with window bits -15, no header and no checksum. The writer flushes after each piece it is
// given, so that each command reaches the server whole; the reader inflates what arrives, cut
// anywhere, and hands it on in bounded pieces, so that a few bytes that stand for a great many
// are never all held at once. Pure: no Qt, no I/O.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// One direction's compressor: each call gives bytes that the far end can inflate at once.
class DeflateWriter {
public:
    DeflateWriter();
    ~DeflateWriter();
    DeflateWriter(const DeflateWriter&) = delete;
    DeflateWriter& operator=(const DeflateWriter&) = delete;

    // A new stream: nothing of the last one is remembered.
    void reset();
    // The compressed form of `bytes`, flushed to a byte boundary (Z_SYNC_FLUSH).
    std::string compress(std::string_view bytes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One direction's decompressor. Bytes are fed as they arrive and taken out inflated, in pieces of
// at most the size asked for, in the order they came.
class InflateReader {
public:
    InflateReader();
    ~InflateReader();
    InflateReader(const InflateReader&) = delete;
    InflateReader& operator=(const InflateReader&) = delete;

    // A new stream: what was fed and not taken is dropped, and a failure forgotten.
    void reset();
    // Adds compressed bytes to those waiting to be inflated.
    void feed(std::string_view compressed);
    // Inflates at most `most` bytes (more than zero) of what was fed. Empty once everything fed so
    // far is inflated and taken, or once the stream is found unreadable (failed()): the bytes
    // inflated before the fault still come out, in the take that found it.
    std::string take(std::size_t most);
    // Compressed bytes fed and not inflated yet.
    std::size_t pendingBytes() const;

    // The stream can't be inflated: corrupt, or bytes after its last block. Nothing more comes out.
    bool failed() const { return !error_.empty(); }
    // Why, in zlib's words where it gave them.
    const std::string& errorText() const { return error_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string input_; // fed, from inputAt_ on not yet inflated
    std::size_t inputAt_ = 0;
    bool ended_ = false;      // the stream's last block has been inflated
    bool outputOwed_ = false; // the last inflate filled its piece: zlib may hold more
    std::string error_;
};
