// Watches the locked memory the password is kept in as it is given back: each block's capacity, and
// whether every byte of it was zero at that moment. One watch at a time, for the life of the
// object.
#pragma once

#include "text/secure_bytes.h"

#include <algorithm>
#include <cstddef>
#include <vector>

class ReleaseWatch {
public:
    struct Release {
        std::size_t capacity;
        bool wiped;
    };

    ReleaseWatch() {
        releases().clear();
        SecureBytes::watchReleases(record);
    }
    ~ReleaseWatch() { SecureBytes::watchReleases(nullptr); }
    ReleaseWatch(const ReleaseWatch&) = delete;
    ReleaseWatch& operator=(const ReleaseWatch&) = delete;

    // The blocks given back since the watch began, in order.
    static std::vector<Release>& releases() {
        static std::vector<Release> seen;
        return seen;
    }
    static bool allWiped() {
        return std::all_of(releases().begin(), releases().end(),
                           [](const Release& r) { return r.wiped; });
    }

private:
    static void record(const char* bytes, std::size_t capacity) {
        releases().push_back(
            {capacity, std::all_of(bytes, bytes + capacity, [](char c) { return c == '\0'; })});
    }
};
