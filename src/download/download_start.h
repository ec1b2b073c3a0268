// The download start: from the selected row to a running download into the chosen file, either a
// new file from byte 0 or an existing one taken up again from its length.
#pragma once

#include "download/save_name.h"
#include "io/file_layer.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class BlockLoop;
class Connection;
struct DownloadJob;
class Dialogue;
class Entries;
class MessageList;
class Prompts;
class Screen;

class DownloadStart {
public:
    // `dialogue`: where the session stands, and the mailbox it opened, which the download is
    // noted to be in.
    DownloadStart(Screen& screen, Entries& entries, const MessageList& list, BlockLoop& loop,
                  Connection& connection, const Dialogue& dialogue, Prompts& prompts,
                  FileLayer& files);

    void download();

    // Start-up: the block size typed in Edit1, taken as it is; each download settles it again.
    void readBlockSize();
    // The block size of the last download started, or the one read at start-up.
    std::int32_t blockSize() const { return blockSize_; }

    // The save dialog's filters, in order: msg, b64, txt, everything.
    static const QStringList& filters();
    // The file name with the chosen filter's extension, when the name does not hold it already.
    static QString withExtension(const QString& fileName, int filterIndex);

    // The block size typed in Edit1: its decimal value, or the error box's "not a valid integer"
    // for anything else (letters, or more than fits).
    static std::int32_t blockSizeOf(const QString& text);

    // Said when a download is asked for while the replies to the last one's requests are still
    // on their way.
    static inline const QString DrainingText =
        QStringLiteral("The server is still answering the last download. Please wait a moment.");

private:
    void settleBlockSize();
    // Opens the target for the download (never through a link, never waiting on a FIFO) and
    // notes in the job which file it is; nothing, after a word to the user, when it can't be.
    std::unique_ptr<FileWriter> openTarget(DownloadJob& job,
                                           FileLayer::Mode mode = FileLayer::Mode::Append);
    // Returns the bytes the progress shows afterwards.
    std::int64_t resumeRoad(const QString& path, DownloadJob job);
    void newFileRoad(DownloadJob job);

    Screen& screen_;
    Entries& entries_;
    const MessageList& list_;
    BlockLoop& loop_;
    Connection& connection_;
    const Dialogue& dialogue_;
    Prompts& prompts_;
    FileLayer& files_;
    QString dialogFileName_; // what the next save dialog opens with, when it is kept
    SaveProposal proposal_;  // what it opens with otherwise
    std::int32_t blockSize_ = 0;
};
