#include "cut_proxy.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#ifdef __linux__
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

namespace {

// How long a cut waits for the client's system to acknowledge the bytes let through before it
// resets the line anyway (a client that stopped reading must not keep the proxy busy forever).
constexpr int DeliveryGraceMs = 5000;

// Bytes written to the socket that the peer has not acknowledged yet.
qint64 unacknowledged(QTcpSocket* socket) {
#ifdef __linux__
    int pending = 0;
    if (::ioctl(static_cast<int>(socket->socketDescriptor()), TIOCOUTQ, &pending) == 0)
        return pending;
#else
    Q_UNUSED(socket);
#endif
    return 0;
}

// Closing with a zero linger time sends a reset instead of an orderly end: the line is gone, as if
// the network had dropped it.
void resetConnection(QTcpSocket* socket) {
#ifdef __linux__
    const linger immediate{1, 0};
    ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediate,
                 sizeof immediate);
#endif
    socket->abort();
}

bool isDown(const QPointer<QTcpSocket>& socket) {
    return !socket || socket->state() == QAbstractSocket::UnconnectedState;
}

} // namespace

struct CutProxy::Link {
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    bool upstreamUp = false;
    bool upstreamFailed = false;
    bool cut = false;
    qint64 toClient = 0;
    qint64 toServer = 0;
    // The last bytes delivered, so a pattern split between two reads is still seen.
    QByteArray tail;
    int matches = 0;
};

CutProxy::CutProxy(const QString& upstreamHost, quint16 upstreamPort, QObject* parent)
    : QObject(parent), upstreamHost_(upstreamHost), upstreamPort_(upstreamPort) {
    connect(&server_, &QTcpServer::newConnection, this, &CutProxy::accept);
    server_.listen(QHostAddress::LocalHost, 0);
}

CutProxy::~CutProxy() {
    // The sockets would report their end to this half-destroyed object otherwise.
    server_.disconnect(this);
    for (const LinkPtr& link : links_) {
        for (QTcpSocket* socket : {link->client.data(), link->upstream.data()}) {
            if (!socket)
                continue;
            socket->disconnect(this);
            socket->abort();
            delete socket;
        }
    }
}

bool CutProxy::isListening() const {
    return server_.isListening();
}

quint16 CutProxy::port() const {
    return server_.serverPort();
}

void CutProxy::cutAtOffset(qint64 n) {
    arm_ = Arm::Offset;
    armOffset_ = std::max<qint64>(n, 0);
    const std::vector<LinkPtr> open = links_;
    for (const LinkPtr& link : open) {
        if (!link->cut && !isDown(link->client) && link->toClient > armOffset_) {
            cut(link);
            break;
        }
    }
}

void CutProxy::cutAfterPattern(const QByteArray& pattern, int occurrence) {
    if (pattern.isEmpty() || occurrence < 1) {
        disarm();
        return;
    }
    arm_ = Arm::Pattern;
    armPattern_ = pattern;
    armOccurrence_ = occurrence;
    for (const LinkPtr& link : links_) {
        link->tail.clear();
        link->matches = 0;
    }
}

void CutProxy::disarm() {
    arm_ = Arm::None;
}

bool CutProxy::isArmed() const {
    return arm_ != Arm::None;
}

void CutProxy::cutNow() {
    const std::vector<LinkPtr> open = links_;
    for (const LinkPtr& link : open)
        if (!link->cut && !isDown(link->client))
            cut(link);
}

int CutProxy::openConnections() const {
    return static_cast<int>(std::count_if(
        links_.begin(), links_.end(), [](const LinkPtr& link) { return !isDown(link->client); }));
}

qint64 CutProxy::bytesToClient() const {
    return newest_ ? newest_->toClient : 0;
}

qint64 CutProxy::bytesToServer() const {
    return newest_ ? newest_->toServer : 0;
}

void CutProxy::accept() {
    while (QTcpSocket* client = server_.nextPendingConnection()) {
        auto link = std::make_shared<Link>();
        auto* upstream = new QTcpSocket(this);
        link->client = client;
        link->upstream = upstream;
        links_.push_back(link);
        newest_ = link;
        ++connections_;

        connect(client, &QTcpSocket::readyRead, this, [this, link] { fromClient(link); });
        connect(client, &QTcpSocket::disconnected, this, [this, link] { onClientGone(link); });
        connect(upstream, &QTcpSocket::connected, this,
                [this, link] { onUpstreamConnected(link); });
        connect(upstream, &QTcpSocket::readyRead, this, [this, link] { fromServer(link); });
        connect(upstream, &QTcpSocket::disconnected, this, [this, link] { onUpstreamGone(link); });
        connect(upstream, &QTcpSocket::errorOccurred, this, [this, link] {
            if (link->upstreamUp || link->upstreamFailed || link->cut)
                return; // an open connection's end comes through disconnected()
            link->upstreamFailed = true;
            ++upstreamFailures_;
            if (link->client)
                link->client->abort();
            finishIfDone(link);
        });

        emit clientConnected();
        upstream->connectToHost(upstreamHost_, upstreamPort_);
    }
}

void CutProxy::onUpstreamConnected(const LinkPtr& link) {
    link->upstreamUp = true;
    fromClient(link); // anything the client said while the upstream was still being reached
}

void CutProxy::fromClient(const LinkPtr& link) {
    if (!link->client)
        return;
    if (link->cut) {
        link->client->readAll();
        return;
    }
    if (!link->upstreamUp || !link->upstream)
        return; // kept in the client socket until the upstream is there
    const QByteArray data = link->client->readAll();
    if (data.isEmpty())
        return;
    link->upstream->write(data);
    link->toServer += data.size();
    totalToServer_ += data.size();
}

void CutProxy::fromServer(const LinkPtr& link) {
    if (!link->upstream)
        return;
    const QByteArray data = link->upstream->readAll();
    if (link->cut || !link->client || data.isEmpty())
        return;

    qsizetype deliver = data.size();
    bool cutAfter = false;
    if (arm_ == Arm::Offset) {
        const qint64 room = armOffset_ - link->toClient;
        if (room <= data.size()) {
            deliver = static_cast<qsizetype>(std::max<qint64>(room, 0));
            cutAfter = true;
        }
    } else if (arm_ == Arm::Pattern) {
        const QByteArray window = link->tail + data;
        const qsizetype tailSize = link->tail.size();
        qsizetype from = 0;
        qsizetype found;
        while ((found = window.indexOf(armPattern_, from)) >= 0) {
            ++link->matches;
            if (link->matches == armOccurrence_) {
                deliver = found + armPattern_.size() - tailSize;
                cutAfter = true;
                break;
            }
            from = found + 1;
        }
        if (!cutAfter)
            link->tail = window.right(armPattern_.size() - 1);
    }

    if (deliver > 0) {
        link->client->write(data.constData(), deliver);
        link->toClient += deliver;
        totalToClient_ += deliver;
    }
    if (cutAfter)
        cut(link);
}

void CutProxy::onUpstreamGone(const LinkPtr& link) {
    if (!link->cut) {
        fromServer(link); // the server's last words before it closed
        if (!link->cut && link->client)
            link->client->disconnectFromHost();
    }
    finishIfDone(link);
}

void CutProxy::onClientGone(const LinkPtr& link) {
    if (!link->cut) {
        fromClient(link);
        if (link->upstream)
            link->upstream->disconnectFromHost();
    }
    finishIfDone(link);
}

void CutProxy::cut(const LinkPtr& link) {
    if (link->cut)
        return;
    link->cut = true;
    ++cuts_;
    lastCutOffset_ = link->toClient;
    arm_ = Arm::None;
    if (link->upstream)
        link->upstream->abort();
    emit cutMade();
    resetClientWhenDelivered(link, QDeadlineTimer(DeliveryGraceMs));
}

void CutProxy::resetClientWhenDelivered(const LinkPtr& link, QDeadlineTimer deadline) {
    QTcpSocket* client = link->client;
    if (!client || client->state() != QAbstractSocket::ConnectedState) {
        if (client)
            client->abort();
        finishIfDone(link);
        return;
    }
    const bool delivered = client->bytesToWrite() == 0 && unacknowledged(client) == 0;
    if (!delivered && !deadline.hasExpired()) {
        QTimer::singleShot(2, this,
                           [this, link, deadline] { resetClientWhenDelivered(link, deadline); });
        return;
    }
    resetConnection(client);
    finishIfDone(link);
}

void CutProxy::finishIfDone(const LinkPtr& link) {
    if (!isDown(link->client) || !isDown(link->upstream))
        return;
    const auto it = std::find(links_.begin(), links_.end(), link);
    if (it == links_.end())
        return;
    links_.erase(it);
    for (QTcpSocket* socket : {link->client.data(), link->upstream.data()}) {
        if (socket) {
            socket->disconnect(this);
            socket->deleteLater();
        }
    }
}
