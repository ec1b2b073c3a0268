// A TCP proxy on 127.0.0.1 that sits between the program and a test server and plays a bad line:
// it cuts the line at a chosen point (after exactly N bytes from the server have reached the
// client, or right after a byte pattern, the k-th time it passes), cuts connection after connection
// at planned or random points, stalls a connection without closing it, or turns new connections
// away before they reach the server.
//
// Each accepted client gets its own connection to the upstream server; bytes go both ways as they
// come, counted. A cut drops the upstream connection at once, lets the client's side deliver what
// was let through (the client's system has acknowledged every byte), then resets the connection, so
// the client sees exactly those bytes and then the line gone. The proxy keeps listening: the client
// can connect again, and that next connection passes untouched unless the proxy is armed again.
//
// Offsets count the server-to-client bytes of a connection from its start. Pattern occurrences
// count from the moment of arming, overlapping ones included. One arming with cutAtOffset or
// cutAfterPattern cuts once: whichever connection reaches it first. A cut plan (cutConnectionsAt,
// cutEvery) gives each connection a point of its own instead, and a stall is armed beside either;
// whichever point a connection reaches first wins. Everything runs on the thread's event loop.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>

#include <deque>
#include <memory>
#include <vector>

class QTcpSocket;

class CutProxy : public QObject {
    Q_OBJECT
public:
    CutProxy(const QString& upstreamHost, quint16 upstreamPort, QObject* parent = nullptr);
    ~CutProxy() override;

    // Listening starts in the constructor on a free port; false only if that failed.
    bool isListening() const;
    quint16 port() const;

    // Cuts when the server's bytes would take a connection past `n`: its client gets exactly the
    // first `n` (with `n` = 0, the line goes when the server's first byte comes, the greeting
    // usually). A server that never sends that much is never cut. Arming below what an open
    // connection has already delivered cuts that connection at once.
    void cutAtOffset(qint64 n);
    // Cuts right after the `occurrence`-th appearance (1 = the next one) of `pattern` in the
    // server's bytes has been delivered to the client.
    void cutAfterPattern(const QByteArray& pattern, int occurrence = 1);
    // A plan over the connections accepted from now on: the k-th is cut once its client has
    // exactly offsets[k] server bytes (as cutAtOffset does); those beyond the list pass untouched.
    // Replaces an earlier plan or cutEvery (the points they gave open connections too);
    // connections turned away don't take a place in it.
    void cutConnectionsAt(std::vector<qint64> offsets);
    // `count` points drawn evenly from [low, high] by a generator seeded with `seed`: the same seed
    // gives the same plan, so a failing run can be repeated.
    static std::vector<qint64> randomOffsets(quint32 seed, int count, qint64 low, qint64 high);
    // Cuts every connection, again and again until disarm(): each draws its own point in
    // [low, high] (generator seeded with `seed`) and is cut once that many server bytes have
    // reached its client, counted from its start, or for one already open, from now. Replaces a
    // plan.
    void cutEvery(qint64 low, qint64 high, quint32 seed);
    // The next connection whose server bytes reach `n` stops there: its client has exactly the
    // first `n`, and from then on nothing passes either way and nothing is closed, not even when
    // the server closes (the line stays open and silent until the client leaves, cutNow() or the
    // proxy ends). Later connections pass untouched.
    void stallAtOffset(qint64 n);
    // Ends every arming: the one-off cut, the plan or cutEvery (open connections included) and a
    // stall not yet made. A connection already stalled stays so.
    void disarm();
    bool isArmed() const;
    // Cuts every open connection now, stalled ones included.
    void cutNow();
    // While on, each accepted connection is closed at once (an orderly close: the client sees the
    // line end right after connecting), before anything reaches the server.
    void refuseNewConnections(bool refuse);

    // Connections accepted so far (turned away ones included), cuts made so far, connections now
    // open.
    int connectionCount() const { return connections_; }
    int cutCount() const { return cuts_; }
    int openConnections() const;
    // Connections turned away by refuseNewConnections.
    int refusedCount() const { return refused_; }
    // Connections for which the proxy went to the server (reached or not).
    int upstreamConnectionCount() const { return upstreamConnections_; }
    // Stalls made so far.
    int stallCount() const { return stalls_; }
    // The newest connection's byte counts (kept after it ends; turned away ones don't count).
    qint64 bytesToClient() const;
    qint64 bytesToServer() const;
    // All connections together.
    qint64 totalBytesToClient() const { return totalToClient_; }
    qint64 totalBytesToServer() const { return totalToServer_; }
    // Server bytes the client of the last cut connection received before the cut.
    qint64 lastCutOffset() const { return lastCutOffset_; }
    // Connections whose upstream could not be reached (the client is then dropped).
    int upstreamFailures() const { return upstreamFailures_; }

signals:
    void clientConnected();
    // The upstream side is gone; the client's side is reset once it has its bytes.
    void cutMade();
    // A connection has just stalled.
    void stallMade();

private:
    struct Link;
    using LinkPtr = std::shared_ptr<Link>;
    enum class Arm { None, Offset, Pattern };

    void accept();
    void fromClient(const LinkPtr& link);
    void fromServer(const LinkPtr& link);
    void onUpstreamConnected(const LinkPtr& link);
    void onUpstreamGone(const LinkPtr& link);
    void onClientGone(const LinkPtr& link);
    // A cut ends the one-off arming unless `planned` (a point of the connection's own).
    void cut(const LinkPtr& link, bool planned = false);
    void stall(const LinkPtr& link);
    qint64 drawEvery();
    void resetClientWhenDelivered(const LinkPtr& link, QDeadlineTimer deadline);
    void finishIfDone(const LinkPtr& link);

    QString upstreamHost_;
    quint16 upstreamPort_;
    QTcpServer server_;
    std::vector<LinkPtr> links_;
    LinkPtr newest_;

    Arm arm_ = Arm::None;
    qint64 armOffset_ = 0;
    QByteArray armPattern_;
    int armOccurrence_ = 1;
    std::deque<qint64> plan_;
    bool every_ = false;
    qint64 everyLow_ = 0;
    qint64 everyHigh_ = 0;
    QRandomGenerator everyRandom_;
    bool stallArmed_ = false;
    qint64 stallOffset_ = 0;
    bool refusing_ = false;

    int connections_ = 0;
    int cuts_ = 0;
    int upstreamFailures_ = 0;
    int refused_ = 0;
    int upstreamConnections_ = 0;
    int stalls_ = 0;
    qint64 totalToClient_ = 0;
    qint64 totalToServer_ = 0;
    qint64 lastCutOffset_ = 0;
};
