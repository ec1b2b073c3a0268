// The client-socket port over QTcpSocket, keeping the event contract of ClientSocket: the lookup
// event first, the name resolved in the background (the window never freezes on a slow DNS), then
// connecting, then connected or an error; close() on an open connection raises disconnected()
// before it returns.
#pragma once

#include "session/client_socket.h"

#include <QHostAddress>
#include <QTcpSocket>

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
    bool isConnecting() const override { return lookupId_ >= 0 || attempting_; }
    void close() override;
    void sendText(const std::string& bytes) override;
    std::string receiveText() override;
    void clearErrorCode() override { errorCode_ = 0; }

private:
    void onLookedUp(const class QHostInfo& info);
    void startAttempt(const QHostAddress& address);
    void raiseError(int code, const QString& message);
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketDisconnected();

    QTcpSocket* socket_;
    QString host_;
    QString address_;
    int port_ = 0;
    int lookupId_ = -1;
    bool attempting_ = false;
    bool open_ = false;
    int errorCode_ = 0;
};
