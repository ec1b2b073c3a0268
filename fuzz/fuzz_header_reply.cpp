// The header reply parser on arbitrary server output. Input: one byte for the tag's length (0 to
// 7), the tag, one byte for the message count (-2 to 61), two for where the reply is cut in two,
// then the reply.
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "imap/list_replies.h"
#include "reply_checks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::string_view tag = in.bytes(in.byte() % 8);
    const long long messageCount = static_cast<long long>(in.byte() % 64) - 2;
    const std::size_t cut = in.word();
    const std::string_view reply = in.rest();

    checkTaggedStatus(reply, tag, cut);

    // The list has as many rows as the mailbox has messages, as after an honest size reply.
    const imap::HeaderReply parsed = imap::parseHeaderReply(reply, tag, messageCount, messageCount);
    const std::size_t count = messageCount > 0 ? static_cast<std::size_t>(messageCount) : 0;
    const bool complete = taggedStatusIn(reply, tag).has_value();
    if (parsed.refusal != imap::ListRefusal::None) {
        // Refused only for what the whole reply said, and then no row at all.
        FUZZ_CHECK(complete && parsed.refusal == imap::ListRefusal::BeyondCount);
        FUZZ_CHECK(parsed.rows.empty() && parsed.missing == count);
        return 0;
    }
    FUZZ_CHECK(parsed.rows.size() == count);
    FUZZ_CHECK(parsed.missing <= count);
    std::size_t blank = 0;
    for (const imap::HeaderCells& row : parsed.rows) {
        const bool allBlank =
            row.subject == u" " && row.from == u" " && row.to == u" " && row.date == u" ";
        if (allBlank)
            ++blank;
        if (!complete)
            FUZZ_CHECK(allBlank);
    }
    // A message without a header block shows only blanks.
    FUZZ_CHECK(parsed.missing <= blank);
    return 0;
}
