// Checks on the response reader's tagged status line shared by the list reply targets: what a found
// status line must look like, and that a reply arriving in two pieces never gives a status the
// whole reply does not.
#pragma once

#include "fuzz_check.h"
#include "imap/response_reader.h"
#include "text/text8.h"

#include <cstddef>
#include <optional>
#include <string_view>

inline std::optional<imap::TaggedStatus> taggedStatusIn(std::string_view buffer,
                                                        std::string_view tag) {
    imap::ResponseReader reader;
    reader.reset(tag);
    reader.feed(buffer);
    return reader.status();
}

inline void checkTaggedStatus(std::string_view buffer, std::string_view tag, std::size_t cut) {
    const std::optional<imap::TaggedStatus> whole = taggedStatusIn(buffer, tag);
    if (tag.empty())
        FUZZ_CHECK(!whole);
    if (whole) {
        FUZZ_CHECK(whole->begin < whole->end && whole->end <= buffer.size());
        FUZZ_CHECK(buffer[whole->end - 1] == '\n');
        FUZZ_CHECK(whole->begin == 0 || buffer[whole->begin - 1] == '\n');
        FUZZ_CHECK(whole->begin + tag.size() < whole->end);
        FUZZ_CHECK(text8::equalsFolded(buffer.substr(whole->begin, tag.size()), tag));
        FUZZ_CHECK(buffer[whole->begin + tag.size()] == ' ');
        FUZZ_CHECK(whole->text.size() < whole->end - whole->begin);
    }
    // The dialogue asks after every read: a status found in the first piece must be the one the
    // whole reply has.
    const std::optional<imap::TaggedStatus> part = taggedStatusIn(buffer.substr(0, cut), tag);
    if (part) {
        FUZZ_CHECK(whole);
        FUZZ_CHECK(part->begin == whole->begin && part->end == whole->end);
        FUZZ_CHECK(part->status == whole->status && part->text == whole->text);
    }
}
