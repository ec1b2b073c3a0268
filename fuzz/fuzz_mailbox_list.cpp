// The LIST reply parser and the modified UTF-7 decoder on arbitrary server output. Input: one byte
// for the tag's length (0 to 7), the tag, two bytes for where the reply is cut in two, one byte for
// the bound on names (a multiple of 4 gives a bound of 0 to 7, anything else the program's own),
// then the reply. The same bytes are also decoded as one mailbox name, and taken two at a time as
// UTF-16 units for the encoder.
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "imap/commands.h"
#include "imap/mailbox_list.h"
#include "imap/modified_utf7.h"
#include "reply_checks.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

bool validUtf16(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
            ++i;
        else if (unit >= 0xD800 && unit <= 0xDFFF)
            return false;
    }
    return true;
}

bool printableAscii(std::string_view bytes) {
    for (const char c : bytes)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// A decoded name is the text whose encoding is the name itself.
void checkName(std::string_view encoded) {
    const std::optional<std::u16string> text = imap::decodeModifiedUtf7(encoded);
    const std::u16string shown = imap::mailboxDisplayName(encoded);
    if (text) {
        FUZZ_CHECK(printableAscii(encoded));
        FUZZ_CHECK(validUtf16(*text));
        FUZZ_CHECK(imap::modifiedUtf7(*text) == encoded);
        FUZZ_CHECK(shown == *text);
    } else {
        FUZZ_CHECK(shown.size() == encoded.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::string_view tag = in.bytes(in.byte() % 8);
    const std::size_t cut = in.word();
    const std::uint8_t boundByte = in.byte();
    const std::size_t bound = boundByte % 4 == 0 ? (boundByte / 4) % 8 : imap::MaxMailboxNames;
    const std::string_view reply = in.rest();

    checkTaggedStatus(reply, tag, cut);

    const imap::MailboxList list = imap::parseMailboxList(reply, tag, bound);
    const std::optional<imap::TaggedStatus> status = taggedStatusIn(reply, tag);
    FUZZ_CHECK(list.status.has_value() == status.has_value());
    if (status)
        FUZZ_CHECK(*list.status == status->status);
    if (!list.ok())
        FUZZ_CHECK(list.mailboxes.empty());
    FUZZ_CHECK(list.mailboxes.size() <= bound);
    if (list.ok() && list.beyondBound != 0)
        FUZZ_CHECK(list.mailboxes.size() == bound);
    std::set<std::string> seen;
    for (const imap::ListedMailbox& m : list.mailboxes) {
        FUZZ_CHECK(!m.raw.empty() && m.raw.size() <= imap::MaxMailboxNameBytes);
        FUZZ_CHECK(seen.insert(m.raw).second);
        // Every kept name can be selected as the server spelled it.
        const std::optional<std::string> select = imap::selectListedCommand(m.raw);
        FUZZ_CHECK(select && select->find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(m.decoded == imap::decodeModifiedUtf7(m.raw).has_value());
        FUZZ_CHECK(m.name == imap::mailboxDisplayName(m.raw));
        checkName(m.raw);
    }

    // The parser is asked after every read: a first piece that holds the status line gives the
    // list the whole reply gives.
    const imap::MailboxList part = imap::parseMailboxList(reply.substr(0, cut), tag, bound);
    if (part.status) {
        FUZZ_CHECK(part.mailboxes.size() == list.mailboxes.size());
        for (std::size_t i = 0; i < part.mailboxes.size(); ++i)
            FUZZ_CHECK(part.mailboxes[i].raw == list.mailboxes[i].raw);
    } else {
        FUZZ_CHECK(part.mailboxes.empty());
    }

    checkName(reply);
    std::u16string units;
    for (std::size_t i = 0; i + 1 < reply.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(reply[i]) << 8 |
                                              static_cast<unsigned char>(reply[i + 1])));
    const std::string encoded = imap::modifiedUtf7(units);
    FUZZ_CHECK(printableAscii(encoded));
    const std::optional<std::u16string> back = imap::decodeModifiedUtf7(encoded);
    FUZZ_CHECK(back.has_value() == validUtf16(units));
    if (back)
        FUZZ_CHECK(*back == units);
    return 0;
}
