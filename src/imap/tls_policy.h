// How the connection is protected, decided from what the user chose, what the server offers and
// what the program remembers of that server: TLS from the first byte or a plain line, and once the
// greeting (or the answer to CAPABILITY) is in, whether to upgrade with STARTTLS, log in, ask
// again, or refuse. Pure: no Qt, no I/O, so every decision can be read off a table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

// The capabilities a server announced, as atoms in upper case.
struct Capabilities {
    std::vector<std::string> atoms;
    bool has(std::string_view atom) const; // any letter case
};

// The capabilities in a reply: an untagged "* CAPABILITY ..." line, or a "[CAPABILITY ...]"
// response code in a status line (the greeting, a tagged OK). The first one found counts; nothing
// when the reply names none.
std::optional<Capabilities> capabilitiesIn(std::string_view reply);

// The user's choice, in the order the window lists it.
enum class SecurityMode { Auto, Tls, StartTls, None };

// The word the settings file keeps for a mode: "auto", "tls", "starttls", "none".
std::string_view securityModeName(SecurityMode mode);
// Any other word (an empty line, a file from an older version) reads as Auto.
SecurityMode securityModeFromName(std::string_view name);

// The port on which a server speaks TLS from the first byte.
inline constexpr int ImplicitTlsPort = 993;

enum class Transport { Plain, Tls };

// How the line opens: TLS from the first byte for "SSL/TLS", and for "auto" on port 993 or on a
// host and port found earlier to speak TLS from the first byte (`tlsFirstRemembered`).
Transport openingTransport(SecurityMode mode, int port, bool tlsFirstRemembered = false);

// Whether this session must not show "connected" before TLS is up: TLS from the first byte, or a
// STARTTLS that can't be done without.
bool requiresTls(SecurityMode mode, int port, bool tlsRemembered, bool tlsFirstRemembered = false);

// What the first bytes a server sends unasked, on a line where the client has said nothing, tell
// of it: a plain IMAP server greets at once, a server of TLS from the first byte waits for the
// client's hello.
enum class FirstBytes {
    Nothing,      // none came
    TlsRecord,    // the start of a TLS record: content type 20 to 23, version 3.x
    ImapGreeting, // "* OK", "* PREAUTH" or "* BYE" (any letter case): a plain IMAP server
    Other,
};
FirstBytes firstBytesKind(std::string_view bytes);

// What the session knows once a reply that may carry capabilities is in.
struct NegotiationFacts {
    SecurityMode mode = SecurityMode::Auto;
    bool encrypted = false;                   // the line is under TLS
    bool afterStartTls = false;               // under TLS by an upgrade of this plain line
    bool tlsRemembered = false;               // this host and port was reached over TLS before
    bool capabilitiesAsked = false;           // CAPABILITY was sent on the line as it now is
    bool loopback = false;                    // the far end is this machine (isLoopbackAddress)
    bool plainAccepted = false;               // the user let the password go unencrypted here
    std::optional<Capabilities> capabilities; // as announced on the line as it now is
};

// Whether the numeric address a line is connected to ("127.0.0.1", "::1", "::ffff:127.0.0.1") is
// a loopback address, 127.0.0.0/8 or ::1: what is sent to it never leaves the machine. Anything
// else, an empty or unreadable text included, is not.
bool isLoopbackAddress(std::string_view address);

enum class NextStep {
    AskCapabilities,     // send CAPABILITY
    StartTls,            // send STARTTLS
    Login,               // send LOGIN
    RefuseNoStartTls,    // STARTTLS required and not offered
    RefuseDowngrade,     // reached over TLS before, and now offered plain only
    RefuseLoginDisabled, // a plain line where the server takes no password
    RefuseNoLogin,       // under TLS, and the server still takes no LOGIN
    AskPlainLogin,       // "auto", no encryption offered, another machine: ask the user first
};

NextStep nextStep(const NegotiationFacts& facts);

} // namespace imap
