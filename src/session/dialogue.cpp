#include "session/dialogue.h"

#include "imap/commands.h"
#include "imap/imap_quote.h"
#include "imap/imap_reply.h"
#include "imap/list_replies.h"
#include "imap/tls_policy.h"
#include "session/client_socket.h"
#include "session/connection.h"
#include "session/defaults.h"
#include "session/display_text.h"
#include "session/entries.h"
#include "session/line_security.h"
#include "session/message_list.h"
#include "session/message_list_model.h"
#include "session/prompts.h"
#include "session/screen.h"
#include "session/status_texts.h"

#include <QScopeGuard>

#include <algorithm>

namespace {

const QString Inbox = QString::fromLatin1(defaults::Mailbox);

bool isOk(const imap::TaggedStatus* status) {
    return status && status->status == imap::ReplyStatus::Ok;
}

bool isRefusal(const imap::TaggedStatus* status) {
    return status && status->status != imap::ReplyStatus::Ok;
}

QString serverWords(const imap::TaggedStatus* status) {
    return serverText(status->text);
}

} // namespace

Dialogue::Dialogue(Screen& screen, Entries& entries, MessageListModel& rows, Connection& connection,
                   ClientSocket& socket, MessageList& list, Prompts& prompts)
    : screen_(screen), entries_(entries), rows_(rows), connection_(connection), socket_(socket),
      list_(list), prompts_(prompts) {
    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer2.setInterval(100);
}

void Dialogue::lineUp() {
    step_ = Step::AwaitGreeting;
    listed_.clear();
    namesKnown_ = false;
    screen_.setMailboxNames({});
    // The greeting belongs to no command: nothing completes the reply until LOGIN is sent.
    expectUntagged();
    begin();
}

void Dialogue::begin() {
    running_ = true;
    Timer2.start();
}

void Dialogue::lineClosed() {
    step_ = Step::Idle;
    screen_.setEnabled(Screen::Command::MailboxChoice, false);
    screen_.setMailboxNames({});
    expectUntagged();
    dropReply();
    hold();
}

void Dialogue::expectReply() {
    reply_.clear();
    replyReader_.reset(connection_.nextTag());
}

void Dialogue::expectUntagged() {
    reply_.clear();
    replyReader_.reset({});
}

void Dialogue::dropReply() {
    std::string().swap(reply_);
    list_.dropReplies();
}

void Dialogue::read(std::string_view bytes) {
    // The list replies go to the list as they arrive, and are kept nowhere: a mailbox of any size
    // costs its rows, never a copy of their replies.
    if (step_ == Step::SizesRequested) {
        replyReader_.feed(bytes, &list_.sizeSink());
    } else if (step_ == Step::HeadersRequested) {
        replyReader_.feed(bytes, &list_.headerSink());
    } else {
        reply_ += bytes;
        replyReader_.feed(bytes);
    }
    if (!keepsShown())
        screen_.stepProgress();
    // A line or a literal beyond the reader's bounds can't be held either.
    if (replyReader_.bytesFed() > replyLimit() || replyReader_.failed()) {
        dropReply();
        connection_.abandon(statusText::of(statusText::TooMuchData));
        prompts_.warning(QStringLiteral("The server sent far more than an answer to the last "
                                        "command can hold. The connection is closed."));
    }
}

void Dialogue::hold() {
    running_ = false;
    Timer2.stop();
}

void Dialogue::advance() {
    // Held, the dialogue stays where it is (a box of its own is open, or the listing is over).
    if (advancing_ || !running_)
        return;
    advancing_ = true;
    // An error that ends a step midway must not leave the dialogue held for good.
    const auto released = qScopeGuard([this] { advancing_ = false; });
    // Each step leaves its state or sends a command when it acts; a step that does neither waits
    // for more of the reply. The bound is far above the steps of a whole listing.
    for (int i = 0; i < 16 && isListing(step_); ++i) {
        const Step before = step_;
        const std::int32_t tag = connection_.tagNumber();
        takeStep();
        if (step_ == before && connection_.tagNumber() == tag)
            break;
    }
    if (step_ == Step::Listed)
        hold();
}

std::size_t Dialogue::replyLimit() const {
    // Greeting, LOGIN and SELECT replies are a few lines; the list replies grow with the mailbox:
    // a size line is some 40 bytes and four header fields rarely pass a few kilobytes.
    constexpr std::size_t base = BaseReplyBytes;
    // The count is the server's own word, so it widens the bound only up to maxReplyBytes, and
    // only as far as the rows the list may hold: a reply for more is refused anyway.
    const std::size_t messages =
        std::size_t(std::clamp(mailbox_.messageCount, 0, list_.rowBound()));
    const Step state = step_;
    if (state == Step::SizesRequested || state == Step::SizesListed)
        return std::min(base + messages * 256, maxReplyBytes);
    // The server's mailboxes: a line each, the names no longer than the parser keeps.
    if (state == Step::MailboxesAsked || state == Step::NamesAsked)
        return std::min(base + imap::MaxMailboxNames * (imap::MaxMailboxNameBytes + 64),
                        maxReplyBytes);
    // Headers come only for the rows the size reply made.
    if (state == Step::HeadersRequested)
        return std::min(base + std::min(messages, std::size_t(list_.listedCount())) * (64u << 10),
                        maxReplyBytes);
    return base;
}

void Dialogue::Timer2Timer() {
    advance();
}

const imap::TaggedStatus* Dialogue::replyStatus() const {
    const imap::ResponseReader& reader = replyReader_;
    if (!reader.complete() || reader.tag() != connection_.currentTag())
        return nullptr;
    return &*reader.status();
}

void Dialogue::takeStep() {
    switch (step_) {
    case Step::HeadersRequested: {
        const imap::TaggedStatus* status = replyStatus();
        if (isOk(status)) {
            const imap::ListRefusal refusal = list_.finishHeaders(true);
            // The reply has been read whole; what is left of it is not looked at again.
            dropReply();
            if (refusal != imap::ListRefusal::None) {
                refuseListing(refusal);
                break;
            }
            endListing(true);
        } else if (isRefusal(status)) {
            dropReply();
            endListing(false);
            prompts_.warning(QStringLiteral("The server refused the message headers: ") +
                             serverWords(status));
        }
        break;
    }
    case Step::SizesListed:
        if (isOk(replyStatus())) {
            list_.beginHeaders(mailbox_.messageCount);
            send(imap::headerListRequest(mailbox_.messageCount));
            step_ = Step::HeadersRequested;
        }
        break;
    case Step::SizesRequested: {
        const imap::TaggedStatus* status = replyStatus();
        if (isOk(status)) {
            if (const imap::ListRefusal refusal = list_.finishSizes(true);
                refusal != imap::ListRefusal::None) {
                refuseListing(refusal);
                break;
            }
            step_ = Step::SizesListed;
            if (entries_.shortHeaders())
                endListing(true);
        } else if (isRefusal(status)) {
            dropReply();
            endListing(false);
            prompts_.warning(QStringLiteral("The server refused the list of messages: ") +
                             serverWords(status));
        }
        break;
    }
    case Step::CountRead:
        if (isOk(replyStatus())) {
            // An empty mailbox has no range to ask for: servers answer "1:0" with BAD.
            if (mailbox_.messageCount <= 0) {
                rows_.clear();
                endListing(true);
                break;
            }
            // With each size its UID: a download is bound to the UID, which stays with the
            // message when other messages go.
            list_.beginListing(keepsShown());
            list_.beginSizes(mailbox_.messageCount);
            send(imap::sizeListRequest(mailbox_.messageCount));
            step_ = Step::SizesRequested;
        }
        break;
    case Step::SelectSent: {
        const imap::TaggedStatus* status = replyStatus();
        if (isOk(status)) {
            const std::uint64_t validity = imap::uidValidityOf(reply_);
            // A selection made in another mailbox names a UID that means nothing here.
            if (mailbox_.name != selectedName_.toStdString() || mailbox_.uidValidity != validity)
                list_.forgetSelection();
            mailbox_.messageCount = imap::existsCount(reply_);
            mailbox_.uidValidity = validity;
            mailbox_.name = selectedName_.toStdString();
            const QString shown =
                QStringLiteral("messages: ") + QString::number(mailbox_.messageCount);
            screen_.setTitle(shown);
            screen_.setStatus(shown);
            step_ = Step::CountRead;
        } else if (isRefusal(status)) {
            // The names go with the question; without them it is asked all the same.
            send(imap::listCommand());
            step_ = Step::MailboxesAsked;
        }
        break;
    }
    case Step::MailboxesAsked: {
        const imap::TaggedStatus* status = replyStatus();
        if (!status)
            break;
        if (isOk(status)) {
            listed_ = imap::parseMailboxList(reply_, connection_.currentTag()).mailboxes;
            namesKnown_ = true;
            showMailboxNames();
        }
        dropReply();
        askForMailbox();
        break;
    }
    case Step::NamesAsked: {
        const imap::TaggedStatus* status = replyStatus();
        if (!status)
            break;
        listed_.clear();
        if (isOk(status))
            listed_ = imap::parseMailboxList(reply_, connection_.currentTag()).mailboxes;
        // A refusal is an answer too: asking again would bring the same.
        namesKnown_ = true;
        dropReply();
        step_ = Step::Listed;
        screen_.setEnabled(Screen::Command::Download, downloadWas_);
        screen_.setEnabled(Screen::Command::Resume, resumeWas_);
        showMailboxNames();
        break;
    }
    case Step::LoginSent: {
        const imap::TaggedStatus* status = replyStatus();
        // A tagged NO or BAD in place of the continuation request is a refusal like any other.
        if (isOk(status)) {
            forgetLogin();
            // What the server offers once logged in comes with the OK of LOGIN; a server that
            // names nothing there is not asked again.
            const std::optional<imap::Capabilities> offered = imap::capabilitiesIn(reply_);
            if (offered && offered->has(imap::CompressDeflateCapability) &&
                !connection_.isCompressed() && connection_.compressionPays()) {
                // The greeting and LOGIN wait on the server's own work (a process started, a
                // password checked) as much as on the line: a NOOP times the line alone.
                if (connection_.compressFromRoundTrip.count() > 0) {
                    send(imap::noopCommand());
                    step_ = Step::LineTimed;
                    break;
                }
                compressLine();
                break;
            }
            step_ = Step::SelectSent;
            selectMailbox();
        } else if (isRefusal(status)) {
            forgetLogin();
            endSession(QStringLiteral("Login and/or password incorrect"));
        } else {
            continueLogin();
        }
        break;
    }
    case Step::LineTimed:
        if (replyStatus()) {
            if (connection_.compressionPays()) {
                compressLine();
            } else {
                step_ = Step::SelectSent;
                selectMailbox();
            }
        }
        break;
    case Step::CompressSent:
        // A refusal costs only the compression: the connection keeps the line plain and says
        // so beside its security.
        if (replyStatus()) {
            step_ = Step::SelectSent;
            selectMailbox();
        }
        break;
    case Step::CapabilitySent:
        // A refused CAPABILITY names nothing: the security decides on that.
        if (replyStatus())
            negotiate();
        break;
    case Step::StartTlsSent: {
        const imap::TaggedStatus* status = replyStatus();
        if (isOk(status)) {
            const bool bytesAfterOk = replyReader_.bytesFed() > status->end;
            expectUntagged();
            if (!connection_.security->beginUpgrade(bytesAfterOk))
                endSession(LineSecurity::BytesBeforeHandshakeText);
        } else if (isRefusal(status)) {
            endSession(QStringLiteral("The server refused STARTTLS: ") + serverWords(status) +
                       QStringLiteral(". The connection is closed."));
        }
        break;
    }
    case Step::AwaitGreeting:
        if (imap::greetingHasOk(reply_) && imap::isGreetingComplete(reply_))
            negotiate();
        break;
    default:
        break;
    }
}

void Dialogue::negotiate() {
    const imap::NextStep next =
        connection_.security ? connection_.security->next(reply_) : imap::NextStep::Login;
    switch (next) {
    case imap::NextStep::Login:
        login();
        break;
    case imap::NextStep::AskCapabilities:
        send(imap::capabilityCommand());
        connection_.security->capabilitiesAsked();
        step_ = Step::CapabilitySent;
        break;
    case imap::NextStep::StartTls:
        send(imap::startTlsCommand());
        step_ = Step::StartTlsSent;
        break;
    case imap::NextStep::AskPlainLogin: {
        const bool allowed = connection_.security->allowPlainLogin();
        // The box ran the event loop: the connection may have gone meanwhile.
        if (!socket_.isOpen() || step_ == Step::Idle)
            break;
        if (allowed)
            login();
        else
            closeSession();
        break;
    }
    default:
        endSession(LineSecurity::refusalText(next));
        break;
    }
}

void Dialogue::upgraded() {
    if (step_ == Step::StartTlsSent && socket_.isEncrypted())
        negotiate();
}

void Dialogue::login() {
    // What the server offers was said in the reply just read: the greeting, or the answer to
    // CAPABILITY (after STARTTLS, the one asked on the encrypted line).
    const std::optional<imap::Capabilities> offered = imap::capabilitiesIn(reply_);
    const imap::LiteralForm form = offered && offered->has("LITERAL+")
                                       ? imap::LiteralForm::NonSynchronizing
                                       : imap::LiteralForm::Synchronizing;
    std::optional<std::vector<SecureBytes>> turns = imap::loginTurns(
        connection_.lineLogin().login, connection_.lineLogin().password.view(), form);
    // The connect button refused such entries already; this keeps them off the line whatever
    // path led here.
    if (!turns) {
        endSession(Connection::LineBreakInEntriesText);
        return;
    }
    loginTurns_ = std::move(*turns);
    loginTurnsSent_ = 1;
    send(loginTurns_.front());
    // A turn that went out is needed no more.
    loginTurns_.front().clear();
    step_ = Step::LoginSent;
}

void Dialogue::continueLogin() {
    // Each continuation request lets one more turn go; the reader counts them since LOGIN left.
    if (loginTurnsSent_ >= loginTurns_.size() ||
        std::size_t(replyReader_.continuations()) < loginTurnsSent_)
        return;
    connection_.continueCommand(loginTurns_[loginTurnsSent_]);
    loginTurns_[loginTurnsSent_].clear();
    ++loginTurnsSent_;
}

void Dialogue::forgetLogin() {
    std::vector<SecureBytes>().swap(loginTurns_);
    loginTurnsSent_ = 0;
}

void Dialogue::send(const std::string& command) {
    expectReply();
    connection_.sendCommand(*this, command);
}

void Dialogue::send(const SecureBytes& command) {
    expectReply();
    connection_.sendCommand(*this, command);
}

void Dialogue::compressLine() {
    expectReply();
    connection_.sendCompress(*this);
    step_ = Step::CompressSent;
}

void Dialogue::selectMailbox() {
    const QString name = nextMailbox_.isEmpty() ? entries_.mailbox() : nextMailbox_;
    nextMailbox_.clear();
    const std::u16string units(reinterpret_cast<const char16_t*>(name.constData()),
                               std::size_t(name.size()));
    const std::optional<std::string> command = imap::selectCommand(units);
    if (!command) {
        prompts_.warning(QStringLiteral("The mailbox name must not contain line breaks or zero "
                                        "characters"));
        askForMailbox();
        return;
    }
    selectedName_ = name;
    // A name the server listed goes back as the server spells it.
    for (const imap::ListedMailbox& listed : listed_)
        if (QString::fromStdU16String(listed.name) == name)
            if (std::optional<std::string> exact = imap::selectListedCommand(listed.raw)) {
                send(*exact);
                step_ = Step::SelectSent;
                return;
            }
    send(*command);
    step_ = Step::SelectSent;
}

void Dialogue::askForMailbox() {
    hold();
    QStringList names;
    for (const imap::ListedMailbox& listed : listed_)
        names << QString::fromStdU16String(listed.name);
    const std::optional<QString> answer = prompts_.inputChoice(
        QStringLiteral("No such Mailbox"), noSuchMailboxPrompt(selectedName_), Inbox, names);
    // The box ran the event loop: the connection may have gone meanwhile.
    if (!socket_.isOpen() || step_ == Step::Idle)
        return;
    if (!answer && selectedName_.compare(Inbox, Qt::CaseInsensitive) == 0) {
        // INBOX itself was refused and the user wants no other name: asking again would go on
        // for ever.
        endSession(
            QStringLiteral("The server refused the mailbox INBOX. The connection is closed."));
        return;
    }
    entries_.setMailbox(answer ? *answer : Inbox);
    begin();
    step_ = Step::SelectSent;
    selectMailbox();
}

QString Dialogue::noSuchMailboxPrompt(const QString& tried) {
    const QString prompt = QStringLiteral("Mailbox does not exist.  Default: ") + Inbox;
    return tried.isEmpty() ? prompt : prompt + QStringLiteral("\rNot found: ") + tried;
}

void Dialogue::showMailboxNames() {
    QStringList names;
    for (const imap::ListedMailbox& listed : listed_)
        names << QString::fromStdU16String(listed.name);
    screen_.setMailboxNames(names);
}

bool Dialogue::freeForOwnCommand() const {
    return step_ == Step::Listed && connection_.commandsInFlight() == 0 &&
           (!lineIsFree || lineIsFree());
}

void Dialogue::askMailboxNames() {
    if (step_ != Step::Listed || namesKnown_)
        return;
    if (!freeForOwnCommand()) {
        screen_.setMailboxNames({}, NotNowText);
        return;
    }
    downloadWas_ = screen_.isEnabled(Screen::Command::Download);
    resumeWas_ = screen_.isEnabled(Screen::Command::Resume);
    screen_.setEnabled(Screen::Command::Download, false);
    screen_.setEnabled(Screen::Command::Resume, false);
    screen_.setMailboxNames({}, AskingText);
    send(imap::listCommand());
    step_ = Step::NamesAsked;
    begin();
}

void Dialogue::openMailbox(const QString& name) {
    if (step_ != Step::Listed)
        return;
    if (!freeForOwnCommand()) {
        prompts_.information(
            QStringLiteral("A download is running. Please wait until it is completed."));
        return;
    }
    entries_.setMailbox(name);
    rows_.clear();
    list_.forgetSelection();
    screen_.setEnabled(Screen::Command::Download, false);
    screen_.setEnabled(Screen::Command::Resume, false);
    begin();
    selectMailbox();
}

bool Dialogue::keepsShown() const {
    return keepsWhatIsShown && keepsWhatIsShown();
}

void Dialogue::endListing(bool complete) {
    step_ = Step::Listed;
    list_.endListing();
    screen_.setEnabled(Screen::Command::MailboxChoice, true);
    if (!isDownloadIdle || isDownloadIdle())
        screen_.setEnabled(Screen::Command::Download, true);
    else
        screen_.setEnabled(Screen::Command::Resume, true);
    if (!keepsShown())
        screen_.setProgressValue(0);
    hold();
    if (complete && onListed)
        onListed();
}

QString Dialogue::refusalText(imap::ListRefusal refusal, std::int32_t rowBound) {
    if (refusal == imap::ListRefusal::BeyondBound)
        return QStringLiteral("The mailbox holds more than %1 messages, more than the list can "
                              "show. The connection is closed.")
            .arg(rowBound);
    return QStringLiteral("The server listed more messages than the mailbox holds. The "
                          "connection is closed.");
}

void Dialogue::refuseListing(imap::ListRefusal refusal) {
    // Whatever else the stream holds is the same server's word on the same list: the line goes,
    // so no later reply is read from the middle of this one.
    const QString why = refusalText(refusal, list_.rowBound());
    rows_.clear();
    hold();
    connection_.abandon(ListRefusedText);
    step_ = Step::Idle;
    dropReply();
    prompts_.warning(why);
}

void Dialogue::endSession(const QString& warning) {
    closeSession();
    prompts_.warning(warning);
}

void Dialogue::closeSession() {
    if (socket_.isOpen())
        socket_.close();
    hold();
    step_ = Step::Idle;
}
