// The one record of state that every handler shares, and the codes of where a session stands.
// Created empty at program start; the window's creation gives it its start values.
#pragma once

#include "imap/list_replies.h"
#include "imap/response_reader.h"
#include "text/secure_bytes.h"

#include <cstdint>
#include <string>

// The tag of command number n: "bb" and the number in decimal.
inline std::string commandTag(std::int64_t number) {
    return "bb" + std::to_string(number);
}

// Where the session stands: the dialogue's steps from the line up to the listing's end, then
// waiting for the user, a download, or the close.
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
    return state != SessionState::Offline && state < SessionState::Listed;
}
// A download's: the line's bytes are its replies.
constexpr bool inDownload(SessionState state) {
    return state == SessionState::ResumeExisting || state == SessionState::Downloading;
}
// The listing is over: the user's turn, a download, or the close.
constexpr bool listingOver(SessionState state) {
    return state >= SessionState::Listed;
}

struct Session {
    std::int32_t tagCounter = 0; // tag number of the most recent command; never reset
    std::string login;           // captured at connect, Windows-1251 bytes
    // Captured at connect, Windows-1251 bytes, kept for the program's own tries; wiped when the
    // user disconnects, when the tries are given up and when the window goes.
    SecureBytes password;
    std::string server;  // host as typed, lower case, ':' and port, UTF-8; set at connect
    std::string mailbox; // the selected mailbox's name, UTF-8; set when SELECT is accepted
    SessionState sessionState = SessionState::Offline;
    std::int32_t messageCount = 0;
    // The most rows the list may hold; a listing that would make more is refused. Set when the
    // window is built (tests make it smaller).
    std::int32_t listRowBound = imap::MaxListRows;
    std::int64_t bytesOnDisk = 0;  // length of the target file = offset of the next block
    std::string lastChunk;         // the bytes taken in by the most recent read
    std::uint64_t uidValidity = 0; // of the open mailbox, from the SELECT reply
    bool downloadIdle = false;     // no download stands between two of its blocks
    std::int32_t blockSize = 0;
    std::string replyBuffer; // dialogue reply text (states below 20)
    // Reads the dialogue's reply as it arrives, fed the same bytes as replyBuffer: it says the
    // moment the reply to the current command is complete. Reset with replyBuffer.
    imap::ResponseReader replyReader;

    // The tag of the most recent command, whose tagged status line the handlers wait for.
    std::string currentTag() const { return commandTag(tagCounter); }
    // The tag the next command will carry (sendCommand counts up before it sends), so that its
    // reply can be waited for before the command leaves.
    std::string nextTag() const { return commandTag(std::int64_t(tagCounter) + 1); }
};
