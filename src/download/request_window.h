// How many block requests the download keeps in flight. One request at a time leaves a distant
// line idle for a round trip per block; too many only hold memory. The window starts small and
// doubles while the throughput it brings grows, up to a cap in blocks and in bytes; once a larger
// window brings no more, it goes back to the last one that did, and now and then tries again, as
// lines change. Pure: the caller gives the times.
#pragma once

#include <cstdint>

class RequestWindow {
public:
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
    // Starts over for blocks of this many bytes.
    void reset(std::int64_t blockBytes);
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
