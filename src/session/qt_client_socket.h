// The client-socket port over QSslSocket, keeping the event contract of ClientSocket: the lookup
// event first, the name resolved in the background (the window never freezes on a slow DNS), then
// connecting, then connected or an error; close() on an open connection raises disconnected()
// before it returns. The line is plain, TLS from the first byte, or upgraded in place (STARTTLS);
// TLS 1.2 at least, the certificate checked against the system's authorities and the name typed
// (an address typed is checked against the certificate's addresses). A handshake from the first
// byte that fails is followed by a short plain line to the same address and port, on which
// nothing is sent: what the server says unasked there tells a plain IMAP server from one of TLS.
#pragma once

#include "session/client_socket.h"

#include <QHostAddress>
#include <QList>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <string>

class QtClientSocket : public ClientSocket {
    Q_OBJECT
public:
    explicit QtClientSocket(QObject* parent = nullptr);
    ~QtClientSocket() override;

    void setHost(const QString& hostName) override;
    void setAddress(const QString& address) override;
    void setPort(int port) override;

    void open() override;
    bool isOpen() const override { return open_; }
    QString peerAddress() const override;
    bool isConnecting() const override { return lookupId_ >= 0 || attempting_; }
    void close() override;
    void sendText(std::string_view bytes) override;
    void receiveText(std::string& into, std::size_t most) override;
    void clearErrorCode() override { errorCode_ = 0; }

    void setTransport(imap::Transport transport) override { transport_ = transport; }
    bool startTls() override;
    bool isEncrypted() const override { return socket_->isEncrypted(); }
    bool isHandshaking() const override;
    QString protocolText() const override;
    TlsFailure tlsFailure() const override { return tlsFailure_; }
    ConnectFailure connectFailure() const override { return connectFailure_; }
    QString tlsFailureReason() const override { return tlsReason_; }
    std::string answerWithoutTls() const override { return plainAnswer_; }

    // How long the server is given to say something on that plain line: an IMAP server greets at
    // once, one of TLS from the first byte never does.
    static constexpr int PlainAnswerWaitMs = 2000;
    // What is kept of it: enough to tell a greeting from a TLS record.
    static constexpr qsizetype PlainAnswerBytes = 64;

private:
    void onLookedUp(const class QHostInfo& info);
    void startAttempt(const QHostAddress& address);
    void raiseError(int code, const QString& message);
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketDisconnected();
    void onEncrypted();
    void onSslErrors(const QList<QSslError>& errors);
    // The handshake from the first byte failed: the error is held while the plain line asks.
    void askPlainAnswer(int code, const QString& message);
    void takePlainAnswer();
    // The plain line has said what it will: the held error is raised.
    void endPlainAnswer();
    // The plain line goes, without a word.
    void dropPlainLine();
    // The name the certificate must carry: the host or the address as typed.
    QString peerName() const { return address_.isEmpty() ? host_ : address_; }

    QSslSocket* socket_;
    QString host_;
    QString address_;
    int port_ = 0;
    int lookupId_ = -1;
    bool attempting_ = false;
    bool open_ = false;
    bool upgrading_ = false;
    int errorCode_ = 0;
    imap::Transport transport_ = imap::Transport::Plain;
    TlsFailure tlsFailure_ = TlsFailure::None;
    ConnectFailure connectFailure_ = ConnectFailure::Other;
    QString tlsReason_;
    QHostAddress attemptAddress_;
    QTcpSocket* plainLine_ = nullptr; // while it asks
    QTimer plainWait_;
    int heldCode_ = 0;
    QString heldMessage_;
    std::string plainAnswer_;
};
