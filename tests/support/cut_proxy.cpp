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
    bool stalled = false;
    // Where this connection's own cut comes (server bytes to its client), -1 for none.
    qint64 cutAt = -1;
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

void CutProxy::cutConnectionsAt(std::vector<qint64> offsets) {
    every_ = false;
    plan_.clear();
    for (const LinkPtr& link : links_)
        link->cutAt = -1;
    for (const qint64 offset : offsets)
        plan_.push_back(std::max<qint64>(offset, 0));
}

std::vector<qint64> CutProxy::randomOffsets(quint32 seed, int count, qint64 low, qint64 high) {
    low = std::max<qint64>(low, 0);
    high = std::max(high, low);
    QRandomGenerator random(seed);
    std::vector<qint64> offsets;
    for (int i = 0; i < count; ++i)
        offsets.push_back(random.bounded(low, high + 1));
    return offsets;
}

void CutProxy::cutEvery(qint64 low, qint64 high, quint32 seed) {
    plan_.clear();
    every_ = true;
    everyLow_ = std::max<qint64>(low, 0);
    everyHigh_ = std::max(high, everyLow_);
    everyRandom_.seed(seed);
    for (const LinkPtr& link : links_)
        if (!link->cut && !link->stalled && !isDown(link->client))
            link->cutAt = link->toClient + drawEvery();
}

qint64 CutProxy::drawEvery() {
    return everyRandom_.bounded(everyLow_, everyHigh_ + 1);
}

void CutProxy::stallAtOffset(qint64 n) {
    stallArmed_ = true;
    stallOffset_ = std::max<qint64>(n, 0);
}

void CutProxy::refuseNewConnections(bool refuse) {
    refusing_ = refuse;
}

void CutProxy::disarm() {
    arm_ = Arm::None;
    plan_.clear();
    every_ = false;
    stallArmed_ = false;
    for (const LinkPtr& link : links_)
        link->cutAt = -1;
}

bool CutProxy::isArmed() const {
    return arm_ != Arm::None || !plan_.empty() || every_ || stallArmed_ ||
           std::any_of(links_.begin(), links_.end(), [](const LinkPtr& link) {
               return link->cutAt >= 0 && !link->cut && !link->stalled && !isDown(link->client);
           });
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
        ++connections_;
        if (refusing_) {
            ++refused_;
            emit clientConnected();
            // An orderly close, not a reset: a reset that comes before the client has seen its
            // connection made lets its system connect again on the same socket, and a client
            // would then knock again and again on its own.
            client->abort();
            client->deleteLater();
            continue;
        }
        auto link = std::make_shared<Link>();
        auto* upstream = new QTcpSocket(this);
        link->client = client;
        link->upstream = upstream;
        if (!plan_.empty()) {
            link->cutAt = plan_.front();
            plan_.pop_front();
        } else if (every_) {
            link->cutAt = drawEvery();
        }
        links_.push_back(link);
        newest_ = link;
        ++upstreamConnections_;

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
    if (link->cut || link->stalled) {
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
    if (link->cut || link->stalled || !link->client || data.isEmpty())
        return;

    // How many of these bytes may pass before a point is reached, for a point at `offset` of the
    // connection's stream; more than the data when it lies beyond them.
    const auto room = [&](qint64 offset) {
        return static_cast<qsizetype>(
            std::clamp<qint64>(offset - link->toClient, 0, qint64(data.size()) + 1));
    };
    const qsizetype beyond = data.size() + 1;
    qsizetype armedAt = beyond; // the one-off arming
    if (arm_ == Arm::Offset) {
        armedAt = room(armOffset_);
    } else if (arm_ == Arm::Pattern) {
        const QByteArray window = link->tail + data;
        const qsizetype tailSize = link->tail.size();
        qsizetype from = 0;
        qsizetype found;
        while ((found = window.indexOf(armPattern_, from)) >= 0) {
            ++link->matches;
            if (link->matches == armOccurrence_) {
                armedAt = found + armPattern_.size() - tailSize;
                break;
            }
            from = found + 1;
        }
        if (armedAt == beyond)
            link->tail = window.right(armPattern_.size() - 1);
    }
    const qsizetype plannedAt = link->cutAt >= 0 ? room(link->cutAt) : beyond;
    const qsizetype stallAt = stallArmed_ ? room(stallOffset_) : beyond;

    // A cut wins over a stall at the same point: the line is gone either way.
    const qsizetype cutAt = std::min(armedAt, plannedAt);
    const qsizetype deliver = std::min({cutAt, stallAt, data.size()});
    if (deliver > 0) {
        link->client->write(data.constData(), deliver);
        link->toClient += deliver;
        totalToClient_ += deliver;
    }
    if (cutAt <= data.size())
        cut(link, armedAt > plannedAt);
    else if (stallAt <= data.size())
        stall(link);
}

void CutProxy::onUpstreamGone(const LinkPtr& link) {
    // A stalled line stays silent: the client doesn't learn that the server left.
    if (!link->cut && !link->stalled) {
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

void CutProxy::cut(const LinkPtr& link, bool planned) {
    if (link->cut)
        return;
    link->cut = true;
    link->cutAt = -1;
    ++cuts_;
    lastCutOffset_ = link->toClient;
    if (!planned)
        arm_ = Arm::None;
    if (link->upstream)
        link->upstream->abort();
    emit cutMade();
    resetClientWhenDelivered(link, QDeadlineTimer(DeliveryGraceMs));
}

void CutProxy::stall(const LinkPtr& link) {
    link->stalled = true;
    link->cutAt = -1;
    stallArmed_ = false;
    ++stalls_;
    emit stallMade();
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
