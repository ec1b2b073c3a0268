/*
 * Builds IMAP command lines as plain strings and keeps no state between calls. The fixed commands
 * are literals, and the FETCH builders only join numbers and text, without checking the numbers.
 * The two SELECT builders can refuse a name, and then return nothing instead of a command.
 */
#include "imap/commands.h"

#include "imap/imap_quote.h"

namespace imap {
namespace {

// Shared by blockRequest and uidBlockRequest, which puts "UID " in front. Number 7, offset 4096
// and count 512 with peek give "FETCH 7 BODY.PEEK[]<4096.512>".
std::string blockFetch(std::uint64_t number, std::int64_t offset, std::int64_t count, bool peek) {
    return "FETCH " + std::to_string(number) + (peek ? " BODY.PEEK[]<" : " BODY[]<") +
           std::to_string(offset) + "." + std::to_string(count) + ">";
}

} // namespace

std::string capabilityCommand() {
    return "CAPABILITY";
}

std::string startTlsCommand() {
    return "STARTTLS";
}

std::string noopCommand() {
    return "NOOP";
}

std::string compressCommand() {
    return "COMPRESS DEFLATE";
}

std::string logoutCommand() {
    return "LOGOUT";
}

std::optional<std::string> selectCommand(std::u16string_view mailbox) {
    std::optional<std::string> argument = mailboxName(mailbox);
    if (!argument)
        return std::nullopt;
    return "SELECT " + *argument;
}

std::optional<std::string> selectListedCommand(std::string_view listedName) {
    if (listedName.empty())
        return std::nullopt;
    // imapQuoted refuses CR, LF and NUL but lets bytes above 127 through, so they are turned away
    // here. The cast matters where char is signed: such a byte would be negative and never exceed
    // 127.
    for (const char c : listedName)
        if (static_cast<unsigned char>(c) > 127)
            return std::nullopt;
    std::optional<std::string> argument = imapQuoted(listedName);
    if (!argument)
        return std::nullopt;
    return "SELECT " + *argument;
}

std::string listCommand() {
    return "LIST \"\" \"*\"";
}

std::string sizeListRequest(std::int64_t messageCount) {
    return "FETCH 1:" + std::to_string(messageCount) + " (UID RFC822.SIZE)";
}

std::string headerListRequest(std::int64_t messageCount, HeaderSet set) {
    return "FETCH 1:" + std::to_string(messageCount) +
           (set == HeaderSet::Whole ? " BODY.PEEK[HEADER]"
                                    : " BODY.PEEK[HEADER.FIELDS (SUBJECT FROM TO DATE)]");
}

std::string blockRequest(std::int64_t messageNumber, std::int64_t offset, std::int64_t count,
                         bool peek) {
    return blockFetch(std::uint64_t(messageNumber), offset, count, peek);
}

std::string uidBlockRequest(std::uint64_t uid, std::int64_t offset, std::int64_t count, bool peek) {
    return "UID " + blockFetch(uid, offset, count, peek);
}

} // namespace imap
