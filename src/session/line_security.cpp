#include "session/line_security.h"

#include "session/client_socket.h"
#include "session/security_choice.h"
#include "session/trust_store.h"

#include <QLabel>

LineSecurity::LineSecurity(const Controls& controls, ClientSocket& socket, Prompts& prompts,
                           TrustStore& store)
    : c_(controls), socket_(socket), store_(store), check_(store, prompts) {
    socket_.judgeCertificate = [this](const CertificateFacts& facts) {
        return trustCertificate(facts);
    };
}

bool LineSecurity::trustCertificate(const CertificateFacts& facts) {
    asking_ = true;
    const bool trusted = check_.trust(facts);
    asking_ = false;
    return trusted;
}

void LineSecurity::prepare(const QString& host, int port) {
    mode_ = securityChoice(c_);
    port_ = port;
    server_ = TrustStore::serverKey(host, port);
    remembered_ = mode_ == imap::SecurityMode::Auto && store_.reachedOverTls(server_);
    asked_ = false;
    upgrading_ = false;
    upgraded_ = false;
    socket_.setTransport(imap::openingTransport(mode_, port));
    c_.Label10->clear();
}

bool LineSecurity::lineUp() {
    showProtocol();
    return socket_.isEncrypted() || !imap::requiresTls(mode_, port_, remembered_);
}

void LineSecurity::encrypted() {
    showProtocol();
    // Remembering is a help against a later downgrade; a file that can't be written costs only
    // that help, so it is not worth a box on every connect.
    QString ignored;
    store_.rememberTls(server_, &ignored);
    if (!upgrading_)
        return;
    upgrading_ = false;
    upgraded_ = true;
    asked_ = false;
    c_.Label1->setText(QStringLiteral("connected"));
}

void LineSecurity::lineClosed() {
    upgrading_ = false;
    c_.Label10->clear();
}

void LineSecurity::showProtocol() {
    c_.Label10->setText(socket_.protocolText());
}

imap::NextStep LineSecurity::next(std::string_view reply) const {
    imap::NegotiationFacts facts;
    facts.mode = mode_;
    facts.encrypted = socket_.isEncrypted();
    facts.afterStartTls = upgraded_;
    facts.tlsRemembered = remembered_;
    facts.capabilitiesAsked = asked_;
    facts.capabilities = imap::capabilitiesIn(reply);
    return imap::nextStep(facts);
}

bool LineSecurity::beginUpgrade(bool bytesAfterOk) {
    if (bytesAfterOk || !socket_.startTls())
        return false;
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
    default:
        return {};
    }
}
