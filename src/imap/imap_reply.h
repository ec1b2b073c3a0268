// What one response says: the greeting test, and the items of one untagged FETCH response held
// whole (names, and values that may be literals: {n} CR LF, then n bytes that may hold anything).
// Where a response begins and ends is the response reader's business (response_reader.h), what its
// items are the item parser's (fetch_items.h); these routines take one whole response. Pure byte
// routines, no Qt; linear in the size of the response and never reading past its end, whatever the
// server sent.
#pragma once

#include "imap/fetch_items.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

// The greeting test of the dialogue's first state: "ok", in any letter case, begins within the
// first nine bytes of the buffer (as in "* OK ..."). Says nothing about whether it has all arrived.
bool greetingHasOk(std::string_view buffer);

// True once the buffer holds the greeting's whole first line (its LF has arrived).
bool isGreetingComplete(std::string_view buffer);

struct FetchResponse {
    unsigned long sequence = 0; // the message's sequence number, 1 or more
    std::vector<FetchItem> items;
};

// Reads an untagged FETCH response ("* n FETCH (name value ...)") from one span's text, through the
// item parser; the views point into `response`. Nothing when it is no such response, its first
// line has not ended, or its sequence number is 0 or does not fit 32 bits. An item list that
// breaks off or is malformed gives the items read up to there. What follows the response's end is
// not read.
std::optional<FetchResponse> parseFetchResponse(std::string_view response);

} // namespace imap
