// The connection and the command channel: the connect and disconnect buttons, the handlers of the
// client socket's events, and sendCommand (with continueCommand for a command sent in turns),
// through which every command leaves the program.
#pragma once

#include "imap/tls_policy.h"
#include "session/defaults.h"
#include "session/session.h"

#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

class ClientSocket;
class Clock;
class Entries;
class LineSecurity;
class MessageListModel;
class Prompts;
class Screen;

class Connection {
public:
    // How long the program waits for a byte from the server (the greeting, a dialogue reply or a
    // block) before it gives the line up as stalled.
    static constexpr std::chrono::milliseconds DefaultStallLimit{60000};

    Connection(Session& session, Screen& screen, Entries& entries, MessageListModel& list,
               ClientSocket& socket, Prompts& prompts, std::chrono::milliseconds stallLimit,
               Clock& clock);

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

    void sendCommand(const std::string& command);
    // Sends the next turn of the current command, once the server has asked for it with a
    // continuation request: no tag, CR LF after it.
    void continueCommand(const std::string& turn);
    // The same for a command or turn that holds the password: the line is put together in wiped
    // memory, which is wiped again once the socket has taken it.
    void sendCommand(const SecureBytes& command);
    void continueCommand(const SecureBytes& turn);

    // Called when the line is up and the greeting is awaited: the dialogue begins.
    std::function<void()> onLineUp;
    // Called after each read of the dialogue's reply: the dialogue goes on once it is complete.
    std::function<void()> onReplyBytes;
    // Where the bytes read during a download go; the download installs its block reader here.
    std::function<void(std::string_view)> onFetchBytes;
    // Called after each reset of a closing handler (disconnect, discon, errconn), so that the
    // download can drop what it was waiting for.
    std::function<void()> onClosed;

    // The security of the line: told at connect and when the line is up; its question about a
    // certificate holds off the stall watch.
    LineSecurity* security = nullptr;

    // Whether the program is waiting for the server; the stall watch looks at nothing else.
    std::function<bool()> isWaitingForServer;
    // Whether replies to the block requests of a download that has ended are still on their way.
    // Their bytes go to the download whatever the state, and no command leaves before their
    // tagged ends have been read: its reply would be read from inside one of them.
    std::function<bool()> isDraining;
    // Whether the line is being closed on the program's own account (see abandon).
    bool isAbandoning() const { return abandoning_; }

    // Called every second or so: a line that has been waited on with nothing arriving for the
    // stall limit is closed, and the status line says why.
    void checkStall();
    // Closes the connection on the program's own account; the status line keeps the given text
    // instead of "DISCONNECTED", so the user sees why the line was dropped.
    void abandon(const QString& status);

    // Upper bound of the dialogue's reply for the current state and mailbox, in bytes: far above
    // what any honest reply needs, so only a server that never stops talking reaches it.
    std::size_t replyLimit() const;
    // The most any reply of the dialogue may grow to, whatever message count the server declared:
    // the header reply of a mailbox of a hundred thousand messages fits several times over.
    static constexpr std::size_t MaxReplyBytes = std::size_t(256) << 20;
    // The bound replyLimit() keeps to; a test lowers it to reach it without sending 256 MiB.
    std::size_t maxReplyBytes = MaxReplyBytes;

    std::chrono::milliseconds stallLimit() const { return stallLimit_; }

    // Whether the host text is used as a numeric address: only digits and dots, or empty.
    static bool isAddressText(const QString& host);

    // The warning for a user name or password that no command line can carry.
    static inline const QString LineBreakInEntriesText =
        QStringLiteral("The user name and the password must not contain line breaks or zero "
                       "characters");
    // The warning for a user name or password with characters the code page they are sent in
    // lacks: sent with '?' in their place, they would be another name or password.
    static inline const QString BeyondWindows1251Text =
        QStringLiteral("The user name and the password can hold only characters of the "
                       "Windows-1251 code page (Latin and Cyrillic letters, digits and common "
                       "signs)");

private:
    void open(const QString& host, int port);
    void noteActivity();
    // What the three closing handlers reset beyond their common part.
    struct CloseResets {
        bool windowTitle = false;    // the title and the message count (the button alone)
        bool progressBar = false;    // the bar back to 0 (the disconnect event alone)
        bool loopAndReplies = false; // the dialogue's reply (not after an error)
    };
    void resetAfterClose(CloseResets resets);
    QString closedText() const;

    Session& s_;
    Screen& screen_;
    Entries& entries_;
    MessageListModel& list_;
    ClientSocket& socket_;
    Prompts& prompts_;
    std::chrono::milliseconds stallLimit_;
    Clock& clock_;
    std::chrono::nanoseconds lastActivity_{};
    QString keptStatus_; // set while abandon() closes the line
    bool abandoning_ = false;
    // Where the last connect went, for reconnect().
    QString lastHost_;
    int lastPort_ = defaults::Port;
    imap::SecurityMode lastMode_ = imap::SecurityMode::Auto;
};
