#include "session/qt_client_socket.h"

#include "session/app_error.h"

#include <QHostInfo>
#include <algorithm>

QtClientSocket::QtClientSocket(QObject* parent)
    : ClientSocket(parent), socket_(new QTcpSocket(this)) {
    connect(socket_, &QTcpSocket::connected, this, [this] {
        attempting_ = false;
        open_ = true;
        emit connected();
    });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { emit readyRead(); });
    connect(socket_, &QTcpSocket::disconnected, this, &QtClientSocket::onSocketDisconnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, &QtClientSocket::onSocketError);
}

QtClientSocket::~QtClientSocket() {
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    socket_->disconnect(this);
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
    socket_->connectToHost(address, quint16(port_));
}

void QtClientSocket::close() {
    if (lookupId_ >= 0) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
    if (attempting_) {
        attempting_ = false;
        const QSignalBlocker blocker(socket_);
        socket_->abort();
        return;
    }
    if (!open_)
        return;
    open_ = false;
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

void QtClientSocket::sendText(const std::string& bytes) {
    if (!open_)
        return;
    // QTcpSocket keeps whatever the system does not take at once and sends it as the line
    // allows, so a send accepted only in part is completed.
    if (socket_->write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        raiseError(int(socket_->error()), socket_->errorString());
}

std::string QtClientSocket::receiveText() {
    // Straight into the string: a block passes through as few copies as possible.
    std::string bytes(std::size_t(std::max<qint64>(socket_->bytesAvailable(), 0)), '\0');
    const qint64 got = bytes.empty() ? 0 : socket_->read(bytes.data(), qint64(bytes.size()));
    bytes.resize(std::size_t(std::max<qint64>(got, 0)));
    return bytes;
}

void QtClientSocket::raiseError(int code, const QString& message) {
    errorCode_ = code == 0 ? -1 : code;
    emit errorOccurred(errorCode_);
    if (errorCode_ != 0) {
        errorCode_ = 0;
        emit failure(message);
    }
}

void QtClientSocket::onSocketError(QAbstractSocket::SocketError error) {
    // The server closing the connection is a disconnect, not an error.
    if (error == QAbstractSocket::RemoteHostClosedError && !attempting_)
        return;
    attempting_ = false;
    raiseError(int(error) + 1, socket_->errorString());
}

void QtClientSocket::onSocketDisconnected() {
    attempting_ = false;
    if (!open_)
        return;
    open_ = false;
    emit disconnected();
}
