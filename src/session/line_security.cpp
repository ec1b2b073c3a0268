/*
 * Keeps what one connect knows about its encryption and turns it into decisions. prepare() comes
 * first: it fixes the mode, the server's key and the transport, and clears the flags of the
 * connect before. lineUp() and encrypted() then follow the socket, and next() packs the flags into
 * the facts from which imap::nextStep chooses. plainAccepted_ is not cleared by prepare(), so a
 * Yes outlives the connect.
 */
#include "session/line_security.h"

#include "session/client_socket.h"
#include "session/prompts.h"
#include "session/screen.h"
#include "session/status_texts.h"
#include "session/trust_store.h"

LineSecurity::LineSecurity(Screen& screen, ClientSocket& socket, Prompts& prompts,
                           TrustStore& store)
    : screen_(screen), socket_(socket), prompts_(prompts), store_(store), check_(store, prompts) {
    // The callback captures this, so the object must stay where it is and outlive the socket's
    // last call of it.
    socket_.judgeCertificate = [this](const CertificateFacts& facts) {
        return trustCertificate(facts);
    };
}

bool LineSecurity::trustCertificate(const CertificateFacts& facts) {
    // The check was given prompts_ and may ask the user, so isAsking() holds until it returns.
    asking_ = true;
    const bool trusted = check_.trust(facts);
    asking_ = false;
    return trusted;
}

void LineSecurity::prepare(const QString& host, int port, imap::SecurityMode mode) {
    mode_ = mode;
    host_ = host.trimmed();
    port_ = port;
    server_ = TrustStore::serverKey(host, port);
    if (QString error; !store_.readable(&error))
        prompts_.warning(StoreUnreadableText + error);
    // Read once, before the line opens: encrypted() writes the same fact to the store during the
    // connect, while remembered_ keeps telling what was known beforehand. Outside Auto it is false
    // whatever the store holds.
    remembered_ = mode_ == imap::SecurityMode::Auto && store_.reachedOverTls(server_);
    const bool tlsFirst = mode_ == imap::SecurityMode::Auto && store_.speaksTlsFirst(server_);
    asked_ = false;
    upgrading_ = false;
    upgraded_ = false;
    triedTlsFirst_ = false;
    opening_ = imap::openingTransport(mode_, port, tlsFirst);
    socket_.setTransport(opening_);
    screen_.setLineSecurity(QString());
}

bool LineSecurity::mayTryTlsFirst() const {
    // tryTlsFirst() changes both opening_ and triedTlsFirst_, so this turns false after one switch
    // and stays so until the next prepare().
    return mode_ == imap::SecurityMode::Auto && opening_ == imap::Transport::Plain &&
           !triedTlsFirst_;
}

void LineSecurity::tryTlsFirst() {
    // Opens nothing itself: it only sets the transport for the next open. The mode, the server's
    // key and remembered_ stay as prepare() left them, so prepare() must not be called again in
    // between, or the switch would be undone.
    triedTlsFirst_ = true;
    opening_ = imap::Transport::Tls;
    asked_ = false;
    socket_.setTransport(opening_);
    screen_.setLineSecurity(QString());
}

bool LineSecurity::lineUp() {
    showProtocol();
    // An encrypted line passes at once; a plain one passes only when the policy, given the mode,
    // the port and earlier TLS, does not demand encryption.
    return socket_.isEncrypted() || !imap::requiresTls(mode_, port_, remembered_);
}

void LineSecurity::encrypted() {
    showProtocol();
    // Remembering is a help against a later downgrade; a file that can't be written costs only
    // that help, so it is not worth a box on every connect.
    QString ignored;
    store_.rememberTls(server_, &ignored);
    // Noted only after a handshake has succeeded, so a failed try at TLS from the first byte is
    // never remembered as the way to reach this server.
    if (triedTlsFirst_)
        store_.rememberTlsFirst(server_, &ignored);
    // TLS from the first byte ends here. Only an upgrade goes on, because lineUp() ran while its
    // line was still plain and may have held back the connected status.
    if (!upgrading_)
        return;
    upgrading_ = false;
    upgraded_ = true;
    // What the server offered before encryption no longer counts, so next() must report the
    // capabilities as not yet asked on this line.
    asked_ = false;
    screen_.setStatus(statusText::of(statusText::Connected));
}

void LineSecurity::lineClosed() {
    upgrading_ = false;
    screen_.setLineSecurity(QString());
}

void LineSecurity::showProtocol() {
    screen_.setLineSecurity(socket_.protocolText());
}

imap::NextStep LineSecurity::next(std::string_view reply) const {
    imap::NegotiationFacts facts;
    facts.mode = mode_;
    facts.encrypted = socket_.isEncrypted();
    facts.afterStartTls = upgraded_;
    facts.tlsRemembered = remembered_;
    facts.capabilitiesAsked = asked_;
    // The address the line reached, not the name typed: a name may lead anywhere.
    facts.loopback = imap::isLoopbackAddress(socket_.peerAddress().toStdString());
    // Either record is enough: the set covers a Yes the file could not take, the store one from an
    // earlier run.
    facts.plainAccepted = plainAccepted_.contains(server_) || store_.plainAccepted(server_);
    facts.capabilities = imap::capabilitiesIn(reply);
    return imap::nextStep(facts);
}

QString LineSecurity::plainLoginQuestion(const QString& host, int port) {
    return QStringLiteral("The server %1, port %2 offers no encrypted connection. The password "
                          "would cross the network unencrypted, readable by anyone on the "
                          "way.\r\rSend the password unencrypted?")
        .arg(host)
        .arg(port);
}

bool LineSecurity::allowPlainLogin() {
    asking_ = true;
    const bool yes = prompts_.yesNo(plainLoginQuestion(host_, port_), Prompts::EnterGives::No);
    asking_ = false;
    // A No is recorded nowhere, so the next call asks again.
    if (!yes)
        return false;
    plainAccepted_.insert(server_);
    QString error;
    // The Yes holds for this run even when the file can't keep it for the next one.
    if (!store_.rememberPlainAccepted(server_, &error))
        prompts_.warning(QStringLiteral("The answer could not be remembered: ") + error);
    return true;
}

bool LineSecurity::beginUpgrade(bool bytesAfterOk) {
    // The order matters: when bytes followed the OK, startTls() is not called at all, and no
    // handshake begins on that line.
    if (bytesAfterOk || !socket_.startTls())
        return false;
    // Tells encrypted() that the coming handshake is an upgrade; a failed start leaves it false.
    upgrading_ = true;
    return true;
}

QString LineSecurity::refusalText(imap::NextStep step) {
    switch (step) {
    case imap::NextStep::RefuseNoStartTls:
        return QStringLiteral("The server does not offer STARTTLS, so the connection can't be "
                              "encrypted. The connection is closed.");
    case imap::NextStep::RefuseDowngrade:
        return QStringLiteral("This server was reached over TLS before, but now offers only an "
                              "unencrypted connection. This may be an attack (a downgrade), so "
                              "the connection is closed.");
    case imap::NextStep::RefuseLoginDisabled:
        return QStringLiteral("The server accepts the password only over an encrypted "
                              "connection. The connection is closed.");
    case imap::NextStep::RefuseNoLogin:
        return QStringLiteral("The server does not accept a password login. The connection is "
                              "closed.");
    // A step that refuses nothing gives a null string.
    default:
        return {};
    }
}
