// Hands each byte read from the line to the exchange whose command it answers. A reply runs up to
// the tagged status line of its command: everything before that line, untagged data and literals
// included, is the reply of the oldest command still in flight, and the status line ends it.
// Bytes that come while no command is in flight (the greeting, words the server adds on its own)
// go to the exchange that last had the line. A command of one exchange never goes while another's
// are in flight, so no reply can be handed to the wrong one.
#pragma once

#include "imap/response_reader.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class Exchange;

class ReplyRouter : private imap::ResponseSink {
public:
    // A new line: whatever is read from here on belongs to `holder` (none: it is dropped) until a
    // command goes out.
    void reset(Exchange* holder);
    // The command tagged `tag` has gone out for `by`.
    void sent(std::string tag, Exchange& by);
    // The exchange the next bytes go to.
    Exchange* holder() const;
    // Commands whose tagged status line has not come yet.
    std::size_t inFlight() const { return inFlight_.size(); }
    // Whether an exchange other than `by` has commands in flight.
    bool othersInFlight(const Exchange& by) const;

    // Hands `bytes` out, in order, each piece with the exchange it belongs to, and one piece to
    // each exchange. Bytes the reader
    // can't read on (a line beyond its bound) go, with all that follows, to the exchange then
    // holding the line: it closes the line with its own words. A delivery that resets the router
    // (the line closed) drops the rest of the read.
    void route(std::string_view bytes,
               const std::function<void(Exchange&, std::string_view)>& deliver);

private:
    struct Command {
        std::string tag;
        Exchange* by = nullptr;
    };
    // Where the tagged status line of an in-flight command ends in the read being routed.
    struct Cut {
        std::size_t end = 0; // bytes of the read up to and including the line's LF
        std::string tag;
    };

    void line(const imap::ReplyLine& line) override;
    void responseEnd(std::uint64_t begin, std::uint64_t end) override;
    void answered(const std::string& tag);

    imap::ResponseReader reader_;
    std::deque<Command> inFlight_;
    Exchange* last_ = nullptr;
    std::uint64_t readBegin_ = 0; // reader position of the read being routed
    std::string endingTag_;       // the tag of the status line just read, until its end is known
    std::vector<Cut> cuts_;
    std::uint64_t generation_ = 0;
};
