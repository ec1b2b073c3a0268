// The client-socket port: what the handlers need of a non-blocking TCP connection, plain or under
// TLS. The Qt adapter is QtClientSocket; tests may give the handlers any other implementation.
//
// Event contract (all on the UI thread):
//  - open() raises lookup() before it returns, then connecting() once the target is resolved
//    (possibly later, the lookup runs in the background), then exactly one of connected() or
//    errorOccurred();
//  - isOpen() is true from connected() until disconnected();
//  - close() on an open connection closes it and raises disconnected() before it returns; on an
//    attempt still under way it aborts the attempt silently; otherwise it does nothing;
//  - errorOccurred() carries a code that a handler may clear with clearErrorCode(); if it is still
//    set when the handlers return, the socket reports its own message through failure();
//  - the server closing the connection raises disconnected();
//  - with TLS from the first byte, connected() comes once the handshake is done, right after
//    encrypted(); a STARTTLS upgrade of an open line raises encrypted() alone;
//  - a handshake from the first byte that fails is reported once answerWithoutTls() is known: the
//    attempt stays under way (isConnecting()) until then.
#pragma once

#include "imap/tls_policy.h"

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

struct CertificateFacts;

// Why the last attempt to connect failed, where the system said.
enum class ConnectFailure {
    Other,
    HostNotFound, // the name has no address
    Refused,      // nothing listens on the port
    NoAnswer,     // the host can't be reached, or does not answer
};

// Why the last error was one of TLS.
enum class TlsFailure {
    None,
    CertificateRefused, // the certificate failed the checks and was not trusted
    Handshake,          // the TLS library gave up; tlsFailureReason() says why
};

class ClientSocket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ClientSocket() override = default;

    // Exactly one of the two target settings is used; the other is empty.
    virtual void setHost(const QString& hostName) = 0;
    virtual void setAddress(const QString& address) = 0;
    virtual void setPort(int port) = 0;

    virtual void open() = 0;
    virtual bool isOpen() const = 0;
    // The numeric address the open line is connected to ("192.0.2.7", "::1"), whatever name was
    // typed; empty when no line is open.
    virtual QString peerAddress() const = 0;
    virtual bool isConnecting() const = 0;
    virtual void close() = 0;
    virtual void sendText(std::string_view bytes) = 0;
    // Inside readyRead(): the bytes that have arrived and not been taken yet, at most `most` of
    // them, in place of what `into` held. Its room is kept: reads need not take fresh memory each
    // time. Fewer than `most` means that nothing else has arrived.
    virtual void receiveText(std::string& into, std::size_t most) = 0;
    virtual void clearErrorCode() = 0;

    // How the next open() starts the line.
    virtual void setTransport(imap::Transport transport) = 0;
    // Upgrades the open plain line in place (STARTTLS): encrypted() follows the handshake, or an
    // error. Refuses, doing nothing, while bytes from the server wait unread: they came before
    // the handshake and must not pass for protected ones.
    virtual bool startTls() = 0;
    virtual bool isEncrypted() const = 0;
    // A TLS handshake is under way (from the first byte, or an upgrade).
    virtual bool isHandshaking() const = 0;
    // "TLS 1.3", "TLS 1.2" and so on under TLS, otherwise "not encrypted".
    virtual QString protocolText() const = 0;
    virtual TlsFailure tlsFailure() const = 0;
    // Why the last attempt to connect failed; Other for anything else, and for a line that was
    // up.
    virtual ConnectFailure connectFailure() const { return ConnectFailure::Other; }
    virtual QString tlsFailureReason() const = 0;
    // After a handshake from the first byte failed (TlsFailure::Handshake): the first bytes the
    // server sends unasked on a plain line to the same address and port, where a plain IMAP
    // server greets and one of TLS says nothing; empty when none came in a short wait, and after
    // any other failure.
    virtual std::string answerWithoutTls() const { return {}; }

    // Asked during a handshake when the server's certificate fails the checks: true lets the
    // handshake go on. Without it such a certificate is refused.
    std::function<bool(const CertificateFacts&)> judgeCertificate;

signals:
    void encrypted();
    void lookup();
    void connecting();
    void connected();
    void disconnected();
    void readyRead();
    void errorOccurred(int code);
    // A failure the handlers left unhandled, or one known at once inside open().
    void failure(const QString& message);
};
