#include "session/connection.h"

#include "imap/commands.h"
#include "imap/imap_quote.h"
#include "session/app_error.h"
#include "session/client_socket.h"
#include "session/clock.h"
#include "session/display_text.h"
#include "session/entries.h"
#include "session/exchange.h"
#include "session/line_security.h"
#include "session/message_list_model.h"
#include "session/prompts.h"
#include "session/screen.h"
#include "session/status_texts.h"
#include "session/trust_store.h"
#include "text/cp1251.h"
#include "text/text8.h"

#include <QScopeGuard>
#include <QScopedValueRollback>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {
const QString DefaultHost = QStringLiteral("127.0.0.1");
} // namespace

Connection::Connection(Screen& screen, Entries& entries, MessageListModel& list,
                       ClientSocket& socket, Prompts& prompts, std::chrono::milliseconds stallLimit,
                       Clock& clock)
    : screen_(screen), entries_(entries), list_(list), socket_(socket), prompts_(prompts),
      stallLimit_(stallLimit), clock_(clock), greetingWatch_(clock.createTimer()) {
    noteActivity();
}

Connection::~Connection() = default;

std::string Connection::currentTag() const {
    return imap::commandTag(tagCounter_);
}

std::string Connection::nextTag() const {
    return imap::commandTag(std::int64_t(tagCounter_) + 1);
}

void Connection::useLogin(std::string login, SecureBytes password) {
    login_.login = std::move(login);
    login_.password = std::move(password);
}

void Connection::noteActivity() {
    lastActivity_ = clock_.now();
}

void Connection::startRoundTrip() {
    if (!roundTripStart_)
        roundTripStart_ = clock_.now();
}

void Connection::endRoundTrip() {
    if (!roundTripStart_)
        return;
    quickestRoundTrip_ = std::min(quickestRoundTrip_, clock_.now() - *roundTripStart_);
    roundTripStart_.reset();
}

void Connection::checkStall() {
    if (security && security->isAsking()) {
        noteActivity();
        return;
    }
    // A TLS handshake, and a connection attempt that nothing answers, are waited on like any
    // answer.
    const bool handshaking = socket_.isHandshaking() || socket_.isConnecting();
    if (!handshaking && (!socket_.isOpen() || !isWaitingForServer || !isWaitingForServer()))
        return;
    if (clock_.now() - lastActivity_ < stallLimit_)
        return;
    // An attempt that nothing answered never had a line to stall; a handshake on a line that
    // was taken did.
    const bool unanswered = socket_.isConnecting() && !socket_.isHandshaking();
    abandon(unanswered ? cantConnectText(ConnectFailure::NoAnswer)
                       : statusText::of(statusText::LineStalled));
}

void Connection::abandon(const QString& status) {
    keptStatus_ = status;
    abandoning_ = true;
    const auto done = qScopeGuard([this] {
        keptStatus_.clear();
        abandoning_ = false;
    });
    screen_.setStatus(status);
    if (socket_.isOpen() || socket_.isConnecting())
        disconnect();
}

QString Connection::cantConnectText(ConnectFailure why) {
    const QString text = QStringLiteral("Can't connect");
    switch (why) {
    case ConnectFailure::HostNotFound:
        return text + QStringLiteral(": host not found");
    case ConnectFailure::Refused:
        return text + QStringLiteral(": connection refused");
    case ConnectFailure::NoAnswer:
        return statusText::of(statusText::NoAnswer);
    case ConnectFailure::Other:
        break;
    }
    return text;
}

QString Connection::plainServerWarning(const QString& libraryWords) {
    return QStringLiteral("The encrypted connection could not be set up: the server answered "
                          "without encryption. Choose STARTTLS or none as the security, and "
                          "connect again.\r\rThe TLS library said: ") +
           safeText(libraryWords);
}

void Connection::greetingOverdue() {
    greetingWatch_->stop();
    // A byte, a close or the user stopped the watch; what is left is a line still up and silent.
    if (!socket_.isOpen() || !security || !security->mayTryTlsFirst())
        return;
    security->tryTlsFirst();
    {
        // Not a line lost: nothing of the session is reset, and the program's own tries are not
        // told.
        switchingToTls_ = true;
        const auto done = qScopeGuard([this] { switchingToTls_ = false; });
        socket_.close();
    }
    tryingTls_ = true;
    screen_.setStatus(TryingTlsText);
    noteActivity();
    socket_.open();
}

bool Connection::isAddressText(const QString& host) {
    for (QChar ch : host)
        if (!(ch.isDigit() && ch.unicode() < 128) && ch != QLatin1Char('.'))
            return false;
    return true;
}

void Connection::conn() {
    if (!fitsCp1251(entries_.user()) || !fitsCp1251(entries_.password())) {
        prompts_.warning(BeyondWindows1251Text);
        return;
    }
    const std::string login = toCp1251(entries_.user());
    // The entry's own text can't be wiped (the window keeps it); the bytes sent are held apart.
    const QString typed = entries_.password();
    SecureBytes password = cp1251::secretFromUtf16(
        {reinterpret_cast<const char16_t*>(typed.constData()), std::size_t(typed.size())});
    // A line break or zero byte in the user name or password would end the LOGIN line early and
    // let what follows it reach the server as a command of its own.
    if (!imap::loginTurns(login, password.view())) {
        prompts_.warning(LineBreakInEntriesText);
        return;
    }
    // Kept for the session's own tries at a lost line; wiped when the session no longer needs it.
    useLogin(login, std::move(password));
    if (socket_.isOpen())
        socket_.close();
    screen_.setEnabled(Screen::Command::Connect, false);
    screen_.setEnabled(Screen::Command::Disconnect, true);

    const QString hostTyped = entries_.host();
    if (hostTyped.isEmpty()) {
        entries_.setHost(DefaultHost);
        prompts_.warning(QStringLiteral("Host Name or IP Address is not entered"));
    }
    if (!text8::isAllDigits(toCp1251(entries_.port())))
        entries_.setPort(QString::number(defaults::Port));
    if (entries_.port().isEmpty())
        entries_.setPort(QString::number(defaults::Port));
    const long long port = text8::parseDecimal(toCp1251(entries_.port()), 2147483647LL);
    if (port < 0)
        throw notAValidInteger(entries_.port());
    if (port > 65535) {
        screen_.setEnabled(Screen::Command::Connect, true);
        screen_.setEnabled(Screen::Command::Disconnect, false);
        prompts_.warning(QStringLiteral("The port must be a number from 1 to 65535"));
        return;
    }
    lastMode_ = entries_.security();
    open(entries_.host(), int(port), Listing::Cleared);
}

void Connection::reconnect() {
    if (socket_.isOpen())
        socket_.close();
    screen_.setEnabled(Screen::Command::Connect, false);
    screen_.setEnabled(Screen::Command::Disconnect, true);
    // A try of the program's own keeps the list until the new listing replaces it.
    open(lastHost_, lastPort_, Listing::Kept);
}

void Connection::open(const QString& host, int port, Listing listing) {
    noteActivity();
    greetingWatch_->stop();
    tryingTls_ = false;
    lastHost_ = host;
    lastPort_ = port;
    login_.server = TrustStore::serverKey(host, port).toStdString();
    socket_.setHost(QString());
    socket_.setAddress(QString());
    if (isAddressText(host))
        socket_.setAddress(host);
    else
        socket_.setHost(host);
    socket_.setPort(port);
    // The choice holds for this connect and every try that repeats it: the box can't change it
    // under a line that is up, nor between a line lost and the try to take it up again.
    screen_.setEnabled(Screen::Command::SecurityChoice, false);
    if (security)
        security->prepare(host, port, lastMode_);
    startPlain();
    socket_.open();
    if (listing == Listing::Cleared)
        list_.clear();
}

void Connection::disconnect() {
    greetingWatch_->stop();
    tryingTls_ = false;
    const bool attempt = socket_.isConnecting();
    socket_.close();
    // Dropping an attempt that has not connected yet raises no disconnect event; the user asked
    // for the line to be dropped, so say that it is.
    if (attempt)
        screen_.setStatus(closedText());
    resetAfterClose({.windowTitle = true, .progressBar = false});
}

QString Connection::closedText() const {
    return keptStatus_.isEmpty() ? statusText::of(statusText::Disconnected) : keptStatus_;
}

void Connection::resetAfterClose(CloseResets resets) {
    closing_ = false;
    startPlain();
    router_.reset(nullptr);
    screen_.setEnabled(Screen::Command::Connect, true);
    screen_.setEnabled(Screen::Command::Disconnect, false);
    screen_.setEnabled(Screen::Command::SecurityChoice, true);
    if (resets.windowTitle) {
        if (onMailboxClosed)
            onMailboxClosed();
        screen_.showIdleTitle();
    }
    if (resets.progressBar)
        screen_.setProgressValue(0);
    screen_.setEnabled(Screen::Command::Download, false);
    screen_.setEnabled(Screen::Command::Resume, false);
    screen_.setEnabled(Screen::Command::BlockSize, true);
    if (onClosed)
        onClosed();
}

void Connection::dns() {
    screen_.setStatus(tryingTls_ ? TryingTlsText : QStringLiteral("DNS lookingup..."));
}

void Connection::connecting() {
    noteActivity();
    screen_.setStatus(tryingTls_ ? TryingTlsText : QStringLiteral("connecting..."));
    screen_.setEnabled(Screen::Command::Disconnect, true);
}

void Connection::connect() {
    noteActivity();
    tryingTls_ = false;
    if (!security || security->lineUp())
        screen_.setStatus(statusText::of(statusText::Connected));
    if (security && security->mayTryTlsFirst())
        greetingWatch_->start(GreetingWait);
    closing_ = false;
    startPlain();
    // The greeting belongs to no command: it is the greeter's to read.
    router_.reset(greeter);
    startRoundTrip();
    screen_.setEnabled(Screen::Command::Disconnect, true);
    if (onLineUp)
        onLineUp();
}

void Connection::discon() {
    if (switchingToTls_)
        return;
    greetingWatch_->stop();
    tryingTls_ = false;
    screen_.setStatus(closedText());
    resetAfterClose({.windowTitle = false, .progressBar = true});
}

void Connection::errconn() {
    greetingWatch_->stop();
    tryingTls_ = false;
    const TlsFailure tls = socket_.tlsFailure();
    // Words about TLS help only where the server said what it is instead.
    const bool plainServer =
        tls == TlsFailure::Handshake &&
        imap::firstBytesKind(socket_.answerWithoutTls()) == imap::FirstBytes::ImapGreeting;
    const QString status =
        tls == TlsFailure::CertificateRefused ? QStringLiteral("certificate refused")
        : plainServer                         ? PlainServerText
                      : cantConnectText(tls == TlsFailure::None ? socket_.connectFailure()
                                                                : ConnectFailure::Other);
    screen_.setStatus(status);
    // A TLS failure on an open line (STARTTLS) keeps its words through the disconnect it causes.
    if (tls != TlsFailure::None)
        keptStatus_ = status;
    socket_.close();
    keptStatus_.clear();
    socket_.clearErrorCode();
    resetAfterClose({.windowTitle = false, .progressBar = false});
    if (plainServer)
        prompts_.warning(plainServerWarning(socket_.tlsFailureReason()));
    else if (tls == TlsFailure::Handshake)
        prompts_.warning(QStringLiteral("The encrypted connection could not be set up: ") +
                         safeText(socket_.tlsFailureReason()));
}

void Connection::socketread() {
    // The bytes are taken in pieces of at most ReadPiece through one buffer whose room stays: a
    // download's large reads would otherwise each take fresh pages from the system (a third of
    // the time of a fast download). A read that comes while one is being handed on (a box's own
    // event loop) has its own buffer.
    std::string own;
    std::string& bytes = reading_ ? own : readBuffer_;
    const QScopedValueRollback<bool> reading(reading_, true);
    const std::uint64_t line = lineNumber_;
    do {
        socket_.receiveText(bytes, ReadPiece);
        takePiece(bytes);
    } while (bytes.size() == ReadPiece && line == lineNumber_ && socket_.isOpen());
}

void Connection::takePiece(const std::string& bytes) {
    if (!bytes.empty()) {
        greetingWatch_->stop();
        endRoundTrip();
    }
    noteActivity();
    if (compressed_) {
        inflateAndHand(bytes);
        return;
    }
    if (!compressTag_.empty()) {
        const std::uint64_t before = compressReader_.bytesFed();
        compressReader_.feed(bytes);
        if (const std::optional<imap::TaggedStatus>& status = compressReader_.status()) {
            compressTag_.clear();
            if (status->status == imap::ReplyStatus::Ok) {
                // The server deflates from the byte after its OK on, and that byte may have come
                // in this very read.
                const std::size_t plainEnd = std::size_t(status->end - before);
                compressed_ = true;
                screen_.setLineSecurity(socket_.protocolText() + CompressedLabel);
                const std::uint64_t line = lineNumber_;
                hand(std::string_view(bytes).substr(0, plainEnd));
                if (line == lineNumber_ && plainEnd < bytes.size())
                    inflateAndHand(std::string_view(bytes).substr(plainEnd));
                return;
            }
            screen_.setLineSecurity(socket_.protocolText() + CompressionRefusedLabel);
        }
    }
    hand(bytes);
}

void Connection::inflateAndHand(std::string_view compressed) {
    inflater_.feed(compressed);
    // A read that comes while an earlier one is being handed out (a box opened by an exchange
    // lets it in) waits behind it: the stream is one, and its bytes go out in order.
    if (inflatingLine_ == lineNumber_)
        return;
    const std::uint64_t line = lineNumber_;
    inflatingLine_ = line;
    const auto done = qScopeGuard([this, line] {
        if (inflatingLine_ == line)
            inflatingLine_ = 0;
    });
    for (std::string piece = inflater_.take(InflatedPieceBytes); !piece.empty();
         piece = inflater_.take(InflatedPieceBytes)) {
        hand(piece);
        if (line != lineNumber_)
            return;
    }
    // Like any reply the program can't read: nothing after it could be trusted to be in step.
    if (inflater_.failed() && !closing_) {
        abandon(UnreadableCompressedStatus);
        prompts_.warning(UnreadableCompressedText);
    }
}

void Connection::hand(std::string_view bytes) {
    if (onRead)
        onRead(bytes);
    if (closing_)
        return;
    // Each exchange that had a part of this read acts on it once the whole read is handed out.
    std::vector<Exchange*> readers;
    router_.route(bytes, [&readers](Exchange& to, std::string_view piece) {
        if (std::find(readers.begin(), readers.end(), &to) == readers.end())
            readers.push_back(&to);
        to.read(piece);
    });
    for (Exchange* reader : readers)
        reader->readEnd();
}

void Connection::startPlain() {
    ++lineNumber_;
    compressTag_.clear();
    compressReader_.reset({});
    if (compressed_) {
        deflater_.reset();
        inflater_.reset();
    }
    compressed_ = false;
    roundTripStart_.reset();
    quickestRoundTrip_ = std::chrono::nanoseconds::max();
}

void Connection::put(std::string_view line, bool secret) {
    startRoundTrip();
    if (!compressed_) {
        socket_.sendText(line);
        return;
    }
    std::string deflated = deflater_.compress(line);
    socket_.sendText(deflated);
    if (secret)
        SecureBytes::wipe(deflated);
}

void Connection::routeSent(Exchange& by) {
    if (router_.othersInFlight(by))
        throw std::logic_error("A command was to be sent while the answers to earlier ones were "
                               "still arriving; it was not sent.");
    noteActivity();
    ++tagCounter_;
    router_.sent(currentTag(), by);
}

void Connection::sendCommand(Exchange& by, const std::string& command) {
    routeSent(by);
    put(currentTag() + " " + command + "\r\n");
}

void Connection::continueCommand(const std::string& turn) {
    noteActivity();
    put(turn + "\r\n");
}

void Connection::sendCommand(Exchange& by, const SecureBytes& command) {
    routeSent(by);
    const std::string tag = currentTag();
    SecureBytes line;
    line.reserve(tag.size() + 1 + command.size() + 2);
    line.append(tag);
    line.append(' ');
    line.append(command.view());
    line.append("\r\n");
    put(line.view(), true);
}

void Connection::continueCommand(const SecureBytes& turn) {
    noteActivity();
    SecureBytes line;
    line.reserve(turn.size() + 2);
    line.append(turn.view());
    line.append("\r\n");
    put(line.view(), true);
}

void Connection::logout() {
    closing_ = true;
    // Whatever is still on its way is nobody's now.
    router_.reset(nullptr);
    noteActivity();
    ++tagCounter_;
    put(currentTag() + " " + imap::logoutCommand() + "\r\n");
}

void Connection::sendCompress(Exchange& by) {
    sendCommand(by, imap::compressCommand());
    compressTag_ = currentTag();
    compressReader_.reset(compressTag_);
}
