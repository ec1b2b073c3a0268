/*
 * Reads the capability atoms out of server replies and decides, from them and from the user's
 * mode, how a connection opens and what is sent next. openingTransport and requiresTls work before
 * the server has said anything; capabilitiesIn then supplies the atoms that nextStep weighs
 * together with the other facts. Nothing is kept between calls, so the facts must be brought up to
 * date before nextStep is asked again. Text that can't be read gives an empty optional, false or
 * Auto.
 */
#include "imap/tls_policy.h"

#include "text/text8.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <array>
#include <cstdint>

namespace imap {

namespace {

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged. Stored atoms and the
// atom looked for both go through here, so they compare equal in any case.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

// Runs of spaces give no empty atoms: "IMAP4rev1  STARTTLS" yields IMAP4REV1 and STARTTLS. An
// empty list still gives a Capabilities, which nextStep treats differently from no announcement.
Capabilities atomsOf(std::string_view list) {
    Capabilities caps;
    std::size_t pos = 0;
    while (pos < list.size()) {
        const std::size_t end = list.find(' ', pos);
        const std::string_view atom =
            list.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (!atom.empty())
            caps.atoms.push_back(upper(atom));
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return caps;
}

// Only the text is folded, so the prefix must be passed in lower case or it can't match.
bool startsWithFolded(std::string_view text, std::string_view foldedPrefix) {
    return text.size() >= foldedPrefix.size() &&
           text8::fold(text.substr(0, foldedPrefix.size())) == foldedPrefix;
}

// The capabilities one line names, if it names any.
std::optional<Capabilities> capabilitiesInLine(std::string_view line) {
    constexpr std::string_view Untagged = "* capability ";
    if (startsWithFolded(line, Untagged))
        return atomsOf(line.substr(Untagged.size()));
    // A response code stands right after the status word: "* OK [CAPABILITY ...] text".
    const std::string_view status = text8::afterFirstToken(line);
    // In "a1 OK [CAPABILITY IMAP4rev1] done" the first cut drops the tag and this one drops OK,
    // leaving the bracket in front.
    const std::string_view afterWord = text8::afterFirstToken(status);
    constexpr std::string_view Code = "[capability ";
    if (!startsWithFolded(afterWord, Code))
        return std::nullopt;
    const std::string_view rest = afterWord.substr(Code.size());
    // Without the closing bracket the list may be cut short, so none of it is used.
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return atomsOf(rest.substr(0, close));
}

} // namespace

// Compares whole atoms: "AUTH" doesn't match AUTH=PLAIN. The stored atoms must already be in upper
// case.
bool Capabilities::has(std::string_view atom) const {
    const std::string wanted = upper(atom);
    for (const std::string& a : atoms)
        if (a == wanted)
            return true;
    return false;
}

std::optional<Capabilities> capabilitiesIn(std::string_view reply) {
    std::size_t pos = 0;
    while (pos < reply.size()) {
        std::size_t end = reply.find('\n', pos);
        if (end == std::string_view::npos)
            end = reply.size();
        std::string_view line = reply.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (std::optional<Capabilities> caps = capabilitiesInLine(line))
            return caps;
        // After a last line without a newline this lands one past the end, which ends the loop.
        pos = end + 1;
    }
    return std::nullopt;
}

bool isLoopbackAddress(std::string_view address) {
    const std::string text(address);
    std::array<std::uint8_t, 4> v4{};
    if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1)
        return v4[0] == 127;
    std::array<std::uint8_t, 16> v6{};
    if (::inet_pton(AF_INET6, text.c_str(), v6.data()) != 1)
        return false;
    bool zeroTo10 = true;
    for (std::size_t i = 0; i < 10; ++i)
        zeroTo10 = zeroTo10 && v6[i] == 0;
    if (!zeroTo10)
        return false;
    // An IPv4 address as a dual-stack socket reports it: ::ffff:a.b.c.d.
    if (v6[10] == 0xff && v6[11] == 0xff)
        return v6[12] == 127;
    return v6[10] == 0 && v6[11] == 0 && v6[12] == 0 && v6[13] == 0 && v6[14] == 0 && v6[15] == 1;
}

std::string_view securityModeName(SecurityMode mode) {
    switch (mode) {
    case SecurityMode::Tls:
        return "tls";
    case SecurityMode::StartTls:
        return "starttls";
    case SecurityMode::None:
        return "none";
    case SecurityMode::Auto:
        break;
    }
    return "auto";
}

// Auto is left out of the loop because it is the fallback, so the name "auto" still reads back as
// Auto.
SecurityMode securityModeFromName(std::string_view name) {
    for (const SecurityMode mode : {SecurityMode::Tls, SecurityMode::StartTls, SecurityMode::None})
        if (text8::equalsFolded(name, securityModeName(mode)))
            return mode;
    return SecurityMode::Auto;
}

// The port and the memory count under Auto alone: StartTls or None on port 993 still opens plain.
Transport openingTransport(SecurityMode mode, int port, bool tlsFirstRemembered) {
    if (mode == SecurityMode::Tls ||
        (mode == SecurityMode::Auto && (port == ImplicitTlsPort || tlsFirstRemembered)))
        return Transport::Tls;
    return Transport::Plain;
}

// False for Auto on port 143 with nothing remembered, since that session may end in a plain login;
// false for None even when TLS is remembered.
bool requiresTls(SecurityMode mode, int port, bool tlsRemembered, bool tlsFirstRemembered) {
    return openingTransport(mode, port, tlsFirstRemembered) == Transport::Tls ||
           mode == SecurityMode::StartTls || (mode == SecurityMode::Auto && tlsRemembered);
}

FirstBytes firstBytesKind(std::string_view bytes) {
    if (bytes.empty())
        return FirstBytes::Nothing;
    // A record header: content type (change_cipher_spec, alert, handshake, application_data),
    // then the version, 3.0 (SSL 3) to 3.4; what has not come yet can't count against it.
    const auto byte = [&bytes](std::size_t i) { return std::uint8_t(bytes[i]); };
    // The bytes 22, 3, 1 pass, and so does 22 alone. A greeting starts with '*', which is 42, so
    // the two kinds can't be confused.
    if (byte(0) >= 20 && byte(0) <= 23 && (bytes.size() < 2 || byte(1) == 3) &&
        (bytes.size() < 3 || byte(2) <= 4))
        return FirstBytes::TlsRecord;
    for (const std::string_view word : {"* ok", "* preauth", "* bye"}) {
        if (!startsWithFolded(bytes, word))
            continue;
        // The status word whole: "* OKAY" is no greeting.
        if (bytes.size() == word.size() || bytes[word.size()] == ' ' ||
            bytes[word.size()] == '\r' || bytes[word.size()] == '\n')
            return FirstBytes::ImapGreeting;
    }
    return FirstBytes::Other;
}

// The order of the tests is the policy: each return assumes that the ones above it did not apply.
// CAPABILITY is asked for only while capabilitiesAsked is false, so setting it once the command is
// sent keeps the session from asking forever.
NextStep nextStep(const NegotiationFacts& facts) {
    const std::optional<Capabilities>& caps = facts.capabilities;
    if (facts.encrypted) {
        // What the server said before the upgrade may have been put there by anyone on the way.
        if (facts.afterStartTls && !facts.capabilitiesAsked)
            return NextStep::AskCapabilities;
        if (caps && caps->has("LOGINDISABLED"))
            return NextStep::RefuseNoLogin;
        return NextStep::Login;
    }
    const bool loginDisabled = caps && caps->has("LOGINDISABLED");
    if (facts.mode == SecurityMode::None)
        return loginDisabled ? NextStep::RefuseLoginDisabled : NextStep::Login;
    // A plain line where TLS from the first byte was asked for can only be a mistake: never log in.
    if (facts.mode == SecurityMode::Tls)
        return NextStep::RefuseDowngrade;
    if (!caps && !facts.capabilitiesAsked)
        return NextStep::AskCapabilities;
    // Tested before LOGINDISABLED, because a server may refuse LOGIN on the plain line and allow
    // it after the upgrade.
    if (caps && caps->has("STARTTLS"))
        return NextStep::StartTls;
    if (facts.mode == SecurityMode::StartTls)
        return NextStep::RefuseNoStartTls;
    // Only Auto gets this far. Neither loopback nor an accepted plain login overrides the memory
    // of TLS, as both are looked at later.
    if (facts.tlsRemembered)
        return NextStep::RefuseDowngrade;
    // Comes before the question to the user, whose consent would be of no use where the server
    // refuses LOGIN.
    if (loginDisabled)
        return NextStep::RefuseLoginDisabled;
    // "auto" is no consent to a password readable by anyone between here and the server.
    if (!facts.loopback && !facts.plainAccepted)
        return NextStep::AskPlainLogin;
    return NextStep::Login;
}

} // namespace imap
