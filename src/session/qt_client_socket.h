// The client-socket port over QSslSocket, keeping the event contract of ClientSocket: the lookup
// event first, the name resolved in the background (the window never freezes on a slow DNS), then
// connecting, then connected or an error; close() on an open connection raises disconnected()
// before it returns. The line is plain, TLS from the first byte, or upgraded in place (STARTTLS);
// TLS 1.2 at least, the certificate checked against the system's authorities and the name typed
// (an address typed is checked against the certificate's addresses).
#pragma once

#include "session/client_socket.h"

#include <QHostAddress>
#include <QList>
#include <QSslError>
#include <QSslSocket>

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
    std::string receiveText() override;
    void clearErrorCode() override { errorCode_ = 0; }

    void setTransport(imap::Transport transport) override { transport_ = transport; }
    bool startTls() override;
    bool isEncrypted() const override { return socket_->isEncrypted(); }
    bool isHandshaking() const override;
    QString protocolText() const override;
    TlsFailure tlsFailure() const override { return tlsFailure_; }
    ConnectFailure connectFailure() const override { return connectFailure_; }
    QString tlsFailureReason() const override { return tlsReason_; }

private:
    void onLookedUp(const class QHostInfo& info);
    void startAttempt(const QHostAddress& address);
    void raiseError(int code, const QString& message);
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketDisconnected();
    void onEncrypted();
    void onSslErrors(const QList<QSslError>& errors);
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
};
