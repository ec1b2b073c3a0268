// What the program remembers of downloads that stopped before their end, between its runs: each
// download is written down when it begins or goes on and whenever it stops unfinished, and
// forgotten when it completes or can't be taken up again. Once the list of a server's mailbox is
// complete, the program offers to continue those of that server, user and mailbox, each through
// the same checks as Resume. Downloads of messages the server names by number only (no UID) are
// not remembered: nothing would find the message again for sure.
#pragma once

#include <QString>
#include <functional>
#include <string>

class BlockLoop;
struct LineLogin;
class MessageListModel;
struct DownloadJob;
struct OpenMailbox;
class Prompts;
class UnfinishedDownloads;

class DownloadMemory {
public:
    // `login` and `mailbox`: the line's and the one the dialogue opened, which the downloads
    // offered are looked up under.
    DownloadMemory(const LineLogin& login, const OpenMailbox& mailbox, const MessageListModel& rows,
                   BlockLoop& loop, Prompts& prompts, UnfinishedDownloads& store);

    // The download began or went on, or stopped unfinished: its bytes on disk are the loop's.
    void remember(const DownloadJob& job);
    // The download completed, or can't be taken up again.
    void forget(const DownloadJob& job);

    // The list of the session's mailbox is complete: offers the downloads remembered for it, one
    // question each, until one is taken up (one download runs at a time; the others are offered
    // at the next listing). Those whose file or message is no longer what it was are forgotten,
    // and the user is told.
    void offer();

    // Called with the reason the first time this run that the list can't be written: a download
    // runs on, but would not be offered after the next start.
    std::function<void(const QString&)> onStoreError;

private:
    void forgetFile(const std::string& path);
    void storeFailed(const QString& error);

    const LineLogin& login_;
    const OpenMailbox& mailbox_;
    const MessageListModel& rows_;
    BlockLoop& loop_;
    Prompts& prompts_;
    UnfinishedDownloads& store_;
    bool storeErrorTold_ = false;
};
