// The block transfer loop: partial fetches of B bytes at consecutive offsets, several in flight at
// once, each reply acted on the moment it is complete. Replies are taken in the order the requests
// went out and each block is written whole, so the file only ever holds whole blocks, in order, and
// its length stays the offset to go on from after a cut. A download stays bound to the message
// number, size and file it began with, whatever row is selected meanwhile.
#pragma once

#include "download/download_job.h"
#include "download/request_window.h"
#include "download/transfer_rate.h"
#include "imap/block_reply_reader.h"
#include "io/file_identity.h"
#include "session/exchange.h"

#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class Clock;
class Connection;
class FileLayer;
class FileWriter;
class MessageListModel;
struct OpenMailbox;
class Prompts;
class Screen;

class BlockLoop : public Exchange {
public:
    // `mailbox`: the one the dialogue opened, where Resume looks for the download's message.
    BlockLoop(Screen& screen, MessageListModel& rows, Connection& connection,
              const OpenMailbox& mailbox, Prompts& prompts, FileLayer& files, Clock& clock);
    ~BlockLoop();

    // Each tick of Timer1 repaints "D of S", the progress bar and the rate, when they changed.
    void Timer1Timer();
    // Ticks while a download runs.
    QTimer Timer1;
    void Button5Click();
    // The stop button: the download ends after the blocks in flight are read and dropped; the
    // file keeps its whole blocks, and Resume goes on from it.
    void stopByUser();
    // After this long without a byte during a download, the rate says how long the line has
    // been quiet.
    static constexpr std::int64_t QuietAfterMs = 5000;
    // "no data for 7 s"
    static QString quietText(std::int64_t quietMs);
    // Resume pressed by the program itself, after it connected again: the same checks.
    void resumeByItself() { Button5Click(); }
    // Takes up a download remembered from an earlier run, the file holding `bytesOnDisk` bytes:
    // through the same checks as Resume (the job's file identity among them).
    void adopt(const DownloadJob& job, std::int64_t bytesOnDisk);

    // Told when a download begins or goes on (its bytes on disk are bytesOnDisk()), when it
    // stops before its end and may be taken up again, when it can't be (its message or file is
    // not what it was), and when it is complete.
    std::function<void(const DownloadJob&)> onBegun;
    std::function<void(const DownloadJob&)> onStopped;
    std::function<void(const DownloadJob&)> onAbandoned;
    std::function<void(const DownloadJob&)> onCompleted;

    // Binds the loop to a new download (the start has settled S, B, the number and the file),
    // handing it the file the start opened and checked, which holds `bytesOnDisk` bytes: the
    // job's identity is that file's.
    void bind(const DownloadJob& job, std::unique_ptr<FileWriter> file, std::int64_t bytesOnDisk);
    // Starts fetching from offset D (bytesOnDisk()) on: the first requests go out.
    // The file is open: handed over by bind(), or opened again and checked by Resume.
    void begin();
    // The file of a download holds more bytes than its message: it is not a download of it.
    static QString longerThanTheMessageText(const DownloadJob& job, std::int64_t length);

    // Whether a download runs: it has not completed or stopped, whatever is in flight.
    bool isRunning() const { return running_; }
    const DownloadJob& job() const { return job_; }
    // The length of the download's file: the offset of its next block.
    std::int64_t bytesOnDisk() const { return bytesOnDisk_; }
    // "D of S": the bytes in the file of the size of the message.
    QString progressText() const;
    // Whether no download stands between two of its blocks: none began, or the last one
    // completed or was given up. A download cut off is not idle until it is taken up again.
    bool isIdle() const { return idle_; }
    // Whether a download waits for Resume (pressed by the user or by the program).
    bool waitsForResume() const { return job_.valid && !running_ && !idle_; }
    // Whether a download runs and waits for replies to its requests.
    bool outstanding() const { return running_ && liveRequests() > 0; }
    // The bytes of the replies to the loop's requests, and of anything the server adds after
    // the last of them.
    void feed(std::string_view bytes);
    void read(std::string_view bytes) override { feed(bytes); }
    // Whether replies to the requests of a download that stopped or completed are still on their
    // way. Until the last one's tagged status line has been read nothing else may go out: the
    // reader of a new request would start wherever the stream stands, inside a message's text.
    bool isDraining() const { return draining_; }
    // Most bytes an answer to one block request may take: the block, its framing and whatever
    // untagged news a server adds, with a wide margin. A server that sends more never stops.
    std::uint64_t replyLimit() const;
    // The file holds the whole message: the loop stops, the user is told, and a new download
    // can be started.
    void complete();
    // The connection is gone: whatever was in flight will not come.
    void connectionClosed();
    // The reader of the oldest request in flight; an idle one when there is none.
    const imap::BlockReplyReader& reader() const {
        return inFlight_.empty() ? idleReader_ : inFlight_.front().reader;
    }
    // Every byte read while a download ran or its replies were awaited.
    std::uint64_t bytesFed() const { return bytesFed_; }
    // The most requests the loop lets be in flight at this point.
    int window() const { return window_.size(); }
    // Keeps this many requests in flight from the next start on (0: the window adapts).
    void setFixedWindow(int blocks) { window_.fix(blocks); }
    int largestWindow() const { return window_.largest(); }

private:
    void send(const std::string& command);
    // Whether a download runs; the stop button and the download button follow it.
    void setRunning(bool running);
    struct Request {
        std::string tag;
        std::int64_t messageNumber = 0;
        std::int64_t offset = 0;
        std::int64_t count = 0;
        bool discard = false; // sent for a download that has stopped: read, never written
        // Asks for the bytes just before the file's end without marking the message read: they
        // must equal the file's last bytes before anything is appended.
        bool tailCheck = false;
        // Every request's reader is fed the whole stream from the moment the request leaves:
        // a server may send the data of later requests before the status line of an earlier one.
        imap::BlockReplyReader reader;
        std::uint64_t fedAsHead = 0; // bytes its reader had been fed when it came to the front
    };
    enum class BoxKind { Information, Warning };

    std::size_t liveRequests() const;
    // Sends requests until the window is full or the message is asked for to its end.
    void fillWindow();
    void sendRequest();
    void sendTailCheck();
    // The next request has come to the front of the queue.
    void nextToFront();
    // The reply at the front of the queue is complete: write its block or end the download.
    void takeReply();
    // Whether the file's last bytes are the message's bytes there; stops the download when not.
    bool tailMatches(const imap::BlockReplyReader& reply, const Request& request);
    bool writeBlock(std::string_view block);
    bool openFile();
    static QString changedWhileRunningText(const std::string& path);
    // Opens the download's file again, without following a link, and makes sure it is the file
    // the download began in and no longer than the message; nothing, with the words that say
    // why, when it is not.
    std::unique_ptr<FileWriter> reopenFile(QString* word);
    // Hands the file to the disk when it has not been for a while, and checks that no other
    // program moved or changed it meanwhile.
    bool syncFile();
    bool closeFile(std::string* error);
    // Ends the loop after a failure; the file keeps its whole blocks and Resume is offered.
    // `usable`: the file can be taken up again later; not when its message or bytes are wrong.
    void stop(const QString& status, const QString& warning, bool usable = true);
    // Ends a Resume that can't go on: the download is given up, and the user told why.
    void giveUp(const QString& warning);
    // The file could not take a block (the reason in `error`); Resume asks for it again.
    void stopOnWriteError(const std::string& error);
    // Replies still on their way belong to a download that no longer runs.
    void discardInFlight();
    // The last reply still on its way has been read to its end: Resume, when a stop waits for it.
    void drained();
    void finish();
    // Resume's check of the file: the same file, taken up at its real length. Shows the words
    // and returns false when it can't be taken up.
    bool fileStillMatches();
    void showProgress();
    void clearRate();
    // Boxes asked for while a read is being taken in are shown once it has been: a box runs the
    // event loop, and the next read must not overtake the rest of this one.
    void report(BoxKind kind, const QString& text);

    Screen& screen_;
    MessageListModel& rows_;
    Connection& connection_;
    const OpenMailbox& mailbox_;
    Prompts& prompts_;
    FileLayer& files_;
    DownloadJob job_;
    std::int64_t bytesOnDisk_ = 0; // length of the target file = offset of the next block
    bool idle_ = true;
    imap::BlockReplyReader idleReader_;
    std::deque<Request> inFlight_;
    std::int64_t nextOffset_ = 0; // where the next request starts
    bool running_ = false;
    bool endSeen_ = false; // a short reply: the message ends before its listed size
    bool draining_ = false;
    bool resumeAfterDrain_ = false; // a stop offers Resume once the drain is over
    // The file of the download whose line went while it ran (a download is its file, as in the
    // store of unfinished ones): taken up again, it starts with a small window.
    std::optional<std::string> lineWentFor_;
    RequestWindow window_;
    TransferRate rate_;
    std::unique_ptr<FileWriter> file_;
    Clock& clock_;                // the times of blocks and samples
    std::int64_t lastSyncMs_ = 0; // when the file was last handed to the disk
    std::int64_t lastRateShownMs_ = 0;
    std::int64_t lastByteMs_ = 0; // when the line last brought a byte during the download
    bool progressDirty_ = false;
    int feeding_ = 0;
    std::uint64_t bytesFed_ = 0;
    std::string held_; // bytes of reads that came while a box of an earlier read was open
    std::deque<std::pair<BoxKind, QString>> boxes_;
};
