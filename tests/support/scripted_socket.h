// A client socket whose events the test raises by hand, and which records what the program sent:
// the handlers can then be checked against the exchange as it would read on the wire.
#pragma once

#include "session/client_socket.h"

#include <QStringList>
#include <string>

class ScriptedSocket : public ClientSocket {
    Q_OBJECT
public:
    using ClientSocket::ClientSocket;

    void setHost(const QString& hostName) override { host = hostName; }
    void setAddress(const QString& value) override { address = value; }
    void setPort(int value) override { port = value; }
    // Raises lookup and connecting, as a real open does; the test then accepts or refuses.
    void open() override;
    bool isOpen() const override { return open_; }
    bool isConnecting() const override { return attempting_; }
    void close() override;
    void sendText(const std::string& bytes) override { sent += bytes; }
    std::string receiveText() override;
    void clearErrorCode() override { errorCode_ = 0; }

    // What the server side does.
    void accept();                         // the attempt connects
    void refuse(int code = 1);             // the attempt fails
    void arrive(const std::string& bytes); // bytes arrive, one read event
    void serverCloses();                   // the server ends the connection
    void failLive(int code = 1);           // an error on the open connection

    // Lines the program sent, each without its CR LF; everything sent, as it was sent.
    QStringList sentLines() const;
    std::string takeSent();

    QString host;
    QString address;
    int port = -1;
    int opens = 0;
    int aborts = 0;
    std::string sent;
    QString openFailure; // when set, open() fails at once with this message
    bool errorLeftSet = false;

private:
    void raise(int code);

    bool open_ = false;
    bool attempting_ = false;
    int errorCode_ = 0;
    std::string pending_;
};
