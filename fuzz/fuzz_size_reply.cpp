// The size reply parser on arbitrary server output. Input: one byte for the tag's length (0 to 7),
// the tag, two bytes for the message count (-2 to 1997), two for where the reply is cut in two,
// then the reply. Counts above 8 divisible by 3 get a third of the count as the bound on rows.
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "imap/list_replies.h"
#include "reply_checks.h"
#include "text/text8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::string_view tag = in.bytes(in.byte() % 8);
    const long long messageCount = static_cast<long long>(in.word() % 2000) - 2;
    const std::size_t cut = in.word();
    const std::string_view reply = in.rest();

    checkTaggedStatus(reply, tag, cut);

    // A bound on rows below the count now and then, so that both refusals are reached.
    const long long rowBound =
        messageCount > 8 && messageCount % 3 == 0 ? messageCount / 3 : imap::MaxListRows;
    const imap::SizeReply parsed = imap::parseSizeReply(reply, tag, messageCount, rowBound);
    const std::size_t count = messageCount > 0 ? static_cast<std::size_t>(messageCount) : 0;
    if (parsed.refusal != imap::ListRefusal::None) {
        FUZZ_CHECK(taggedStatusIn(reply, tag).has_value());
        // The bound is named only when the mailbox is beyond it.
        if (parsed.refusal == imap::ListRefusal::BeyondBound)
            FUZZ_CHECK(rowBound < messageCount);
        FUZZ_CHECK(parsed.rows.empty() && parsed.missing == count);
        return 0;
    }
    FUZZ_CHECK(parsed.rows.size() <= std::min<std::size_t>(count, std::size_t(rowBound)));
    FUZZ_CHECK(parsed.missing <= count);
    if (!taggedStatusIn(reply, tag))
        FUZZ_CHECK(parsed.rows.empty());
    std::size_t empty = 0;
    for (std::size_t i = 0; i < parsed.rows.size(); ++i) {
        const imap::SizeRow& row = parsed.rows[i];
        FUZZ_CHECK(row.number == static_cast<std::int64_t>(i + 1));
        FUZZ_CHECK(row.size == imap::NoSize ||
                   (row.size >= 0 && std::uint64_t(row.size) <= imap::MaxLiteralBytes));
        if (row.size == imap::NoSize)
            ++empty;
    }
    // The last row is the highest number that has a size.
    if (!parsed.rows.empty())
        FUZZ_CHECK(parsed.rows.back().size != imap::NoSize);
    FUZZ_CHECK(parsed.missing == empty + (count - parsed.rows.size()));
    return 0;
}
