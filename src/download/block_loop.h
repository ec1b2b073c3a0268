// The block transfer loop: one partial fetch at a time on the ticks of Timer1, each block written
// whole to the target file, and Resume after a lost connection. A download stays bound to the
// message number, size and file it began with, whatever row is selected meanwhile.
#pragma once

#include "imap/block_reply_reader.h"
#include "session/controls.h"
#include "session/session.h"

#include <QString>
#include <cstdint>
#include <string>

class Connection;
class FileLayer;
class Prompts;

// What a download is bound to from its start on.
struct DownloadJob {
    bool valid = false;
    std::int64_t messageNumber = 0;
    std::int64_t size = 0;      // S, as the list gave it when the download began
    std::string sizeText;       // S as the status line shows it
    std::string path;           // the target file
    std::int32_t blockSize = 0; // B
};

class BlockLoop {
public:
    BlockLoop(Session& session, const Controls& controls, Connection& connection, Prompts& prompts,
              FileLayer& files);

    void Timer1Timer();
    void Button5Click();

    // Binds the loop to a new download (the start has settled S, B, the number and the file).
    void bind(const DownloadJob& job) { job_ = job; }
    // Sends the partial fetch for the bytes from offset D on and resets the loop's working state.
    void requestBlock();
    // Whether a block request has been sent and its reply not yet taken.
    bool outstanding() const { return outstanding_; }
    // The bytes of a read while a download runs.
    void feed(std::string_view bytes);
    // Most bytes an answer to one block request may take: the block, its framing and whatever
    // untagged news a server adds, with a wide margin. A server that sends more never stops.
    std::uint64_t replyLimit() const;
    // The file holds the whole message: the loop stops, the user is told, and a new download
    // can be started.
    void complete();
    // The connection is gone: whatever was outstanding will not come.
    void connectionClosed();
    const BlockReplyReader& reader() const { return reader_; }

private:
    void writeBlock();
    // Ends the loop after a failure; the file keeps its whole blocks and Resume is offered.
    void stop(const QString& status, const QString& warning);
    bool fileStillMatches();

    Session& s_;
    const Controls& c_;
    Connection& connection_;
    Prompts& prompts_;
    FileLayer& files_;
    DownloadJob job_;
    BlockReplyReader reader_;
    std::uint64_t fedAtLastTick_ = 0;
    bool outstanding_ = false;
};
