#include "session/reply_router.h"

#include "text/text8.h"

#include <algorithm>

void ReplyRouter::reset(Exchange* holder) {
    reader_.reset({});
    inFlight_.clear();
    last_ = holder;
    endingTag_.clear();
    cuts_.clear();
    ++generation_;
}

void ReplyRouter::sent(std::string tag, Exchange& by) {
    inFlight_.push_back({std::move(tag), &by});
    last_ = &by;
}

Exchange* ReplyRouter::holder() const {
    return inFlight_.empty() ? last_ : inFlight_.front().by;
}

bool ReplyRouter::othersInFlight(const Exchange& by) const {
    return std::any_of(inFlight_.begin(), inFlight_.end(),
                       [&by](const Command& c) { return c.by != &by; });
}

void ReplyRouter::line(const imap::ReplyLine& line) {
    if (line.kind != imap::LineKind::Tagged)
        return;
    const std::string_view tag = text8::firstToken(line.text);
    const std::string_view word = text8::firstToken(text8::afterFirstToken(line.text));
    // Only a status word ends a command, as it does for the exchange's own reader.
    if (!text8::equalsFolded(word, "ok") && !text8::equalsFolded(word, "no") &&
        !text8::equalsFolded(word, "bad"))
        return;
    for (const Command& c : inFlight_)
        if (text8::equalsFolded(tag, c.tag)) {
            endingTag_ = c.tag;
            return;
        }
}

void ReplyRouter::responseEnd(std::uint64_t, std::uint64_t end) {
    if (endingTag_.empty())
        return;
    cuts_.push_back({std::size_t(end - readBegin_), std::move(endingTag_)});
    endingTag_.clear();
}

void ReplyRouter::answered(const std::string& tag) {
    const auto it = std::find_if(inFlight_.begin(), inFlight_.end(),
                                 [&tag](const Command& c) { return c.tag == tag; });
    if (it != inFlight_.end())
        inFlight_.erase(it);
}

void ReplyRouter::route(std::string_view bytes,
                        const std::function<void(Exchange&, std::string_view)>& deliver) {
    cuts_.clear();
    if (!reader_.failed()) {
        readBegin_ = reader_.bytesFed();
        reader_.feed(bytes, this);
    }
    // Who gets which part is settled before any of it is handed on, and an exchange gets its
    // part of the read in one piece: one that shows a box lets later reads in meanwhile, which
    // must find this read's commands answered and must come after all of its bytes.
    struct Run {
        Exchange* to = nullptr;
        std::size_t end = 0;
    };
    std::vector<Run> runs;
    const auto add = [&runs](Exchange* to, std::size_t end) {
        if (!runs.empty() && runs.back().to == to)
            runs.back().end = end;
        else
            runs.push_back({to, end});
    };
    for (const Cut& cut : cuts_) {
        add(holder(), cut.end);
        answered(cut.tag);
    }
    add(holder(), bytes.size());
    const std::uint64_t generation = generation_;
    std::size_t begin = 0;
    for (const Run& run : runs) {
        if (run.to && run.end > begin)
            deliver(*run.to, bytes.substr(begin, run.end - begin));
        if (generation != generation_)
            return;
        begin = run.end;
    }
}
