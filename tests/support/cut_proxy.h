// A TCP proxy on 127.0.0.1 that sits between the program and a test server and cuts the line at a
// chosen point: after exactly N bytes from the server have reached the client, or right after a
// byte pattern (the k-th time it passes) has reached it.
//
// Each accepted client gets its own connection to the upstream server; bytes go both ways as they
// come, counted. A cut drops the upstream connection at once, lets the client's side deliver what
// was let through (the client's system has acknowledged every byte), then resets the connection, so
// the client sees exactly those bytes and then the line gone. The proxy keeps listening: the client
// can connect again, and that next connection passes untouched unless the proxy is armed again.
//
// Offsets count the server-to-client bytes of a connection from its start. Pattern occurrences
// count from the moment of arming, overlapping ones included. One arming cuts once: whichever
// connection reaches it first. Everything runs on the thread's event loop.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTcpServer>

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
    void disarm();
    bool isArmed() const;
    // Cuts every open connection now.
    void cutNow();

    // Connections accepted so far, cuts made so far, connections now open.
    int connectionCount() const { return connections_; }
    int cutCount() const { return cuts_; }
    int openConnections() const;
    // The newest connection's byte counts (kept after it ends).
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
    void cut(const LinkPtr& link);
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

    int connections_ = 0;
    int cuts_ = 0;
    int upstreamFailures_ = 0;
    qint64 totalToClient_ = 0;
    qint64 totalToServer_ = 0;
    qint64 lastCutOffset_ = 0;
};
