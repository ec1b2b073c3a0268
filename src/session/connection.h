// The connection and the command channel: the connect and disconnect buttons, the handlers of the
// client socket's events, and sendCommand (with continueCommand for a command sent in turns),
// through which every command leaves the program. It owns the tags, and hands each reply to the
// exchange (the dialogue, a download) whose command it answers.
#pragma once

#include "imap/response_reader.h"
#include "imap/tls_policy.h"
#include "io/deflate_stream.h"
#include "session/client_socket.h"
#include "session/defaults.h"
#include "session/reply_router.h"
#include "text/secure_bytes.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ClientSocket;
class Clock;
class ClockTimer;
class Entries;
class Exchange;
class LineSecurity;
class MessageListModel;
class Prompts;
class Screen;

// Who the line is logged in as, captured at connect: what LOGIN sends, and what a download and
// the unfinished downloads are noted under.
struct LineLogin {
    std::string login; // Windows-1251 bytes
    // Windows-1251 bytes, kept for the program's own tries; wiped when the user disconnects, when
    // the tries are given up and when the window goes.
    SecureBytes password;
    std::string server; // host as typed, lower case, ':' and port, UTF-8
};

class Connection {
public:
    // How long the program waits for a byte from the server (the greeting, a dialogue reply or a
    // block) before it gives the line up as stalled.
    static constexpr std::chrono::milliseconds DefaultStallLimit{60000};
    // How long "auto" waits on a plain line for the server's first byte before it takes the
    // server for one of TLS from the first byte (which waits for the client to begin) and tries
    // that on a new line. An IMAP server greets at once.
    static constexpr std::chrono::milliseconds GreetingWait{3000};

    Connection(Screen& screen, Entries& entries, MessageListModel& list, ClientSocket& socket,
               Prompts& prompts, std::chrono::milliseconds stallLimit, Clock& clock);
    ~Connection();

    void conn(); // click of "connect"
    // Connects again with the host, port, login and security choice of the last connect, whatever
    // the fields show now: the program taking a lost line up again by itself.
    void reconnect();
    void disconnect(); // click of "disconnect"
    void dns();        // lookup event
    void connecting(); // connecting event
    void connect();    // connect event
    void discon();     // disconnect event
    void errconn();    // error event
    void socketread(); // read event

    // Sends a command for `by`, under the next tag; the replies to it go to `by`. A command
    // never goes while another exchange's are in flight: its reply would be read from inside
    // theirs.
    void sendCommand(Exchange& by, const std::string& command);
    // Sends the next turn of the current command, once the server has asked for it with a
    // continuation request: no tag, CR LF after it.
    void continueCommand(const std::string& turn);
    // The same for a command or turn that holds the password: the line is put together in wiped
    // memory, which is wiped again once the socket has taken it.
    void sendCommand(Exchange& by, const SecureBytes& command);
    void continueCommand(const SecureBytes& turn);
    // LOGOUT, as the window closes: nothing read afterwards is acted on.
    void logout();
    // COMPRESS DEFLATE for `by`. From the end of its OK on, both directions of this line are raw
    // deflate streams: every read is inflated before anyone sees it and every command deflated,
    // so the exchanges read and write the same bytes as on a plain line. A refusal leaves the
    // line as it was. A new connection starts plain.
    void sendCompress(Exchange& by);
    // Whether the line carries deflate streams (COMPRESS was accepted on it).
    bool isCompressed() const { return compressed_; }
    // The quickest round trip seen on this line so far: from the line coming up to the greeting,
    // and from each command sent to the first byte read after it. None yet: the longest there is.
    std::chrono::nanoseconds quickestRoundTrip() const { return quickestRoundTrip_; }
    // Whether deflating pays on this line: where its round trips are as quick as a local
    // network's, the line carries bytes faster than a server deflates them, and compression
    // would only slow a download down.
    bool compressionPays() const { return quickestRoundTrip_ >= compressFromRoundTrip; }
    // The quickest round trip from which a line is compressed (zero: every line that offers it).
    static constexpr std::chrono::microseconds DefaultCompressFromRoundTrip{2000};
    std::chrono::nanoseconds compressFromRoundTrip = DefaultCompressFromRoundTrip;

    // The tag number of the most recent command; it only ever counts up.
    std::int32_t tagNumber() const { return tagCounter_; }
    // The tag of the most recent command, whose tagged status line the handlers wait for.
    std::string currentTag() const;
    // The tag the next command will carry (sendCommand counts up before it sends), so that its
    // reply can be waited for before the command leaves.
    std::string nextTag() const;
    // Commands sent whose tagged status line has not come yet.
    std::size_t commandsInFlight() const { return router_.inFlight(); }

    // The exchange the line is handed to when it comes up: the greeting is its to read.
    Exchange* greeter = nullptr;

    // Who the line logs in as (see LineLogin).
    const LineLogin& lineLogin() const { return login_; }
    // The user name and password the next LOGIN sends, kept for the program's own tries; the
    // connect button gives those typed in the entries.
    void useLogin(std::string login, SecureBytes password);
    // The password is needed no more: no try of the program's own will log in again.
    void forgetPassword() { login_.password.clear(); }

    // Called with each read's bytes before they go to the dialogue or the download: a watch on
    // the line, which changes nothing.
    std::function<void(std::string_view)> onRead;
    // Called when the line is up and the greeting is awaited: the dialogue begins.
    std::function<void()> onLineUp;
    // Called when a disconnect shows the idle title again: the open mailbox is forgotten with it.
    std::function<void()> onMailboxClosed;
    // Called after each reset of a closing handler (disconnect, discon, errconn), so that the
    // download can drop what it was waiting for.
    std::function<void()> onClosed;

    // The security of the line: told at connect and when the line is up; its question about a
    // certificate holds off the stall watch.
    LineSecurity* security = nullptr;

    // Whether the program is waiting for the server; the stall watch looks at nothing else.
    std::function<bool()> isWaitingForServer;
    // Whether the line is being closed on the program's own account (see abandon).
    bool isAbandoning() const { return abandoning_; }

    // Called every second or so: a line that has been waited on with nothing arriving for the
    // stall limit is closed, and the status line says why.
    void checkStall();
    // Closes the connection on the program's own account; the status line keeps the given text
    // instead of "DISCONNECTED", so the user sees why the line was dropped.
    void abandon(const QString& status);

    std::chrono::milliseconds stallLimit() const { return stallLimit_; }

    // Runs from a plain line of "auto" up until its first byte, for GreetingWait; its timeout
    // calls greetingOverdue().
    ClockTimer& greetingWatch() { return *greetingWatch_; }
    // No byte has come on the plain line of "auto": it is closed, without the resets of a
    // disconnect, and a new one opens to the same host and port with TLS from the first byte.
    void greetingOverdue();
    // The status line while that new line is opened.
    static inline const QString TryingTlsText = QStringLiteral("no greeting; trying TLS...");

    // The status line and the warning when TLS from the first byte met a server that answered
    // in plain IMAP; the TLS library's own words go last.
    static inline const QString PlainServerText =
        QStringLiteral("Can't connect: no encryption; choose STARTTLS or none");
    static QString plainServerWarning(const QString& libraryWords);

    // The status line after a failed attempt to connect: "Can't connect", and the cause where
    // the system named it.
    static QString cantConnectText(ConnectFailure why);
    // Whether the host text is used as a numeric address: only digits and dots, or empty.
    static bool isAddressText(const QString& host);

    // The warning for a user name or password that no command line can carry.
    static inline const QString LineBreakInEntriesText =
        QStringLiteral("The user name and the password must not contain line breaks or zero "
                       "characters");
    // The warning for a user name or password with characters the code page they are sent in
    // lacks: sent with '?' in their place, they would be another name or password.
    // The status line and the warning when what the server sends can't be inflated.
    static inline const QString UnreadableCompressedStatus =
        QStringLiteral("unreadable compressed data");
    static inline const QString UnreadableCompressedText =
        QStringLiteral("The server sent compressed data that can't be read. The connection is "
                       "closed.");
    // What the security label adds once the line is compressed, and when the server refused it.
    static inline const QString CompressedLabel = QStringLiteral(", compressed");
    static inline const QString CompressionRefusedLabel = QStringLiteral(", compression refused");
    // How many inflated bytes are handed on at a time: a few compressed bytes may stand for a
    // thousand times as many, and they are never all held at once.
    static constexpr std::size_t InflatedPieceBytes = std::size_t(256) << 10;

    static inline const QString BeyondWindows1251Text =
        QStringLiteral("The user name and the password can hold only characters of the "
                       "Windows-1251 code page (Latin and Cyrillic letters, digits and common "
                       "signs)");

private:
    // One piece of a read: the round trip's timing, the COMPRESS switch, then the exchanges.
    void takePiece(const std::string& bytes);
    enum class Listing { Cleared, Kept };
    void open(const QString& host, int port, Listing listing);
    // Notes the next tag as `by`'s, once it may go.
    void routeSent(Exchange& by);
    void noteActivity();
    // The round trips: one starts when the line comes up and when a command goes with none
    // running, and ends at the next byte read.
    void startRoundTrip();
    void endRoundTrip();
    // What the three closing handlers reset beyond their common part.
    struct CloseResets {
        bool windowTitle = false; // the title and the message count (the button alone)
        bool progressBar = false; // the bar back to 0 (the disconnect event alone)
    };
    void resetAfterClose(CloseResets resets);
    QString closedText() const;
    // Every byte sent goes through here: deflated once the line is compressed.
    void put(std::string_view line, bool secret = false);
    // A read as the exchanges see it (inflated where the line is compressed), handed out.
    void hand(std::string_view bytes);
    // Compressed bytes read: inflated and handed out in bounded pieces, in order.
    void inflateAndHand(std::string_view compressed);
    // A new line, or none: plain both ways, the streams of the last one gone.
    void startPlain();

    Screen& screen_;
    Entries& entries_;
    MessageListModel& list_;
    ClientSocket& socket_;
    Prompts& prompts_;
    std::chrono::milliseconds stallLimit_;
    Clock& clock_;
    // Tag number of the most recent command; never reset. The first command carries "bb2".
    std::int32_t tagCounter_ = 1;
    bool closing_ = false; // LOGOUT sent as the window closes: nothing read is acted on
    ReplyRouter router_;
    LineLogin login_;
    std::chrono::nanoseconds lastActivity_{};
    QString keptStatus_; // set while abandon() closes the line
    std::unique_ptr<ClockTimer> greetingWatch_;
    bool switchingToTls_ = false; // the plain line is being closed for the TLS try
    bool tryingTls_ = false;      // the TLS try is being opened
    bool abandoning_ = false;
    // Where the last connect went, for reconnect().
    QString lastHost_;
    int lastPort_ = defaults::Port;
    imap::SecurityMode lastMode_ = imap::SecurityMode::Auto;
    // The line's compression: the tag of a COMPRESS whose answer has not come (its reader finds
    // where the plain bytes end), the streams once it was accepted, and the number of the line
    // they belong to, which counts up at every connect and close.
    std::string compressTag_;
    // The most taken from the socket at once; the room of the line's reads stays between them.
    static constexpr std::size_t ReadPiece = std::size_t(1) << 20;
    std::string readBuffer_;
    bool reading_ = false; // a read is being handed on
    imap::ResponseReader compressReader_;
    bool compressed_ = false;
    DeflateWriter deflater_;
    InflateReader inflater_;
    std::uint64_t lineNumber_ = 1;
    std::uint64_t inflatingLine_ = 0; // the line whose bytes are being handed out inflated
    std::optional<std::chrono::nanoseconds> roundTripStart_;
    std::chrono::nanoseconds quickestRoundTrip_ = std::chrono::nanoseconds::max();
};
