// A TCP proxy on 127.0.0.1 that plays a distant, ordinary line between a client and a test server:
// every byte is held for a set time in each direction, and the server-to-client direction carries
// at most a set number of bytes a second, as a slow link would. Bytes pass unchanged and in order;
// nothing is cut or reordered.
//
// The proxy runs on a thread of its own with its own event loop, so a program under test that keeps
// its thread busy does not slow the line down, and the line's many timers take none of the
// program's time. Each accepted client gets its own connection to the upstream server. When one
// side closes, the other is closed once everything it was owed has been delivered.
//
// The line is modelled as a link of the given rate followed by the delay: a byte leaves the proxy
// no earlier than the delay after it came in, and a run of n bytes in the limited direction needs
// at least n / rate on top. The server's bytes that wait for the link are bounded (about a fifth
// of a second of the link's time beyond what is on its way); beyond that the proxy stops reading
// from the server, and TCP slows the server down as a real bottleneck would.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>

class LineProxy {
public:
    struct Line {
        std::chrono::milliseconds delay{0}; // each way
        qint64 bytesPerSecond = 0;          // server to client; 0: no limit
    };

    LineProxy(const QString& upstreamHost, quint16 upstreamPort, Line line);
    // Closes every connection and stops the thread.
    ~LineProxy();
    LineProxy(const LineProxy&) = delete;
    LineProxy& operator=(const LineProxy&) = delete;

    // Listening starts in the constructor on a free port; false only if that failed.
    bool isListening() const { return port_ != 0; }
    quint16 port() const { return port_; }
    Line line() const { return line_; }

    // All connections together, counted as the bytes leave the proxy. Safe from any thread.
    qint64 bytesToClient() const { return counters_.toClient.load(); }
    qint64 bytesToServer() const { return counters_.toServer.load(); }
    int connectionCount() const { return counters_.connections.load(); }

    struct Counters {
        std::atomic<qint64> toClient{0};
        std::atomic<qint64> toServer{0};
        std::atomic<int> connections{0};
    };

private:
    class Worker;

    Line line_;
    Counters counters_;
    QThread thread_;
    Worker* worker_ = nullptr; // lives on thread_, deleted there when it finishes
    quint16 port_ = 0;
};
