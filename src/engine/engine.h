// The engine: everything the program does with a server, put together and wired, and nothing it
// shows. It owns the screen state, the message list's rows, the connection, the dialogue, the
// download and the program's own tries, and reaches the outside through its ports
// (the client socket, the prompts, the file layer, the entries). The window's handlers are short
// calls into it; a presenter paints its Screen.
//
//   socket read -> Connection::socketread -> Dialogue::advance -> MessageList (rows as records)
//                                         -> BlockLoop::feed -> BlockReplyReader -> FileWriter
#pragma once

#include "download/retry_schedule.h"
#include "imap/list_replies.h"
#include "session/connection.h"
#include "session/dialogue.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class BlockLoop;
class ClientSocket;
class Clock;
class ClockTimer;
class Dialogue;
class DownloadMemory;
class DownloadStart;
class Entries;
class FileLayer;
class LineSecurity;
class MessageList;
class MessageListModel;
class Prompts;
class Reconnector;
class Screen;
class TrustStore;
class UnfinishedDownloads;
class WatchingPrompts;

// What the engine reaches the outside world through.
struct EnginePorts {
    ClientSocket* socket = nullptr;
    Prompts* prompts = nullptr;
    FileLayer* files = nullptr;
    Entries* entries = nullptr;
    // Time: the stall limit, the waits before a try, the rate and how often it is shown. Null:
    // the system's.
    Clock* clock = nullptr;
    // The file of pinned certificates and servers reached over TLS.
    QString trustStoreFile;
    // The list of unfinished downloads kept between runs.
    QString unfinishedDownloadsFile;
    // What the title shows while no mailbox is open.
    QString idleTitle;
    // How long a silent line is waited on before it is given up as stalled.
    std::chrono::milliseconds stallLimit = Connection::DefaultStallLimit;
    // The waits before the program tries a lost line again: the first, and the longest.
    std::chrono::milliseconds firstRetryWait = RetrySchedule::DefaultFirst;
    std::chrono::milliseconds mostRetryWait = RetrySchedule::DefaultMost;
    // The most rows the message list may hold.
    std::int32_t listRowBound = imap::MaxListRows;
    // The quickest round trip from which a line whose server offers compression is compressed.
    std::chrono::nanoseconds compressFromRoundTrip = Connection::DefaultCompressFromRoundTrip;
    // The most a reply of the dialogue may grow to, whatever the mailbox.
    std::size_t maxReplyBytes = Dialogue::MaxReplyBytes;
};

class Engine : public QObject {
    Q_OBJECT
public:
    explicit Engine(EnginePorts ports, QObject* parent = nullptr);
    ~Engine() override;

    // Start-up: the controls a session without a line allows, and the block size read from the
    // entries (one that is not a number is an error). Every part starts with its own first
    // values: offline, no mailbox, no download.
    void start();

    // What the user asks for.
    void connectClicked();
    void disconnectClicked();
    void downloadClicked();
    void resumeClicked();
    void stopClicked();
    // A double click on a row: the download of the message selected.
    void listDoubleClicked();
    void listClicked(std::optional<int> selectedRow);
    void listKeyReleased(std::optional<int> selectedRow);
    // The list of the server's mailboxes beside the mailbox field is opened, or one is chosen
    // from it.
    void mailboxListOpened();
    void mailboxChosen(const QString& name);
    // The window is to close: false when the user keeps it open (a line is up and the question
    // is answered No). Otherwise the download stops, its file closed and remembered, LOGOUT goes
    // out and the line is closed.
    bool close();

    // Runs a handler at the one boundary where events enter: an error it does not handle ends it
    // and is shown in the application's error box; the program goes on.
    void guarded(const std::function<void()>& handler);
    // The same for the ticks of the timers and the events of the line, which a dialogue or a
    // download runs on: an error ends that dialogue or download (the connection is closed), and
    // one error box says why; ticks and events that come while that box is open are not handled.
    void guardedLine(const std::function<void()>& handler);
    // The status line after such an error.
    static inline const QString ClosedAfterErrorText = QStringLiteral("closed after an error");

    Screen& screen() { return *screen_; }
    MessageListModel& rows() { return *rows_; }
    Connection& connection() { return *connection_; }
    Dialogue& dialogue() { return *dialogue_; }
    MessageList& messageList() { return *messageList_; }
    DownloadStart& downloadStart() { return *downloadStart_; }
    BlockLoop& blockLoop() { return *blockLoop_; }
    Reconnector& reconnector() { return *reconnector_; }
    DownloadMemory& downloadMemory() { return *memory_; }
    TrustStore& trustStore() { return *trustStore_; }
    ClientSocket& socket() { return *socket_; }
    Prompts& prompts() { return *prompts_; }
    Clock& clock() { return *clock_; }
    // Looks for a stalled line.
    ClockTimer* stallWatch = nullptr;

private:
    void wire();
    // Runs a click that closes or replaces the line: the program's own tries end first.
    void byUser(const std::function<void()>& handler);
    // Runs a handler; what an error it did not handle says, if one ended it.
    static std::optional<QString> failureOf(const std::function<void()>& handler);

    std::unique_ptr<Clock> ownClock_;
    Clock* clock_;
    std::chrono::milliseconds stallWatchInterval_{1000};
    ClientSocket* socket_;
    Prompts* ownerPrompts_; // the prompts the watching ones pass boxes on to
    std::unique_ptr<WatchingPrompts> watchingPrompts_;
    Prompts* prompts_;
    FileLayer* files_;
    Entries* entries_;
    std::unique_ptr<Screen> screen_;
    std::unique_ptr<MessageListModel> rows_;
    std::unique_ptr<TrustStore> trustStore_;
    std::unique_ptr<LineSecurity> security_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<MessageList> messageList_;
    std::unique_ptr<Dialogue> dialogue_;
    std::unique_ptr<BlockLoop> blockLoop_;
    std::unique_ptr<DownloadStart> downloadStart_;
    std::unique_ptr<Reconnector> reconnector_;
    std::unique_ptr<UnfinishedDownloads> unfinished_;
    std::unique_ptr<DownloadMemory> memory_;
    bool endingAfterError_ = false; // the box of an error that ended the line's work is open
    // The user closes the line (disconnect, connect, closing the window): not a line lost.
    bool closingByUser_ = false;
};
