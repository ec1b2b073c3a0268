// The tags the program gives its commands, in the order it gives them, so that a test says "the
// next command" instead of writing "bb7" by hand and counting again when a step is added.
#pragma once

#include "imap/commands.h"
#include "session/connection.h"

#include <QString>
#include <cstdint>
#include <string>

class TagSequence {
public:
    // From the tag of command number `first` on: TagSequence t; t.next() is "bb1", then "bb2".
    explicit TagSequence(std::int64_t first = 1) : next_(first) {}
    // From the tag the connection gives its next command on (a new window's first is "bb2").
    // Read once: the sequence then runs on by itself, so it notices a counter that goes back.
    explicit TagSequence(const Connection& connection)
        : next_(std::int64_t(connection.tagNumber()) + 1) {}

    // The next tag, and the sequence moves past it.
    std::string next() { return imap::commandTag(next_++); }
    QString nextText() { return QString::fromStdString(next()); }
    // The tag next() gave last.
    std::string last() const { return imap::commandTag(next_ - 1); }

private:
    std::int64_t next_;
};
