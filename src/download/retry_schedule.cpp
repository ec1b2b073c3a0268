/*
 * Works out the wait before a try and words the countdown; it keeps just the two limits, so the
 * caller counts the tries.
 */
#include "download/retry_schedule.h"

#include <algorithm>
#include <cmath>

// most_ is raised to at least first_, which must stay declared before it to be set first.
RetrySchedule::RetrySchedule(std::chrono::milliseconds first, std::chrono::milliseconds most)
    : first_(std::max(first, std::chrono::milliseconds(0))), most_(std::max(most, first_)) {}

std::chrono::milliseconds RetrySchedule::waitBefore(int tryNumber, double spread) const {
    double nominal = double(first_.count());
    for (int i = 1; i < tryNumber && nominal < double(most_.count()); ++i)
        nominal *= 2;
    // With the defaults, try 5 gives 32 s and try 6 gives 64 s, cut to 60.
    nominal = std::min(nominal, double(most_.count()));
    // A NaN would pass through the clamp into llround, so it counts as no spread.
    spread = std::clamp(std::isfinite(spread) ? spread : 0.0, -1.0, 1.0);
    const double moved = nominal * (1.0 + spread * SpreadPercent / 100.0);
    return std::chrono::milliseconds(std::llround(std::clamp(moved, 0.0, double(most_.count()))));
}

std::string RetrySchedule::waitingText(std::chrono::milliseconds left, int tryNumber,
                                       const std::string& what) {
    // Whole seconds, rounded up: "in 0 s" would read as a try that is not coming.
    const long long seconds = std::max<long long>(1, (left.count() + 999) / 1000);
    return what + ", again in " + std::to_string(seconds) + " s (try " + std::to_string(tryNumber) +
           " of " + std::to_string(MostTries) + ")";
}
