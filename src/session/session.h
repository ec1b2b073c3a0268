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

namespace SessionState {
inline constexpr std::uint8_t Offline = 0;       // no session
inline constexpr std::uint8_t AwaitGreeting = 1; // connected; waiting for the greeting
inline constexpr std::uint8_t LoginSent = 2;
inline constexpr std::uint8_t SelectSent = 3;
inline constexpr std::uint8_t CountRead = 4; // SELECT accepted; the size request is next
inline constexpr std::uint8_t SizesRequested = 5;
inline constexpr std::uint8_t SizesListed = 6; // the header request is next
inline constexpr std::uint8_t HeadersRequested = 7;
inline constexpr std::uint8_t CapabilitySent = 8;  // before LOGIN: what the server offers
inline constexpr std::uint8_t StartTlsSent = 9;    // then the upgrade of the line to TLS
inline constexpr std::uint8_t Listed = 10;         // listing complete; waiting for the user
inline constexpr std::uint8_t ResumeExisting = 20; // download into a file that already existed
inline constexpr std::uint8_t Downloading = 25;    // download into a new file, or resumed
inline constexpr std::uint8_t Closing = 255;       // LOGOUT sent as the window closes
} // namespace SessionState

struct Session {
    std::int32_t tagCounter = 0; // tag number of the most recent command; never reset
    std::string login;           // captured at connect, Windows-1251 bytes
    // Captured at connect, Windows-1251 bytes, kept for the program's own tries; wiped when the
    // user disconnects, when the tries are given up and when the window goes.
    SecureBytes password;
    std::string server;  // host as typed, lower case, ':' and port, UTF-8; set at connect
    std::string mailbox; // the selected mailbox's name, UTF-8; set when SELECT is accepted
    std::uint8_t sessionState = SessionState::Offline;
    std::int32_t messageCount = 0;
    // The most rows the list may hold; a listing that would make more is refused. Set when the
    // window is built (tests make it smaller).
    std::int32_t listRowBound = imap::MaxListRows;
    std::int64_t bytesOnDisk = 0;  // length of the target file = offset of the next block
    std::string lastChunk;         // the bytes taken in by the most recent read
    std::string selectedSize;      // decimal size of the selected message
    std::uint64_t selectedUid = 0; // UID of the selected message, 0 when the server gave none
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
