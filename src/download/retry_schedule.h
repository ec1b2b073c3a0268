// When the program tries a lost line again by itself: a short wait first, doubling with each try
// that brings no block, up to a minute, spread a little at random so that many clients cut by
// the same fault don't all come back at the same moment. Pure: the caller gives the randomness.
#pragma once

#include <chrono>
#include <string>

class RetrySchedule {
public:
    // Tries in a row without a single new block before the program gives up and says so.
    static constexpr int MostTries = 10;
    static constexpr std::chrono::milliseconds DefaultFirst{2000};
    static constexpr std::chrono::milliseconds DefaultMost{60000};
    // How far a wait may be from its nominal length, in percent either way.
    static constexpr int SpreadPercent = 20;

    explicit RetrySchedule(std::chrono::milliseconds first = DefaultFirst,
                           std::chrono::milliseconds most = DefaultMost);

    // The wait before try n (from 1): first · 2^(n-1), at most `most`, moved by `spread` (from
    // -1 to 1) by up to SpreadPercent of it, and never beyond `most`.
    std::chrono::milliseconds waitBefore(int tryNumber, double spread) const;

    // The countdown while waiting: "line lost, again in 8 s (try 2 of 10)", with what happened
    // to the line first.
    static std::string waitingText(std::chrono::milliseconds left, int tryNumber,
                                   const std::string& what = "line lost");

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds most_;
};
