// The cutting proxy as a bad line over many connections: a plan cuts each connection exactly where
// it says and leaves the rest alone, cutEvery cuts every connection somewhere in its range (the
// same places again for the same seed), a stall lets through exactly its bytes and then keeps the
// line open and silent both ways, and turned-away connections never reach the server. The server is
// a plain local one that sends each connection its own bytes and echoes what it gets.
#include "cut_proxy.h"
#include "wait_for.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr int WaitMs = 10000;
// How long a silent line is watched for a byte or a close that must not come.
constexpr int QuietMs = 300;
constexpr qsizetype GreetingSize = 300'000;

// Every byte value in turn, shifted per connection, so a byte out of place or from another
// connection shows.
QByteArray payload(qsizetype size, int seed) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251 + seed * 31) % 256);
    return bytes;
}

// The server: sends each new connection payload(GreetingSize, its number), then echoes whatever
// comes, and keeps what each connection sent.
struct Upstream {
    QTcpServer server;
    std::vector<QPointer<QTcpSocket>> sockets;
    std::vector<QByteArray> received;

    Upstream() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                const std::size_t index = sockets.size();
                sockets.emplace_back(socket);
                received.emplace_back();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index] {
                    const QByteArray data = socket->readAll();
                    received[index] += data;
                    socket->write(data);
                });
                socket->write(payload(GreetingSize, static_cast<int>(index)));
            }
        });
    }
    ~Upstream() {
        for (const QPointer<QTcpSocket>& socket : sockets) {
            if (socket) {
                socket->disconnect();
                socket->abort();
            }
        }
    }
    int connections() const { return static_cast<int>(sockets.size()); }
};

// A plain client that keeps what it got and notices the line going, however it goes.
struct Client {
    QTcpSocket socket;
    QByteArray received;
    bool gone = false;

    explicit Client(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] {
            received += socket.readAll();
            gone = true;
        });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, [this] { gone = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    ~Client() {
        socket.disconnect();
        socket.abort();
    }
    bool waitReceived(qsizetype n) {
        return waitFor([this, n] { return received.size() >= n; }, WaitMs);
    }
    bool waitGone() {
        return waitFor([this] { return gone; }, WaitMs);
    }
    // Nothing more arrives and the line stays, for a while.
    bool staysQuietAndOpen() {
        const qsizetype had = received.size();
        waitFor([&] { return received.size() != had || gone; }, QuietMs);
        return received.size() == had && !gone && socket.state() == QAbstractSocket::ConnectedState;
    }
};

} // namespace

class TestCutProxy : public QObject {
    Q_OBJECT
private slots:
    void randomOffsetsRepeatForASeed();
    void planCutsEachConnectionAtItsOffset_data();
    void planCutsEachConnectionAtItsOffset();
    void cutEveryCutsEachConnectionWithinItsRange();
    void cutEveryCountsAnOpenConnectionFromTheArming();
    void stallKeepsTheLineOpenAndSilent_data();
    void stallKeepsTheLineOpenAndSilent();
    void refusedConnectionsNeverReachTheServer();
};

void TestCutProxy::randomOffsetsRepeatForASeed() {
    const std::vector<qint64> first = CutProxy::randomOffsets(7, 50, 1000, 2000);
    QCOMPARE(first.size(), std::size_t(50));
    QCOMPARE(CutProxy::randomOffsets(7, 50, 1000, 2000), first);
    QVERIFY(CutProxy::randomOffsets(8, 50, 1000, 2000) != first);
    for (const qint64 offset : first)
        QVERIFY2(offset >= 1000 && offset <= 2000, qPrintable(QString::number(offset)));
    // Both ends can be drawn.
    const std::vector<qint64> narrow = CutProxy::randomOffsets(3, 200, 5, 6);
    QVERIFY(std::count(narrow.begin(), narrow.end(), 5) > 0);
    QVERIFY(std::count(narrow.begin(), narrow.end(), 6) > 0);
    QCOMPARE(narrow.size(), std::size_t(200));
    QCOMPARE(CutProxy::randomOffsets(1, 3, 42, 42), std::vector<qint64>({42, 42, 42}));
}

void TestCutProxy::planCutsEachConnectionAtItsOffset_data() {
    QTest::addColumn<std::vector<qint64>>("offsets");
    QTest::newRow("first byte, inside, last byte") << std::vector<qint64>{0, 65537, GreetingSize};
    QTest::newRow("one byte, twice the same") << std::vector<qint64>{1, 1000, 1000};
    const quint32 seed = 20250309;
    qInfo("random plan from seed %u", seed);
    QTest::newRow("random") << CutProxy::randomOffsets(seed, 3, 1, GreetingSize - 1);
}

void TestCutProxy::planCutsEachConnectionAtItsOffset() {
    QFETCH(std::vector<qint64>, offsets);
    Upstream upstream;
    CutProxy proxy(QStringLiteral("127.0.0.1"), upstream.server.serverPort());
    QVERIFY(proxy.isListening());
    proxy.cutConnectionsAt(offsets);
    QVERIFY(proxy.isArmed());

    for (std::size_t k = 0; k < offsets.size(); ++k) {
        Client client(proxy.port());
        QVERIFY2(client.waitGone(), qPrintable(QStringLiteral("connection %1").arg(k + 1)));
        QCOMPARE(client.received.size(), offsets[k]);
        QVERIFY(client.received == payload(GreetingSize, static_cast<int>(k)).left(offsets[k]));
        QCOMPARE(proxy.cutCount(), static_cast<int>(k + 1));
        QCOMPARE(proxy.lastCutOffset(), offsets[k]);
    }
    QVERIFY(!proxy.isArmed());

    // Beyond the plan: the whole greeting, an echo, and the line stays.
    Client last(proxy.port());
    QVERIFY(last.waitReceived(GreetingSize));
    last.socket.write("ping\r\n");
    QVERIFY(last.waitReceived(GreetingSize + 6));
    QVERIFY(last.received == payload(GreetingSize, 3) + "ping\r\n");
    QVERIFY(last.staysQuietAndOpen());
    QCOMPARE(proxy.cutCount(), 3);
    QCOMPARE(proxy.connectionCount(), 4);
    QCOMPARE(proxy.upstreamConnectionCount(), 4);
    QCOMPARE(upstream.connections(), 4);
}

void TestCutProxy::cutEveryCutsEachConnectionWithinItsRange() {
    Upstream upstream;
    CutProxy proxy(QStringLiteral("127.0.0.1"), upstream.server.serverPort());
    constexpr qint64 Low = 20'000;
    constexpr qint64 High = 120'000;
    constexpr int Rounds = 6;

    // Two runs with one seed cut at the same points.
    std::vector<qint64> runs[2];
    int number = 0;
    for (std::vector<qint64>& points : runs) {
        proxy.cutEvery(Low, High, 99);
        for (int k = 0; k < Rounds; ++k, ++number) {
            Client client(proxy.port());
            QVERIFY2(client.waitGone(), qPrintable(QStringLiteral("connection %1").arg(number)));
            const qint64 got = client.received.size();
            QVERIFY2(got >= Low && got <= High, qPrintable(QString::number(got)));
            QVERIFY(client.received == payload(GreetingSize, number).left(got));
            QCOMPARE(proxy.lastCutOffset(), got);
            points.push_back(got);
        }
        QVERIFY(proxy.isArmed());
    }
    QCOMPARE(runs[1], runs[0]);
    QVERIFY(std::count(runs[0].begin(), runs[0].end(), runs[0].front()) < Rounds);
    QCOMPARE(proxy.cutCount(), 2 * Rounds);

    proxy.disarm();
    QVERIFY(!proxy.isArmed());
    Client after(proxy.port());
    QVERIFY(after.waitReceived(GreetingSize));
    QVERIFY(after.staysQuietAndOpen());
    QCOMPARE(proxy.cutCount(), 2 * Rounds);
}

void TestCutProxy::cutEveryCountsAnOpenConnectionFromTheArming() {
    Upstream upstream;
    CutProxy proxy(QStringLiteral("127.0.0.1"), upstream.server.serverPort());
    Client open(proxy.port());
    QVERIFY(open.waitReceived(GreetingSize));

    constexpr qint64 Low = 1000;
    constexpr qint64 High = 5000;
    proxy.cutEvery(Low, High, 5);
    const QByteArray echo = payload(2 * High, 77);
    open.socket.write(echo);
    QVERIFY(open.waitGone());
    const qint64 after = open.received.size() - GreetingSize;
    QVERIFY2(after >= Low && after <= High, qPrintable(QString::number(after)));
    QVERIFY(open.received.mid(GreetingSize) == echo.left(after));
    QCOMPARE(proxy.cutCount(), 1);
}

void TestCutProxy::stallKeepsTheLineOpenAndSilent_data() {
    QTest::addColumn<qint64>("offset");
    QTest::newRow("when the first byte comes") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("inside") << qint64(65536 + 3);
    QTest::newRow("last byte") << qint64(GreetingSize);
}

void TestCutProxy::stallKeepsTheLineOpenAndSilent() {
    QFETCH(qint64, offset);
    Upstream upstream;
    CutProxy proxy(QStringLiteral("127.0.0.1"), upstream.server.serverPort());
    proxy.stallAtOffset(offset);
    QVERIFY(proxy.isArmed());

    Client stalled(proxy.port());
    QVERIFY(waitFor([&] { return proxy.stallCount() == 1; }, WaitMs));
    QVERIFY(!proxy.isArmed());
    // What the proxy let through before the stall may still be on its way.
    QVERIFY(waitFor([&] { return stalled.received.size() >= offset; }, WaitMs));
    QVERIFY(stalled.staysQuietAndOpen());
    QCOMPARE(stalled.received.size(), offset);
    QVERIFY(stalled.received == payload(GreetingSize, 0).left(offset));

    // Nothing reaches the server either, and its leaving doesn't reach the client.
    QCOMPARE(upstream.connections(), 1);
    stalled.socket.write("a1 NOOP\r\n");
    QVERIFY(stalled.staysQuietAndOpen());
    QVERIFY(upstream.received[0].isEmpty());
    upstream.sockets[0]->disconnectFromHost();
    QVERIFY(stalled.staysQuietAndOpen());
    QCOMPARE(proxy.cutCount(), 0);
    QCOMPARE(proxy.openConnections(), 1);

    // The next connection passes untouched.
    Client next(proxy.port());
    QVERIFY(next.waitReceived(GreetingSize));
    next.socket.write("a2 NOOP\r\n");
    QVERIFY(next.waitReceived(GreetingSize + 9));
    QVERIFY(next.received == payload(GreetingSize, 1) + "a2 NOOP\r\n");
    QCOMPARE(proxy.stallCount(), 1);
    QVERIFY(stalled.staysQuietAndOpen());

    // A stalled line still goes when it is cut.
    proxy.cutNow();
    QVERIFY(stalled.waitGone());
    QCOMPARE(stalled.received.size(), offset);
    QVERIFY(next.waitGone());
}

void TestCutProxy::refusedConnectionsNeverReachTheServer() {
    Upstream upstream;
    CutProxy proxy(QStringLiteral("127.0.0.1"), upstream.server.serverPort());
    Client first(proxy.port());
    QVERIFY(first.waitReceived(GreetingSize));

    proxy.refuseNewConnections(true);
    proxy.cutConnectionsAt({10});
    for (int k = 0; k < 3; ++k) {
        Client refused(proxy.port());
        QVERIFY(refused.waitGone());
        QVERIFY(refused.received.isEmpty());
    }
    QCOMPARE(proxy.connectionCount(), 4);
    QCOMPARE(proxy.refusedCount(), 3);
    QCOMPARE(proxy.upstreamConnectionCount(), 1);
    QVERIFY(!waitFor([&] { return upstream.connections() > 1; }, QuietMs));
    // The connection that was open before goes on.
    first.socket.write("still\r\n");
    QVERIFY(first.waitReceived(GreetingSize + 7));

    // Taken in again; the turned-away ones took no place in the plan.
    proxy.refuseNewConnections(false);
    Client again(proxy.port());
    QVERIFY(again.waitGone());
    QCOMPARE(again.received, payload(GreetingSize, 1).left(10));
    QCOMPARE(proxy.connectionCount(), 5);
    QCOMPARE(proxy.refusedCount(), 3);
    QCOMPARE(proxy.upstreamConnectionCount(), 2);
    QCOMPARE(upstream.connections(), 2);
}

QTEST_GUILESS_MAIN(TestCutProxy)
#include "tst_cut_proxy.moc"
