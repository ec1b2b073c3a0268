// What one response says: the greeting test, and the items of an untagged FETCH response (names,
// and values that may be literals: {n} CR LF, then n bytes that may hold anything). Where a
// response begins and ends is the response reader's business (response_reader.h); these routines
// take one whole response. Pure byte routines, no Qt; linear in the size of the response and never
// reading past its end, whatever the server sent.
#pragma once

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

// How one FETCH item's value was written.
enum class ItemKind {
    Atom,    // a number or an atom, NIL included; value is its text
    Quoted,  // a quoted string; value is the text between the quotes, escapes still in place
    Literal, // {n} CR LF and n bytes; value is those bytes
    List     // a parenthesised list; value runs from "(" to the matching ")" inclusive
};

struct FetchItem {
    std::string_view name; // as sent, e.g. "RFC822.SIZE", "BODY[HEADER.FIELDS (SUBJECT FROM)]<0>"
    ItemKind kind = ItemKind::Atom;
    std::string_view value;
};

struct FetchResponse {
    unsigned long sequence = 0; // the message's sequence number, 1 or more
    std::vector<FetchItem> items;
};

// Reads an untagged FETCH response ("* n FETCH (name value ...)") from one span's text; the views
// point into `response`. Nothing when it is no such response or its sequence number is 0 or does
// not fit 32 bits. An item list that breaks off or is malformed gives the items read up to there.
std::optional<FetchResponse> parseFetchResponse(std::string_view response);

// The bytes an item's value stands for: a literal's bytes, a quoted string without its quotes and
// escapes, an atom's text, and nothing for NIL. A list comes back as written.
std::string itemBytes(const FetchItem& item);

} // namespace imap
