#include "session/qt_client_socket.h"

#include "session/app_error.h"
#include "session/certificate_check.h"
#include "session/display_text.h"

#include <QHostInfo>
#include <QSslConfiguration>
#include <algorithm>
#include <utility>

QtClientSocket::QtClientSocket(QObject* parent)
    : ClientSocket(parent), socket_(new QSslSocket(this)) {
    QSslConfiguration tls = socket_->sslConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket_->setSslConfiguration(tls);
    connect(socket_, &QSslSocket::connected, this, [this] {
        // Under TLS from the first byte the line is up only once the handshake is done.
        if (transport_ == imap::Transport::Tls)
            return;
        attempting_ = false;
        open_ = true;
        emit connected();
    });
    connect(socket_, &QSslSocket::encrypted, this, &QtClientSocket::onEncrypted);
    connect(socket_, &QSslSocket::sslErrors, this, &QtClientSocket::onSslErrors);
    connect(socket_, &QSslSocket::readyRead, this, [this] { emit readyRead(); });
    connect(socket_, &QSslSocket::disconnected, this, &QtClientSocket::onSocketDisconnected);
    connect(socket_, &QSslSocket::errorOccurred, this, &QtClientSocket::onSocketError);
    plainWait_.setSingleShot(true);
    connect(&plainWait_, &QTimer::timeout, this, &QtClientSocket::endPlainAnswer);
}

QtClientSocket::~QtClientSocket() {
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    socket_->disconnect(this);
    if (plainLine_)
        plainLine_->disconnect(this);
}

void QtClientSocket::setHost(const QString& hostName) {
    host_ = hostName;
}
void QtClientSocket::setAddress(const QString& address) {
    address_ = address;
}
void QtClientSocket::setPort(int port) {
    port_ = port;
}

void QtClientSocket::open() {
    if (open_ || isConnecting())
        return;
    tlsFailure_ = TlsFailure::None;
    connectFailure_ = ConnectFailure::Other;
    tlsReason_.clear();
    plainAnswer_.clear();
    upgrading_ = false;
    emit lookup();
    if (!address_.isEmpty() || host_.isEmpty()) {
        QHostAddress address;
        if (!address.setAddress(address_))
            throw AppError(QStringLiteral("Invalid address: %1").arg(address_));
        emit connecting();
        startAttempt(address);
        return;
    }
    lookupId_ = QHostInfo::lookupHost(host_, this, &QtClientSocket::onLookedUp);
}

void QtClientSocket::onLookedUp(const QHostInfo& info) {
    lookupId_ = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        raiseError(int(QAbstractSocket::HostNotFoundError), info.errorString());
        return;
    }
    // Prefer an IPv4 address, as most IMAP servers on a plain line are reached that way.
    QHostAddress chosen = info.addresses().first();
    for (const QHostAddress& a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            chosen = a;
            break;
        }
    emit connecting();
    startAttempt(chosen);
}

void QtClientSocket::startAttempt(const QHostAddress& address) {
    attempting_ = true;
    attemptAddress_ = address;
    socket_->setPeerVerifyName(peerName());
    if (transport_ == imap::Transport::Tls)
        socket_->connectToHostEncrypted(address.toString(), quint16(port_), peerName());
    else
        socket_->connectToHost(address, quint16(port_));
}

QString QtClientSocket::peerAddress() const {
    return open_ ? socket_->peerAddress().toString() : QString();
}

bool QtClientSocket::startTls() {
    if (!open_ || upgrading_ || socket_->isEncrypted())
        return false;
    // What the server sent after its go-ahead came in the clear: taking it as part of the
    // protected stream is exactly what an attacker on the line would want.
    if (socket_->bytesAvailable() > 0)
        return false;
    upgrading_ = true;
    socket_->setPeerVerifyName(peerName());
    socket_->startClientEncryption();
    return true;
}

bool QtClientSocket::isHandshaking() const {
    if (upgrading_)
        return true;
    return !plainLine_ && attempting_ && transport_ == imap::Transport::Tls &&
           socket_->state() == QAbstractSocket::ConnectedState && !socket_->isEncrypted();
}

QString QtClientSocket::protocolText() const {
    if (!socket_->isEncrypted())
        return QStringLiteral("not encrypted");
    switch (socket_->sessionProtocol()) {
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    default:
        return QStringLiteral("TLS");
    }
}

void QtClientSocket::onEncrypted() {
    upgrading_ = false;
    if (open_) {
        emit encrypted();
        return;
    }
    attempting_ = false;
    open_ = true;
    emit encrypted();
    emit connected();
}

void QtClientSocket::onSslErrors(const QList<QSslError>& errors) {
    const QSslCertificate certificate = socket_->peerCertificate();
    bool trusted = false;
    if (judgeCertificate && !certificate.isNull())
        trusted = judgeCertificate(certificateFacts(certificate, errors, peerName(), port_));
    // The question ran the event loop: the user may have dropped the line meanwhile.
    if (!attempting_ && !open_)
        return;
    if (trusted)
        socket_->ignoreSslErrors(errors);
    else
        tlsFailure_ = TlsFailure::CertificateRefused;
}

void QtClientSocket::close() {
    if (lookupId_ >= 0) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
    if (attempting_) {
        attempting_ = false;
        dropPlainLine();
        const QSignalBlocker blocker(socket_);
        socket_->abort();
        return;
    }
    if (!open_)
        return;
    open_ = false;
    upgrading_ = false;
    {
        // Hand what is still queued (a LOGOUT) to the system and take what has arrived, so the
        // close is an orderly one and the last line is not thrown away by a reset.
        const QSignalBlocker blocker(socket_);
        socket_->flush();
        socket_->readAll();
        socket_->disconnectFromHost();
        if (socket_->state() != QAbstractSocket::UnconnectedState)
            socket_->abort();
    }
    emit disconnected();
}

void QtClientSocket::sendText(std::string_view bytes) {
    if (!open_)
        return;
    // The socket keeps whatever the system does not take at once and sends it as the line
    // allows, so a send accepted only in part is completed.
    if (socket_->write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        raiseError(int(socket_->error()), socket_->errorString());
}

void QtClientSocket::receiveText(std::string& into, std::size_t most) {
    // Straight into the string: a block passes through as few copies as possible.
    into.resize(std::min(std::size_t(std::max<qint64>(socket_->bytesAvailable(), 0)), most));
    const qint64 got = into.empty() ? 0 : socket_->read(into.data(), qint64(into.size()));
    into.resize(std::size_t(std::max<qint64>(got, 0)));
}

void QtClientSocket::raiseError(int code, const QString& message) {
    errorCode_ = code == 0 ? -1 : code;
    emit errorOccurred(errorCode_);
    if (errorCode_ != 0) {
        errorCode_ = 0;
        // The system's and the TLS library's words may quote what the other side sent.
        emit failure(safeText(message));
    }
}

void QtClientSocket::onSocketError(QAbstractSocket::SocketError error) {
    // The failed line's last words count for nothing while the plain line asks.
    if (plainLine_)
        return;
    // The server closing the connection is a disconnect, not an error.
    if (error == QAbstractSocket::RemoteHostClosedError && !attempting_ && !upgrading_)
        return;
    const bool handshake = upgrading_ || (attempting_ && transport_ == imap::Transport::Tls &&
                                          socket_->state() == QAbstractSocket::ConnectedState);
    // A line cut under TLS is a disconnect like any other; only a failed handshake is TLS's.
    if (tlsFailure_ == TlsFailure::None &&
        (handshake || error == QAbstractSocket::SslHandshakeFailedError)) {
        tlsFailure_ = TlsFailure::Handshake;
        tlsReason_ = safeText(socket_->errorString());
    }
    connectFailure_ = ConnectFailure::Other;
    if (attempting_ && !handshake) {
        if (error == QAbstractSocket::HostNotFoundError)
            connectFailure_ = ConnectFailure::HostNotFound;
        else if (error == QAbstractSocket::ConnectionRefusedError)
            connectFailure_ = ConnectFailure::Refused;
        else if (error == QAbstractSocket::SocketTimeoutError ||
                 error == QAbstractSocket::NetworkError)
            connectFailure_ = ConnectFailure::NoAnswer;
    }
    // The TLS library's words alone can't tell a plain server from a broken TLS one; the
    // server's own first bytes can.
    if (tlsFailure_ == TlsFailure::Handshake && attempting_ && !upgrading_ &&
        transport_ == imap::Transport::Tls && !attemptAddress_.isNull()) {
        askPlainAnswer(int(error) + 1, socket_->errorString());
        return;
    }
    attempting_ = false;
    upgrading_ = false;
    raiseError(int(error) + 1, socket_->errorString());
}

void QtClientSocket::askPlainAnswer(int code, const QString& message) {
    heldCode_ = code;
    heldMessage_ = message;
    {
        // The failed line goes first: a server that serves one line at a time answers the next.
        const QSignalBlocker blocker(socket_);
        socket_->abort();
    }
    plainLine_ = new QTcpSocket(this);
    connect(plainLine_, &QTcpSocket::readyRead, this, &QtClientSocket::takePlainAnswer);
    connect(plainLine_, &QTcpSocket::disconnected, this, &QtClientSocket::endPlainAnswer);
    connect(plainLine_, &QTcpSocket::errorOccurred, this, &QtClientSocket::endPlainAnswer);
    plainWait_.start(PlainAnswerWaitMs);
    plainLine_->connectToHost(attemptAddress_, quint16(port_));
}

void QtClientSocket::takePlainAnswer() {
    if (!plainLine_)
        return;
    const qint64 room = PlainAnswerBytes - qint64(plainAnswer_.size());
    if (room > 0)
        plainAnswer_ += plainLine_->read(room).toStdString();
    if (qint64(plainAnswer_.size()) >= PlainAnswerBytes ||
        plainAnswer_.find('\n') != std::string::npos)
        endPlainAnswer();
}

void QtClientSocket::endPlainAnswer() {
    if (!plainLine_)
        return;
    // What came with a close or an error counts as much as what came before.
    const qint64 room = PlainAnswerBytes - qint64(plainAnswer_.size());
    if (room > 0)
        plainAnswer_ += plainLine_->read(room).toStdString();
    dropPlainLine();
    attempting_ = false;
    raiseError(heldCode_, heldMessage_);
}

void QtClientSocket::dropPlainLine() {
    if (!plainLine_)
        return;
    plainWait_.stop();
    // Its own signal may be on the way: it goes once that is over.
    QTcpSocket* line = std::exchange(plainLine_, nullptr);
    line->disconnect(this);
    line->abort();
    line->deleteLater();
}

void QtClientSocket::onSocketDisconnected() {
    attempting_ = false;
    if (!open_)
        return;
    open_ = false;
    emit disconnected();
}
