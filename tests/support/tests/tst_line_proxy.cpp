// The line proxy that plays a distant line in the benchmarks: every byte gets through unchanged and
// in order both ways, a closing side is closed on the other end only after its last byte, and no
// byte arrives before the line's delay (and, in the limited direction, before the time its rate
// needs). Only lower bounds on time are checked: how late a byte comes depends on the machine.
#include "line_proxy.h"
#include "wait_for.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

using std::chrono::milliseconds;

constexpr int WaitMs = 60000;

// Every byte value in turn, and a slow drift, so a byte out of place or a piece twice shows.
QByteArray payload(qsizetype size, int seed) {
    QByteArray bytes(size, '\0');
    // Neighbours differ by 7, and by 8 at each 251-byte step: with seed 1, byte 0 is 1, byte 250
    // is 215 and byte 251 is 223, all modulo 256.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251 + seed) % 256);
    return bytes;
}

// One end of a connection that keeps what it read and when (on the test's clock).
struct End {
    QTcpSocket* socket = nullptr;
    QByteArray received;
    qint64 lastReadNs = 0;
    bool disconnected = false;

    // The handlers keep this End's address and a reference to the clock, so the End must not move
    // and the clock must outlive the connection; the tests declare the clock first.
    void attach(QTcpSocket* s, const QElapsedTimer& clock) {
        socket = s;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, &clock] {
            received += socket->readAll();
            lastReadNs = clock.nsecsElapsed();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, &clock] {
            // Bytes may still be unread when the connection ends. They are taken before the flag
            // is set, so a test that sees disconnected can compare received at once.
            if (socket->bytesAvailable() > 0) {
                received += socket->readAll();
                lastReadNs = clock.nsecsElapsed();
            }
            disconnected = true;
        });
    }
    // n counts from the start of the connection, and more than n also passes, so callers add what
    // they had before and compare exact contents afterwards.
    bool waitReceived(qsizetype n) const {
        return waitFor([this, n] { return received.size() >= n; }, WaitMs);
    }
};

// The far end: a server that takes one connection.
struct Upstream {
    QTcpServer server;
    // Qt makes an accepted socket a child of its server. Declared after the server, this pointer
    // is destroyed first and takes the socket off the server's child list, so it is not deleted
    // twice.
    std::unique_ptr<QTcpSocket> accepted;
    End end;

    explicit Upstream(const QElapsedTimer& clock) {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &clock] {
            // Later connections are left pending, so accepted and end keep describing the first
            // one.
            if (accepted)
                return;
            accepted.reset(server.nextPendingConnection());
            end.attach(accepted.get(), clock);
        });
    }
    bool waitConnected() const {
        return waitFor([this] { return accepted != nullptr; }, WaitMs);
    }
};

// The near end: the client, as the program would be.
struct Client {
    QTcpSocket socket;
    End end;

    Client(quint16 port, const QElapsedTimer& clock) {
        end.attach(&socket, clock);
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    ~Client() {
        // Drops the signal handlers, not the network connection. end is destroyed before the
        // socket, so a handler left in place could write to it too late.
        socket.disconnect();
        socket.abort();
    }
    bool waitConnected() {
        return waitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; },
                       WaitMs);
    }
};

// Nanoseconds needed to carry the bytes; a rate of 0 means no limit and adds nothing. 10,000 bytes
// at 100,000 a second give 100 ms. The division rounds down, so the bound is never too strict.
qint64 lineNs(qint64 bytes, qint64 bytesPerSecond) {
    return bytesPerSecond > 0 ? bytes * 1000000000LL / bytesPerSecond : 0;
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data instead fills the rows for the
// test of that name. The class has no members, so each test builds its own ends and proxy.
class TestLineProxy : public QObject {
    Q_OBJECT
private slots:
    void largeTransfersPassUnchangedBothWays_data();
    void largeTransfersPassUnchangedBothWays();
    void nothingArrivesBeforeTheDelay_data();
    void nothingArrivesBeforeTheDelay();
    void clientsCloseReachesTheServerAfterItsLastBytes();
    void unreachableServerDropsTheClient();
    void proxyEndsWithConnectionsOpen();
};

void TestLineProxy::largeTransfersPassUnchangedBothWays_data() {
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<qint64>("rate");
    QTest::newRow("no delay, no limit") << 0 << qint64(0);
    QTest::newRow("delay") << 30 << qint64(0);
    QTest::newRow("delay and 20 MB/s") << 20 << qint64(20'000'000);
    // The slowest row: 3,145,745 bytes at 4,000,000 a second take 786.4 ms, so with the delay the
    // last byte may not come before 836.4 ms.
    QTest::newRow("delay and 4 MB/s") << 50 << qint64(4'000'000);
}

void TestLineProxy::largeTransfersPassUnchangedBothWays() {
    QFETCH(int, delayMs);
    QFETCH(qint64, rate);
    QElapsedTimer clock;
    clock.start();
    Upstream upstream(clock);
    QVERIFY(upstream.server.isListening());
    LineProxy proxy(upstream.server.serverAddress().toString(), upstream.server.serverPort(),
                    {milliseconds(delayMs), rate});
    QVERIFY(proxy.isListening());

    const QByteArray down = payload(3 * 1024 * 1024 + 17, 1);
    const QByteArray up = payload(1024 * 1024 + 5, 2);
    Client client(proxy.port(), clock);
    QVERIFY(client.waitConnected());
    // The client's own connection ends at the proxy and says nothing about the far side. accepted
    // is null until this wait succeeds, and it is used below.
    QVERIFY(upstream.waitConnected());

    // Both ways at once, each in pieces of its own size.
    const qint64 sentNs = clock.nsecsElapsed();
    for (qsizetype at = 0; at < down.size(); at += 700'000)
        upstream.accepted->write(down.mid(at, 700'000));
    for (qsizetype at = 0; at < up.size(); at += 65'000)
        client.socket.write(up.mid(at, 65'000));

    // The server closes once it has everything; the client must still get all the server sent.
    QVERIFY(upstream.end.waitReceived(up.size()));
    // Bytes for the client may still be queued here; disconnectFromHost() sends them before it
    // closes.
    upstream.accepted->disconnectFromHost();
    QVERIFY(waitFor([&] { return client.end.disconnected; }, WaitMs));

    QCOMPARE(upstream.end.received.size(), up.size());
    QVERIFY(upstream.end.received == up);
    QCOMPARE(client.end.received.size(), down.size());
    QVERIFY(client.end.received == down);
    QCOMPARE(proxy.bytesToClient(), down.size());
    QCOMPARE(proxy.bytesToServer(), up.size());
    QCOMPARE(proxy.connectionCount(), 1);

    // The last byte down came no sooner than the link could carry the whole and the delay.
    const qint64 tookNs = client.end.lastReadNs - sentNs;
    // The start was taken before the first write, so time spent queueing can only lengthen the
    // measured time and never break this bound.
    const qint64 leastNs = lineNs(down.size(), rate) + qint64(delayMs) * 1000000;
    QVERIFY2(
        tookNs >= leastNs,
        qPrintable(QStringLiteral("%1 ms, at least %2 ms").arg(tookNs / 1e6).arg(leastNs / 1e6)));
}

void TestLineProxy::nothingArrivesBeforeTheDelay_data() {
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<int>("replySize");
    QTest::newRow("40 ms, short replies") << 40 << qint64(0) << 20;
    QTest::newRow("25 ms, 100 KB/s, 10 KB replies") << 25 << qint64(100'000) << 10'000;
}

void TestLineProxy::nothingArrivesBeforeTheDelay() {
    QFETCH(int, delayMs);
    QFETCH(qint64, rate);
    QFETCH(int, replySize);
    QElapsedTimer clock;
    clock.start();
    Upstream upstream(clock);
    LineProxy proxy(upstream.server.serverAddress().toString(), upstream.server.serverPort(),
                    {milliseconds(delayMs), rate});
    Client client(proxy.port(), clock);
    QVERIFY(client.waitConnected());
    QVERIFY(upstream.waitConnected());

    const qint64 delayNs = qint64(delayMs) * 1000000;
    const QByteArray reply = payload(replySize, 3);
    QByteArray sentUp;
    for (int turn = 1; turn <= 5; ++turn) {
        const QByteArray line = "a" + QByteArray::number(turn) + " NOOP\r\n";
        const qsizetype upBefore = upstream.end.received.size();
        const qsizetype downBefore = client.end.received.size();

        const qint64 askedNs = clock.nsecsElapsed();
        client.socket.write(line);
        sentUp += line;
        QVERIFY(upstream.end.waitReceived(upBefore + line.size()));
        const qint64 upNs = upstream.end.lastReadNs - askedNs;
        QVERIFY2(
            upNs >= delayNs,
            qPrintable(QStringLiteral("turn %1: up in %2 ms").arg(turn).arg(double(upNs) / 1e6)));

        const qint64 answeredNs = clock.nsecsElapsed();
        upstream.accepted->write(reply);
        QVERIFY(client.end.waitReceived(downBefore + reply.size()));
        const qint64 downNs = client.end.lastReadNs - answeredNs;
        // For the 10,000-byte row this is 25 + 100 = 125 ms, measured up to the read that
        // completed the reply.
        const qint64 leastNs = delayNs + lineNs(reply.size(), rate);
        QVERIFY2(downNs >= leastNs, qPrintable(QStringLiteral("turn %1: down in %2 ms, at least %3")
                                                   .arg(turn)
                                                   .arg(double(downNs) / 1e6)
                                                   .arg(double(leastNs) / 1e6)));
    }
    // The waits in the loop accept extra bytes, so both directions are compared whole to catch
    // anything sent twice.
    QCOMPARE(upstream.end.received, sentUp);
    QCOMPARE(client.end.received, reply + reply + reply + reply + reply);
}

void TestLineProxy::clientsCloseReachesTheServerAfterItsLastBytes() {
    QElapsedTimer clock;
    clock.start();
    Upstream upstream(clock);
    LineProxy proxy(upstream.server.serverAddress().toString(), upstream.server.serverPort(),
                    {milliseconds(30), 1'000'000});
    Client client(proxy.port(), clock);
    QVERIFY(client.waitConnected());
    QVERIFY(upstream.waitConnected());

    const QByteArray last = payload(200'000, 4);
    client.socket.write(last);
    client.socket.disconnectFromHost();
    QVERIFY(waitFor([&] { return upstream.end.disconnected; }, WaitMs));
    QVERIFY(upstream.end.received == last);
}

void TestLineProxy::unreachableServerDropsTheClient() {
    QElapsedTimer clock;
    clock.start();
    quint16 closedPort = 0;
    {
        // This server closes at the end of the block, which leaves a port number that was just
        // free and has no listener.
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
        closedPort = gone.serverPort();
    }
    LineProxy proxy(QStringLiteral("127.0.0.1"), closedPort, {milliseconds(10), 0});
    Client client(proxy.port(), clock);
    // Qt keeps what is written while still connecting, so no wait is needed; a wait for the
    // connected state could miss it if the client is dropped quickly.
    client.socket.write("a1 NOOP\r\n");
    QVERIFY(waitFor([&] { return client.end.disconnected; }, WaitMs));
    QVERIFY(client.end.received.isEmpty());
}

void TestLineProxy::proxyEndsWithConnectionsOpen() {
    QElapsedTimer clock;
    clock.start();
    Upstream upstream(clock);
    // Held by pointer so that the test can destroy the proxy in the middle of a transfer.
    auto proxy = std::make_unique<LineProxy>(upstream.server.serverAddress().toString(),
                                             upstream.server.serverPort(),
                                             LineProxy::Line{milliseconds(20), 500'000});
    Client client(proxy->port(), clock);
    QVERIFY(client.waitConnected());
    QVERIFY(upstream.waitConnected());
    upstream.accepted->write(payload(2'000'000, 5)); // far more than the line carries meanwhile
    // 2,000,000 bytes at 500,000 a second need 4 s, so when the first bytes arrive most of the
    // payload is still held back.
    QVERIFY(client.end.waitReceived(1));
    proxy.reset();
    QVERIFY(waitFor([&] { return client.end.disconnected && upstream.end.disconnected; }, WaitMs));
    QVERIFY(client.end.received.size() < 2'000'000);
    // The end may fall at any byte, but what did arrive must be an unbroken start of the payload,
    // which the same size and seed produce again.
    QVERIFY(client.end.received == payload(2'000'000, 5).left(client.end.received.size()));
}

QTEST_GUILESS_MAIN(TestLineProxy)
#include "tst_line_proxy.moc"
