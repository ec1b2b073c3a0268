#include "line_proxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// How much of the server's bytes may wait for the link, counted in the link's time, beyond those
// already on their way. Enough that the link never runs dry while the proxy reads on; small
// enough that the server feels the bottleneck.
constexpr std::chrono::milliseconds Backlog{200};
// The most Qt reads ahead from a source socket before the proxy takes it.
constexpr qint64 SourceBuffer = 256 * 1024;
// The limited direction sends in pieces of about a millisecond of the link's time, and never in
// pieces smaller than a packet: each piece arrives whole at its own moment.
constexpr qint64 PiecesPerSecond = 1000;
constexpr qint64 LeastPiece = 1460;

struct Piece {
    Clock::time_point due;
    QByteArray bytes;
};

} // namespace

class LineProxy::Worker : public QObject {
public:
    Worker(const QString& upstreamHost, quint16 upstreamPort, Line line, Counters& counters)
        : upstreamHost_(upstreamHost), upstreamPort_(upstreamPort), line_(line),
          counters_(counters) {}
    ~Worker() override;

    // On the proxy's thread: starts listening; 0 on failure.
    quint16 listen();

private:
    // One direction of one connection.
    struct Lane {
        QPointer<QTcpSocket> from;
        QPointer<QTcpSocket> to;
        std::atomic<qint64>* counter = nullptr;
        qint64 rate = 0; // bytes per second; 0: no limit
        std::deque<Piece> queue;
        qint64 queued = 0;
        Clock::time_point linkFree{}; // when the link has sent all it was given
        QTimer* timer = nullptr;
        bool sourceDone = false; // the sending side has closed; what it sent is queued
        bool closed = false;     // the receiving side has been closed after its last byte
    };
    struct Link {
        Lane up;   // client to server
        Lane down; // server to client
        bool upstreamConnected = false;
        bool finished = false;
    };
    using LinkPtr = std::shared_ptr<Link>;

    void accept();
    void setUpLane(const LinkPtr& link, Lane& lane, QTcpSocket* from, QTcpSocket* to,
                   std::atomic<qint64>* counter, qint64 rate);
    // Reads what the source holds into the lane, stamped with when each piece may leave. A
    // limited lane reads only while its backlog has room, unless the source has closed.
    void take(Lane& lane);
    // Writes every piece whose time has come, reads on, and closes the destination after the
    // last piece once the source has closed.
    void release(const LinkPtr& link, Lane& lane);
    void schedule(Lane& lane);
    qint64 backlogLimit(const Lane& lane) const;
    void socketGone(const LinkPtr& link, QTcpSocket* socket);
    void finishIfDone(const LinkPtr& link);
    static bool isDown(const QPointer<QTcpSocket>& socket) {
        return !socket || socket->state() == QAbstractSocket::UnconnectedState;
    }

    QString upstreamHost_;
    quint16 upstreamPort_;
    Line line_;
    Counters& counters_;
    QTcpServer* server_ = nullptr;
    std::vector<LinkPtr> links_;
};

LineProxy::Worker::~Worker() {
    // The sockets would report their end to this half-destroyed object otherwise.
    for (const LinkPtr& link : links_) {
        for (Lane* lane : {&link->up, &link->down})
            if (lane->timer)
                lane->timer->disconnect(this);
        for (QTcpSocket* socket : {link->up.from.data(), link->down.from.data()}) {
            if (!socket)
                continue;
            socket->disconnect(this);
            socket->abort();
            delete socket;
        }
    }
}

quint16 LineProxy::Worker::listen() {
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &Worker::accept);
    return server_->listen(QHostAddress::LocalHost, 0) ? server_->serverPort() : 0;
}

void LineProxy::Worker::accept() {
    while (QTcpSocket* client = server_->nextPendingConnection()) {
        auto link = std::make_shared<Link>();
        auto* upstream = new QTcpSocket(this);
        client->setParent(this);
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        upstream->setReadBufferSize(SourceBuffer);
        links_.push_back(link);
        ++counters_.connections;

        setUpLane(link, link->up, client, upstream, &counters_.toServer, 0);
        setUpLane(link, link->down, upstream, client, &counters_.toClient, line_.bytesPerSecond);

        connect(upstream, &QTcpSocket::connected, this, [this, link, upstream] {
            link->upstreamConnected = true;
            upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            release(link, link->up); // what the client said while the server was being reached
        });
        connect(upstream, &QTcpSocket::errorOccurred, this, [this, link] {
            if (link->upstreamConnected)
                return; // an open connection's end comes through disconnected()
            if (link->up.from)
                link->up.from->abort();
            finishIfDone(link);
        });
        for (QTcpSocket* socket : {client, upstream})
            connect(socket, &QTcpSocket::disconnected, this,
                    [this, link, socket] { socketGone(link, socket); });
        upstream->connectToHost(upstreamHost_, upstreamPort_);
    }
}

void LineProxy::Worker::setUpLane(const LinkPtr& link, Lane& lane, QTcpSocket* from, QTcpSocket* to,
                                  std::atomic<qint64>* counter, qint64 rate) {
    lane.from = from;
    lane.to = to;
    lane.counter = counter;
    lane.rate = rate;
    lane.timer = new QTimer(this);
    lane.timer->setSingleShot(true);
    lane.timer->setTimerType(Qt::PreciseTimer);
    Lane* const at = &lane; // lives as long as the link, which the handlers hold
    connect(lane.timer, &QTimer::timeout, this, [this, link, at] { release(link, *at); });
    connect(from, &QTcpSocket::readyRead, this, [this, at] { take(*at); });
}

qint64 LineProxy::Worker::backlogLimit(const Lane& lane) const {
    if (lane.rate <= 0 || lane.sourceDone)
        return std::numeric_limits<qint64>::max();
    const auto onTheWay = std::chrono::duration_cast<nanoseconds>(line_.delay + Backlog);
    return std::max<qint64>(SourceBuffer, lane.rate * onTheWay.count() / 1000000000);
}

void LineProxy::Worker::take(Lane& lane) {
    if (!lane.from || !lane.timer)
        return;
    if (lane.closed) {
        lane.from->readAll(); // nobody to deliver to
        return;
    }
    const qint64 room = backlogLimit(lane) - lane.queued;
    const qint64 available = lane.from->bytesAvailable();
    if (room <= 0 || available <= 0)
        return;
    const QByteArray data = lane.from->read(std::min(room, available));
    if (data.isEmpty())
        return;
    const Clock::time_point now = Clock::now();
    if (lane.rate <= 0) {
        lane.queue.push_back({now + line_.delay, data});
    } else {
        const qint64 piece = std::max(LeastPiece, lane.rate / PiecesPerSecond);
        for (qsizetype at = 0; at < data.size(); at += piece) {
            const QByteArray bytes = data.mid(at, piece);
            const auto sending = nanoseconds(bytes.size() * 1000000000LL / lane.rate);
            lane.linkFree = std::max(lane.linkFree, now) + sending;
            lane.queue.push_back({lane.linkFree + line_.delay, bytes});
        }
    }
    lane.queued += data.size();
    if (!lane.timer->isActive())
        schedule(lane);
}

void LineProxy::Worker::schedule(Lane& lane) {
    if (lane.queue.empty())
        return;
    const nanoseconds wait = lane.queue.front().due - Clock::now();
    // Rounded up: a piece never leaves before its time.
    const qint64 ms = std::max<qint64>(0, (wait.count() + 999999) / 1000000);
    lane.timer->start(int(std::min<qint64>(ms, std::numeric_limits<int>::max())));
}

void LineProxy::Worker::release(const LinkPtr& link, Lane& lane) {
    if (link->finished || !link->upstreamConnected)
        return; // the pieces for the server wait until it is reached
    if (isDown(lane.to)) {
        lane.queue.clear();
        lane.queued = 0;
        return;
    }
    const Clock::time_point now = Clock::now();
    while (!lane.queue.empty() && lane.queue.front().due <= now) {
        const QByteArray& bytes = lane.queue.front().bytes;
        lane.to->write(bytes);
        *lane.counter += bytes.size();
        lane.queued -= bytes.size();
        lane.queue.pop_front();
    }
    take(lane); // the backlog may have room again
    if (lane.queue.empty() && lane.sourceDone && !lane.closed) {
        lane.closed = true;
        lane.to->disconnectFromHost(); // after Qt has written what it holds
        return;
    }
    schedule(lane);
}

void LineProxy::Worker::socketGone(const LinkPtr& link, QTcpSocket* socket) {
    // The lane this socket fed ends once its last bytes are through, and then closes the other
    // side; the lane that fed this socket has nobody left to deliver to.
    Lane& source = socket == link->up.from ? link->up : link->down;
    Lane& destination = socket == link->up.from ? link->down : link->up;
    source.sourceDone = true;
    take(source);
    destination.closed = true;
    destination.queue.clear();
    destination.queued = 0;
    if (destination.timer)
        destination.timer->stop();
    release(link, source);
    finishIfDone(link);
}

void LineProxy::Worker::finishIfDone(const LinkPtr& link) {
    if (link->finished || !isDown(link->up.from) || !isDown(link->down.from))
        return;
    link->finished = true;
    for (Lane* lane : {&link->up, &link->down}) {
        lane->timer->stop();
        lane->timer->disconnect(this);
        lane->timer->deleteLater();
        lane->timer = nullptr;
        lane->queue.clear();
        if (lane->from) {
            lane->from->disconnect(this);
            lane->from->deleteLater();
        }
    }
    links_.erase(std::find(links_.begin(), links_.end(), link));
}

LineProxy::LineProxy(const QString& upstreamHost, quint16 upstreamPort, Line line) : line_(line) {
    worker_ = new Worker(upstreamHost, upstreamPort, line, counters_);
    worker_->moveToThread(&thread_);
    // Deleted on its own thread as that thread ends.
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.setObjectName(QStringLiteral("line proxy"));
    thread_.start();
    Worker* const worker = worker_;
    quint16 port = 0;
    QMetaObject::invokeMethod(
        worker, [worker, &port] { port = worker->listen(); }, Qt::BlockingQueuedConnection);
    port_ = port;
}

LineProxy::~LineProxy() {
    thread_.quit();
    thread_.wait();
}
