// Every command line the program sends, as the text that follows the tag (the connection adds the
// tag, a space and CR LF). LOGIN, which carries the password, is built in wiped memory by
// loginTurns (imap_quote.h). Pure: no Qt; numbers in decimal without leading zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace imap {

// The tag of command number n: "bb" and the number in decimal.
inline std::string commandTag(std::int64_t number) {
    return "bb" + std::to_string(number);
}

// "CAPABILITY": what the server offers, asked before STARTTLS and again on the encrypted line.
std::string capabilityCommand();
// "STARTTLS".
std::string startTlsCommand();
// "COMPRESS DEFLATE": the line deflated both ways from the server's OK on (RFC 4978).
std::string compressCommand();
// The capability that offers it.
inline constexpr char CompressDeflateCapability[] = "COMPRESS=DEFLATE";
// "NOOP": nothing but its answer, which times the line's round trip.
std::string noopCommand();
// "LOGOUT", sent as the window closes.
std::string logoutCommand();

// "SELECT " and the mailbox name as mailboxName (imap_quote.h) writes it: "SELECT \"INBOX\"".
// Nothing for a name with CR, LF or NUL.
std::optional<std::string> selectCommand(std::u16string_view mailbox);

// "SELECT " and a name as the server listed it (ListedMailbox::raw, mailbox_list.h), quoted as it
// stands: the server's own spelling goes back unchanged, never decoded and encoded again. Nothing
// for a name with bytes a quoted string can't carry (CR, LF, NUL, above 127) or an empty one.
std::optional<std::string> selectListedCommand(std::string_view listedName);

// LIST "" "*": every mailbox of the account, for the choice of another one.
std::string listCommand();

// The listing's first request: each message's UID and size, "FETCH 1:n (UID RFC822.SIZE)".
// `messageCount` (n) is 1 or more: servers answer "1:0" with BAD.
std::string sizeListRequest(std::int64_t messageCount);

// Which header lines the listing asks for: the four fields the list shows, or the whole header.
enum class HeaderSet { ListFields, Whole };

// The listing's second request, without marking messages read:
// "FETCH 1:n BODY.PEEK[HEADER.FIELDS (SUBJECT FROM TO DATE)]", or with HeaderSet::Whole
// "FETCH 1:n BODY.PEEK[HEADER]".
std::string headerListRequest(std::int64_t messageCount, HeaderSet set = HeaderSet::ListFields);

// K bytes of message n from byte D onwards: "FETCH n BODY[]<D.K>". With `peek`, BODY.PEEK, which
// leaves the message's \Seen flag as it is (the check of a resumed file's last bytes).
std::string blockRequest(std::int64_t messageNumber, std::int64_t offset, std::int64_t count,
                         bool peek = false);
// The same by the message's UID, "UID FETCH u BODY[]<D.K>".
std::string uidBlockRequest(std::uint64_t uid, std::int64_t offset, std::int64_t count,
                            bool peek = false);

} // namespace imap
