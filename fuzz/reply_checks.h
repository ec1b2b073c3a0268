// Checks on findTaggedStatus shared by the list reply targets: what a found status line must look
// like, and that a reply arriving in two pieces never gives a status the whole reply does not.
#pragma once

#include "fuzz_check.h"
#include "imap/imap_reply.h"
#include "text/text8.h"

#include <cstddef>
#include <string_view>

inline void checkTaggedStatus(std::string_view buffer, std::string_view tag, std::size_t cut) {
    const imap::TaggedStatus whole = imap::findTaggedStatus(buffer, tag);
    if (tag.empty())
        FUZZ_CHECK(!whole.found);
    if (whole.found) {
        FUZZ_CHECK(whole.lineStart < whole.lineEnd && whole.lineEnd <= buffer.size());
        FUZZ_CHECK(buffer[whole.lineEnd - 1] == '\n');
        FUZZ_CHECK(whole.lineStart == 0 || buffer[whole.lineStart - 1] == '\n');
        FUZZ_CHECK(whole.lineStart + tag.size() < whole.lineEnd);
        FUZZ_CHECK(text8::equalsFolded(buffer.substr(whole.lineStart, tag.size()), tag));
        FUZZ_CHECK(buffer[whole.lineStart + tag.size()] == ' ');
        FUZZ_CHECK(whole.text.size() < whole.lineEnd - whole.lineStart);
    }
    // The dialogue asks after every read: a status found in the first piece must be the one the
    // whole reply has.
    const imap::TaggedStatus part = imap::findTaggedStatus(buffer.substr(0, cut), tag);
    if (part.found) {
        FUZZ_CHECK(whole.found);
        FUZZ_CHECK(part.lineStart == whole.lineStart && part.lineEnd == whole.lineEnd);
        FUZZ_CHECK(part.status == whole.status && part.text == whole.text);
    }
}
