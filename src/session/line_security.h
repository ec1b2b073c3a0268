// The security of the connection, beside the connection and the dialogue: the user's choice
// fixed at connect, how the line opens, what the status line and the TLS label show, the
// certificate question, the question before "auto" sends the password unencrypted to another
// machine, what "auto" remembers of servers (reached over TLS, a plain login allowed, TLS from the
// first byte), the switch of "auto" to TLS from the first byte where a plain line gets no
// greeting, and the next step of the negotiation (CAPABILITY, STARTTLS, LOGIN, the question or a
// refusal) each time the server has said what it offers.
#pragma once

#include "imap/tls_policy.h"
#include "session/certificate_check.h"

#include <QSet>
#include <QString>
#include <string_view>

class ClientSocket;
class Screen;
class Prompts;
class TrustStore;

class LineSecurity {
public:
    LineSecurity(Screen& screen, ClientSocket& socket, Prompts& prompts, TrustStore& store);

    // At connect, before the socket opens: takes the choice made for this connect, tells the
    // socket how to open.
    void prepare(const QString& host, int port, imap::SecurityMode mode);
    // The line is up (plain, or TLS from the first byte done). Whether "connected" may be shown
    // now: not while TLS is still to come where it is required.
    bool lineUp();
    // A handshake is done: from the first byte, or a STARTTLS upgrade.
    void encrypted();
    void lineClosed();

    // Whether the line, once up, is watched for a greeting that does not come: "auto" opened it
    // plain, and has not yet tried TLS from the first byte in this connect.
    bool mayTryTlsFirst() const;
    // A plain line of "auto" got no greeting: the next open starts TLS from the first byte, with
    // the checks of any TLS connect; once that works, the host and port are remembered for it.
    // Once per connect.
    void tryTlsFirst();

    // What to do now that the server has said what it offers in `reply` (the greeting, or the
    // answer to CAPABILITY).
    imap::NextStep next(std::string_view reply) const;
    // CAPABILITY has been sent on the line as it now is.
    void capabilitiesAsked() { asked_ = true; }
    // The server said go ahead to STARTTLS. `bytesAfterOk` when more followed its OK: those are
    // refused, as is the upgrade while unread bytes wait. False when the upgrade can't begin.
    bool beginUpgrade(bool bytesAfterOk);

    // Asks whether the password may go unencrypted to the server (NextStep::AskPlainLogin), No
    // being the default; a Yes is remembered for the host and port.
    bool allowPlainLogin();

    // While a question is open, the line's silence is the user's, not the server's.
    bool isAsking() const { return asking_; }

    static QString plainLoginQuestion(const QString& host, int port);
    // The warning when the file of what is remembered of servers can't be read.
    static inline const QString StoreUnreadableText =
        QStringLiteral("The file of trusted certificates and known servers can't be read, so "
                       "nothing in it is used: ");

    // The warning for a refusal step.
    static QString refusalText(imap::NextStep step);
    static inline const QString BytesBeforeHandshakeText = QStringLiteral(
        "The server sent data between its answer to STARTTLS and the start of encryption. "
        "That data could come from anyone on the way, so the connection is closed.");

private:
    bool trustCertificate(const CertificateFacts& facts);
    void showProtocol();

    Screen& screen_;
    ClientSocket& socket_;
    Prompts& prompts_;
    TrustStore& store_;
    CertificateCheck check_;
    imap::SecurityMode mode_ = imap::SecurityMode::Auto;
    QString server_; // host:port, the key of what is remembered
    QString host_;   // as typed
    int port_ = 0;
    bool remembered_ = false; // reached over TLS before, when the line opened
    imap::Transport opening_ = imap::Transport::Plain; // how this connect's line opens
    bool triedTlsFirst_ = false; // this connect switched to TLS from the first byte
    // The servers the user let have the password unencrypted in this run: kept beside the file,
    // so that the program's own tries never ask again when the file could not take the answer.
    QSet<QString> plainAccepted_;
    bool asked_ = false;
    bool upgrading_ = false;
    bool upgraded_ = false;
    bool asking_ = false;
};
