// How many block requests the download keeps in flight. One request at a time leaves a distant
// line idle for a round trip per block; too many only hold memory. The window starts with a
// quarter of a megabyte asked for, which keeps an ordinary distant line busy from the first
// round trip (a window that starts at two blocks and doubles loses a third of a second on a
// 100 ms line, more than a single whole-message fetch loses to its framing); after a lost line
// it starts at two blocks. It then doubles while the throughput it brings grows, up to a cap in
// blocks and in bytes; once a larger window brings no more, it goes back to the last one that
// did, and now and then tries again, as lines change. Pure: the caller gives the times.
#pragma once

#include <cstdint>

class RequestWindow {
public:
    // The first window: StartBytes in flight, and never fewer than StartBlocks requests.
    static constexpr std::int64_t StartBytes = std::int64_t(256) << 10;
    static constexpr int StartBlocks = 2;
    static constexpr int MostBlocks = 32;
    static constexpr std::int64_t MostBytes = std::int64_t(16) << 20;
    // A larger window is kept only when it brings at least this much more (in percent).
    static constexpr int GainPercent = 10;
    // Rounds at a settled window between two tries of a larger one.
    static constexpr int RoundsBetweenTries = 16;

    // Keeps the window at this many requests whatever the line does (0: it adapts again). For
    // measurements and tests that need a known number in flight.
    void fix(int blocks) { fixed_ = blocks; }
    // How a download starts: with StartBytes asked for, or, taking up a download whose line went
    // during it, with StartBlocks. Some servers answer requests that come together with all their
    // blocks first and all their status lines after, and a block is taken only with its status
    // line: on a line that keeps going within the first window, a small start still brings whole
    // blocks each time.
    enum class Start { Full, Small };
    // Starts over for blocks of this many bytes.
    void reset(std::int64_t blockBytes, Start start = Start::Full);
    // A block of this many bytes was taken at this time (nanoseconds on a steady clock).
    void blockTaken(std::int64_t bytes, std::int64_t nowNs);

    // Requests to keep in flight now.
    int size() const { return size_; }
    // The most this block size allows: MostBlocks or MostBytes in flight, whichever is fewer.
    int cap() const { return cap_; }
    // The largest size reached since the reset.
    int largest() const { return largest_; }

private:
    void endRound(double rate);

    int fixed_ = 0;
    int size_ = StartBlocks;
    int before_ = StartBlocks; // the size before the last doubling, to go back to
    int cap_ = MostBlocks;
    int largest_ = StartBlocks;
    bool growing_ = true;
    int settledRounds_ = 0;
    double lastRate_ = 0; // bytes per second of the last round that was worth its window
    // The round being measured: it begins at the block that ended the last one.
    bool started_ = false;
    std::int64_t roundStartNs_ = 0;
    std::int64_t roundBytes_ = 0;
    int roundBlocks_ = 0;
};
