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
    QString peerAddress() const override { return open_ ? peer : QString(); }
    bool isConnecting() const override { return attempting_; }
    void close() override;
    void sendText(std::string_view bytes) override;
    void receiveText(std::string& into, std::size_t most) override;
    void clearErrorCode() override { errorCode_ = 0; }

    void setTransport(imap::Transport value) override { transport = value; }
    // Refuses while bytes wait unread, as the real one does; otherwise the upgrade is under way
    // until the test finishes the handshake.
    bool startTls() override;
    bool isEncrypted() const override { return encrypted_; }
    bool isHandshaking() const override { return handshaking_; }
    QString protocolText() const override {
        return encrypted_ ? QStringLiteral("TLS 1.3") : QStringLiteral("not encrypted");
    }
    TlsFailure tlsFailure() const override { return tlsFailure_; }
    QString tlsFailureReason() const override { return tlsReason_; }
    ConnectFailure connectFailure() const override { return connectFailure_; }
    std::string answerWithoutTls() const override { return answerWithoutTls_; }

    // What the server side does.
    void accept(); // the attempt connects (under TLS from the first byte: handshake done)
    void refuse(int code = 1); // the attempt fails
    // The attempt fails for a cause the system named.
    void refuse(ConnectFailure why);
    void arrive(const std::string& bytes); // bytes arrive, one read event
    void serverCloses();                   // the server ends the connection
    void failLive(int code = 1);           // an error on the open connection
    void finishHandshake();                // the STARTTLS upgrade is done
    // The handshake fails: the certificate refused, or the library's reason; `answer` is what
    // the server then says unasked on a plain line (answerWithoutTls).
    void failHandshake(TlsFailure failure, const QString& reason = {},
                       const std::string& answer = {});

    // Lines the program sent, each without its CR LF; everything sent, as it was sent.
    QStringList sentLines() const;
    std::string takeSent();

    QString host;
    QString address;
    int port = -1;
    // Where the line is said to lead once accepted, whatever host or address was set: this
    // machine unless a test makes it another.
    QString peer = QStringLiteral("127.0.0.1");
    int opens = 0;
    int aborts = 0;
    int upgrades = 0; // STARTTLS upgrades begun
    imap::Transport transport = imap::Transport::Plain;
    std::string sent;
    QString openFailure; // when set, open() fails at once with this message
    // When set, the next send fails with this message, an error the socket raises in the
    // handler that sends; nothing of that send is recorded.
    QString sendFailure;
    bool errorLeftSet = false;

private:
    void raise(int code);

    bool open_ = false;
    bool attempting_ = false;
    bool encrypted_ = false;
    bool handshaking_ = false;
    int errorCode_ = 0;
    TlsFailure tlsFailure_ = TlsFailure::None;
    ConnectFailure connectFailure_ = ConnectFailure::Other;
    QString tlsReason_;
    std::string answerWithoutTls_;
    std::string pending_;
};
