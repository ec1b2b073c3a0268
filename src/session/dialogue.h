// The session dialogue: from a fresh connection to a filled list. Each step is taken the moment the
// reply to the last command is complete: the connection's response reader finds its tagged status
// line as the bytes arrive, and every read asks the dialogue to go on.
#pragma once

#include "imap/list_replies.h"
#include "imap/mailbox_list.h"
#include "imap/response_reader.h"
#include "session/exchange.h"
#include "text/secure_bytes.h"

#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class Connection;
class ClientSocket;
class Entries;
class LineSecurity;
class MessageList;
class MessageListModel;
class Prompts;
class Screen;

// The mailbox the last accepted SELECT opened: what the listing asks for, and where a download is
// noted to be.
struct OpenMailbox {
    std::string name;              // UTF-8
    std::uint64_t uidValidity = 0; // from the SELECT reply
    std::int32_t messageCount = 0; // EXISTS in the SELECT reply
};

class Dialogue : public Exchange {
public:
    // Where the dialogue stands: its steps from the line up to the listing's end.
    enum class Step : std::uint8_t {
        Idle,             // no session
        AwaitGreeting,    // connected; waiting for the greeting
        CapabilitySent,   // before LOGIN: what the server offers
        StartTlsSent,     // then the upgrade of the line to TLS
        LoginSent,        //
        LineTimed,        // after LOGIN, where the server offers COMPRESS=DEFLATE: a NOOP
                          // times the line, unless it is known to be a quick one
        CompressSent,     // where the line is slow enough for deflating to pay
        SelectSent,       //
        MailboxesAsked,   // SELECT refused: the server's mailboxes, to offer in its place
        CountRead,        // SELECT accepted; the size request is next
        SizesRequested,   //
        SizesListed,      // the header request is next
        HeadersRequested, //
        NamesAsked,       // listed; the user opened the list of the server's mailboxes
        Listed            // listing complete: the user's turn
    };

    Dialogue(Screen& screen, Entries& entries, MessageListModel& rows, Connection& connection,
             ClientSocket& socket, MessageList& list, Prompts& prompts);

    // The line is up: the dialogue runs from the greeting on.
    void lineUp();
    // The dialogue runs on from where it was held.
    void begin();
    // The line is gone: the dialogue is over, and what it read of a reply goes.
    void lineClosed();
    Step step() const { return step_; }
    // Puts the dialogue at a step without the exchange that leads there: for tests that begin
    // at a step.
    void stepTo(Step step) { step_ = step; }
    // Whether the dialogue waits for the server: it runs, between the line up and the listing's
    // end.
    bool isWaiting() const { return running_ && isListing(step_); }
    // The steps from the greeting to the header reply.
    static bool isListing(Step step) { return step != Step::Idle && step != Step::Listed; }
    // Whether the dialogue runs: from the line up to the end of the listing, unless held.
    bool isRunning() const { return running_; }
    // The dialogue stops where it is: a box of its own is open, it is over, or an error ended it.
    void hold();
    // Takes every step the replies read so far allow. Called after each read of the dialogue's
    // reply; a call while a box of an earlier step is open waits for that step to end, which
    // then goes on by itself. Nothing happens while the dialogue is held.
    void advance();
    // A tick of Timer2 goes on where a read could not: after the dialogue was held.
    void Timer2Timer();
    // Ticks while the dialogue runs.
    QTimer Timer2;
    // The line has been upgraded to TLS after STARTTLS: the capabilities are asked for again.
    void upgraded();
    // The next SELECT asks for this mailbox instead of the one EditMB names (once; empty: none).
    void selectNext(const QString& mailbox) { nextMailbox_ = mailbox; }

    // The user opened the list of the server's mailboxes beside the mailbox field: the names are
    // asked for once per line, when nothing else is on its way; the screen shows them.
    void askMailboxNames();
    // The user chose a mailbox from that list: it becomes the mailbox entry, and it is opened and
    // listed in place of the one shown, on the same line.
    void openMailbox(const QString& name);
    // What the list of mailboxes says while the server is asked, and while it can't be.
    static inline const QString AskingText = QStringLiteral("asking the server...");
    static inline const QString NotNowText =
        QStringLiteral("the mailboxes can be listed once the download has ended");

    // The mailbox the last accepted SELECT opened.
    const OpenMailbox& mailbox() const { return mailbox_; }
    // The disconnect showed the idle title: the count of messages goes with it.
    void forgetMessageCount() { mailbox_.messageCount = 0; }

    // The bytes of the replies to the dialogue's commands, and of the greeting: taken in at once
    // and acted on once the read is handed out whole. The list replies go to the list's parsers
    // as they come.
    void read(std::string_view bytes) override;
    void readEnd() override { advance(); }
    // The reply as read so far (none of a list reply, which is parsed as it comes), and the reader
    // fed the same bytes: it says the moment the reply to the current command is complete.
    const std::string& reply() const { return reply_; }
    const imap::ResponseReader& replyReader() const { return replyReader_; }

    // Upper bound of the dialogue's reply for the current state and mailbox, in bytes: far above
    // what any honest reply needs, so only a server that never stops talking reaches it.
    std::size_t replyLimit() const;
    // The most any reply of the dialogue may grow to, whatever message count the server declared:
    // the header reply of a mailbox of a hundred thousand messages fits several times over.
    static constexpr std::size_t MaxReplyBytes = std::size_t(256) << 20;
    // The bound of a reply that is not part of the listing (greeting, LOGIN, SELECT): a few lines.
    static constexpr std::size_t BaseReplyBytes = std::size_t(1) << 20;
    // The bound replyLimit() keeps to; a test lowers it to reach it without sending 256 MiB.
    std::size_t maxReplyBytes = MaxReplyBytes;

    // Called once the list of the selected mailbox is complete (not when a part was refused).
    std::function<void()> onListed;
    // Whether no download stands between two of its blocks: the listing's end then offers
    // Download, and otherwise Resume.
    std::function<bool()> isDownloadIdle;
    // Whether this listing is a try of the program's own to take a download up again: the list
    // and the progress bar then stay as they are until the new listing is whole.
    std::function<bool()> keepsWhatIsShown;
    // Whether no download runs nor has replies on their way: a command of the dialogue's own may
    // go out between the listing and the next download.
    std::function<bool()> lineIsFree;

    // The status line after a list reply was refused, and the warning that says why.
    static inline const QString ListRefusedText = QStringLiteral("list refused");
    static QString refusalText(imap::ListRefusal refusal, std::int32_t rowBound);

private:
    // The next command's reply is awaited: what is read from here on is its own.
    void expectReply();
    // Whatever is read from here on belongs to no command (the greeting, a line just upgraded).
    void expectUntagged();
    // The reply has been read whole, or refused: its memory goes now, not at the next command.
    void dropReply();
    // The tagged status line of the current command, once it has arrived whole.
    const imap::TaggedStatus* replyStatus() const;
    void takeStep();
    void send(const std::string& command);
    void send(const SecureBytes& command);
    // Before LOGIN: CAPABILITY, STARTTLS, LOGIN or a refusal, as the line's security decides.
    void negotiate();
    // LOGIN, with a user name or password beyond ASCII as a literal: in turns, each sent once
    // the server asks for it, unless it offers LITERAL+.
    void login();
    // A continuation request has come for the next turn of LOGIN: it goes out.
    void continueLogin();
    void forgetLogin();
    // COMPRESS DEFLATE.
    void compressLine();
    // SELECT of the mailbox named in EditMB; a name that can't be sent leads to the prompt.
    void selectMailbox();
    // The prompt for another name after a refused SELECT, with the server's mailboxes to choose
    // from; the user may also end the session there.
    void askForMailbox();
    // The text of that prompt: the name that was tried goes with it.
    static QString noSuchMailboxPrompt(const QString& tried);
    // The listing ends; `complete` when every part of it was answered.
    void endListing(bool complete);
    bool keepsShown() const;
    // The names of the last LIST on the screen.
    void showMailboxNames();
    bool freeForOwnCommand() const;
    // A list reply said more than the mailbox holds: the line is closed, as for any reply the
    // program can't read, and one box says why.
    void refuseListing(imap::ListRefusal refusal);
    // The line is closed and the dialogue ends: with a warning, or quietly where the user chose so.
    void endSession(const QString& warning);
    void closeSession();

    Screen& screen_;
    Entries& entries_;
    MessageListModel& rows_;
    Connection& connection_;
    ClientSocket& socket_;
    MessageList& list_;
    Prompts& prompts_;
    Step step_ = Step::Idle;
    std::string reply_; // the reply as read so far
    imap::ResponseReader replyReader_;
    OpenMailbox mailbox_;
    QString selectedName_; // the mailbox name the last SELECT asked for
    std::vector<imap::ListedMailbox> listed_;
    bool namesKnown_ = false; // a LIST on this line was answered
    // Download and Resume as they were when the names were asked for: no command of the download
    // may go out while the dialogue's is on its way.
    bool downloadWas_ = false;
    bool resumeWas_ = false;
    QString nextMailbox_;
    // The turns of the LOGIN under way (they hold the password) and how many have gone out.
    std::vector<SecureBytes> loginTurns_;
    std::size_t loginTurnsSent_ = 0;
    bool advancing_ = false;
    bool running_ = false;
};
