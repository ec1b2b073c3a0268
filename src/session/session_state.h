// Where a session stands: the dialogue's steps from the line up to the listing's end, then waiting
// for the user, a download, or the close. The connection keeps it, for it routes each read by it;
// the dialogue, the download and the close change it through the connection's named calls.
#pragma once

#include <cstdint>

enum class SessionState : std::uint8_t {
    Offline,          // no session
    AwaitGreeting,    // connected; waiting for the greeting
    CapabilitySent,   // before LOGIN: what the server offers
    StartTlsSent,     // then the upgrade of the line to TLS
    LoginSent,        //
    SelectSent,       //
    CountRead,        // SELECT accepted; the size request is next
    SizesRequested,   //
    SizesListed,      // the header request is next
    HeadersRequested, //
    Listed,           // listing complete; waiting for the user
    ResumeExisting,   // download into a file that already existed
    Downloading,      // download into a new file, or resumed
    Closing           // LOGOUT sent as the window closes
};

// The dialogue's own steps, from the greeting to the header reply: it waits for the server.
constexpr bool inDialogue(SessionState state) {
    switch (state) {
    case SessionState::AwaitGreeting:
    case SessionState::CapabilitySent:
    case SessionState::StartTlsSent:
    case SessionState::LoginSent:
    case SessionState::SelectSent:
    case SessionState::CountRead:
    case SessionState::SizesRequested:
    case SessionState::SizesListed:
    case SessionState::HeadersRequested:
        return true;
    case SessionState::Offline:
    case SessionState::Listed:
    case SessionState::ResumeExisting:
    case SessionState::Downloading:
    case SessionState::Closing:
        break;
    }
    return false;
}
// A download's: the line's bytes are its replies.
constexpr bool inDownload(SessionState state) {
    return state == SessionState::ResumeExisting || state == SessionState::Downloading;
}
// The listing is over: the user's turn, a download, or the close.
constexpr bool listingOver(SessionState state) {
    return state == SessionState::Listed || inDownload(state) || state == SessionState::Closing;
}
