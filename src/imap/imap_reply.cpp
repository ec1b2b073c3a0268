#include "imap/imap_reply.h"

#include "imap/response_reader.h"
#include "text/text8.h"

namespace imap {

bool greetingHasOk(std::string_view buffer) {
    // "ok" beginning at position 1 to 9 lies entirely within the first ten bytes.
    return text8::pos1Folded(buffer.substr(0, 10), "ok") != 0;
}

bool isGreetingComplete(std::string_view buffer) {
    return buffer.find('\n') != std::string_view::npos;
}

namespace {

// Gathers the items of the first response it is shown, then stops the reader.
class FirstFetch : public ResponseSink, FetchItemSink {
public:
    explicit FirstFetch(ResponseReader& reader) : reader_(reader) {}
    void line(const ReplyLine& line) override { items_.line(line, *this); }
    void literal(std::string_view piece) override { items_.literal(piece, *this); }
    void responseEnd(std::uint64_t, std::uint64_t) override { reader_.stop(); }
    void fetchBegins(std::uint64_t sequence) override {
        if (sequence >= 1 && sequence <= 4294967295ULL)
            result.emplace().sequence = static_cast<unsigned long>(sequence);
    }
    void item(const FetchItem& item) override {
        if (result)
            result->items.push_back(item);
    }

    std::optional<FetchResponse> result;

private:
    ResponseReader& reader_;
    FetchItemParser items_{FetchItemParser::Pieces::OneBuffer};
};

} // namespace

std::optional<FetchResponse> parseFetchResponse(std::string_view response) {
    ResponseReader reader;
    reader.reset({});
    FirstFetch first(reader);
    reader.feed(response, &first);
    return std::move(first.result);
}

} // namespace imap
