// The test servers themselves: the scripted server plays its steps and records the client's lines,
// and the cutting proxy lets through exactly what it was told to before the line goes. Every other
// network test leans on these two, so they are checked against a plain socket here.
#include "cut_proxy.h"
#include "scripted_server.h"
#include "wait_for.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// A plain client that keeps every read as it came.
struct Client {
    QTcpSocket socket;
    // One entry for each read, so a test can see how the bytes were grouped and not only what they
    // were.
    QList<QByteArray> reads;
    QByteArray received;
    bool disconnected = false;
    bool refused = false;

    // The handlers capture this, so a Client must stay at the address where it was made.
    explicit Client(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            const QByteArray data = socket.readAll();
            reads.append(data);
            received += data;
        });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] {
            // The last bytes may still be unread when the connection ends; taking them before the
            // flag is set lets a test compare received as soon as it sees disconnected.
            if (socket.bytesAvailable() > 0) {
                const QByteArray rest = socket.readAll();
                reads.append(rest);
                received += rest;
            }
            disconnected = true;
        });
        QObject::connect(&socket, &QTcpSocket::errorOccurred,
                         [this](QAbstractSocket::SocketError e) {
                             // Qt also reports an ordinary close by the other end as an error
                             // (RemoteHostClosedError), so refused is set for this one code only.
                             if (e == QAbstractSocket::ConnectionRefusedError)
                                 refused = true;
                         });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    ~Client() {
        // The socket outlives the members its handlers write to.
        socket.disconnect();
        socket.abort();
    }

    bool waitConnected() {
        return waitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    bool waitReceived(qsizetype n) {
        return waitFor([this, n] { return received.size() >= n; });
    }
    bool waitDisconnected() {
        return waitFor([this] { return disconnected; });
    }
};

// Every byte value in turn, so a byte out of place shows.
QByteArray payload(qsizetype size) {
    QByteArray bytes(size, '\0');
    // 7 is odd, so each full block of 256 bytes holds every value once, shifted by one from the
    // block before: byte 0 is 0, byte 256 is 1. The pattern repeats after 65,536 bytes, so a lost
    // stretch of exactly that length shows only in the size.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256) % 256);
    return bytes;
}

QList<QByteArray> split(const QByteArray& bytes, qsizetype pieceSize) {
    QList<QByteArray> pieces;
    // pieceSize must be above 0 or the loop never ends. The last piece may be short: 100,000 bytes
    // in pieces of 16,384 give six full ones and one of 1,696. Empty input gives an empty list.
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize)
        pieces.append(bytes.mid(at, pieceSize));
    return pieces;
}

} // namespace

// The server's tests come first, then the proxy's, which run against a scripted server and so
// depend on what the first group checks. The tests share no state.
class TestScriptedServer : public QObject {
    Q_OBJECT
private slots:
    void exchangeIsRecordedLineByLine();
    void piecesArriveApart();
    void autoReplyWithoutGreetingAndClientClose();
    void closeDeliversQueuedBytesFirst_data();
    void closeDeliversQueuedBytesFirst();
    void secondClientWaitsForTheFirst();
    void silentServerRecordsButNeverAnswers();
    void stoppedServerRefuses();
    void floodGoesOnUntilTheClientLeaves();

    void proxyPassesBothWaysUntouched();
    void proxyCutsAfterExactlyNBytes_data();
    void proxyCutsAfterExactlyNBytes();
    void proxyCutsRightAfterPattern_data();
    void proxyCutsRightAfterPattern();
    void proxyLetsTheClientReconnectAfterACut();
};

void TestScriptedServer::exchangeIsRecordedLineByLine() {
    ScriptedServer server;
    QVERIFY(server.isListening());
    // Steps run in order, and an expectLine step holds the script until a whole line has come.
    server.setScript({
        ScriptedServer::send("* OK ready\r\n"),
        ScriptedServer::expectLineAnswerTagged("OK LOGIN completed"),
        ScriptedServer::expectLine([](const QByteArray& line) {
            // The line comes without its CRLF. In "bb3 SELECT INBOX" the first space is at 3, so
            // mid(4) gives "SELECT INBOX" and the answer is "bb3 OK [SELECT INBOX]".
            return ScriptedServer::tagOf(line) + " OK [" + line.mid(line.indexOf(' ') + 1) +
                   "]\r\n";
        }),
        ScriptedServer::close(),
    });

    Client client(server.port());
    QVERIFY(client.waitReceived(12));
    QCOMPARE(client.received, QByteArray("* OK ready\r\n"));

    client.socket.write("bb2 LOGIN \"u\" \"p\"\r\n");
    QVERIFY(client.waitReceived(12 + 24));
    QCOMPARE(client.received.mid(12), QByteArray("bb2 OK LOGIN completed\r\n"));

    // One line written in two parts is still one line.
    client.socket.write("bb3 SELECT ");
    // Without this wait both parts could reach the server in one read, and the test would not show
    // a line put together from two.
    QVERIFY(waitFor([&] { return server.receivedBytes().endsWith("SELECT "); }));
    QCOMPARE(server.receivedLines().size(), 1);
    client.socket.write("INBOX\r\n");

    QVERIFY(client.waitDisconnected());
    QCOMPARE(client.received.mid(36), QByteArray("bb3 OK [SELECT INBOX]\r\n"));
    QCOMPARE(server.receivedLines(),
             QList<QByteArray>({"bb2 LOGIN \"u\" \"p\"", "bb3 SELECT INBOX"}));
    QVERIFY(server.scriptFinished());
    // The script's own close step ended this connection, so it must not count as the client
    // leaving.
    QVERIFY(!server.clientClosed());
    QCOMPARE(server.connectionCount(), 1);
}

void TestScriptedServer::piecesArriveApart() {
    ScriptedServer server;
    // The pause is far longer than the client needs to read, so each piece is its own read.
    server.setScript({ScriptedServer::sendPieces({"* OK ", "still ", "here\r\n"}, 200)});

    Client client(server.port());
    QVERIFY(client.waitReceived(17));
    QCOMPARE(client.received, QByteArray("* OK still here\r\n"));
    // The joined text would be right even if pieces had run together; only the list of reads shows
    // that they did not.
    QCOMPARE(client.reads, QList<QByteArray>({"* OK ", "still ", "here\r\n"}));
    QVERIFY(server.scriptFinished());
}

void TestScriptedServer::autoReplyWithoutGreetingAndClientClose() {
    ScriptedServer server;
    server.setAutoReply([](const QByteArray& line) {
        // An empty answer sends nothing, but the line is still recorded.
        return line.endsWith("QUIET") ? QByteArray() : ScriptedServer::tagOf(line) + " OK\r\n";
    });

    Client client(server.port());
    QVERIFY(client.waitConnected());
    // The client can be connected before the server has taken the connection, so each side is
    // waited for.
    QVERIFY(waitFor([&] { return server.hasClient(); }));
    client.socket.write("a1 NOOP\r\na2 QUIET\r\na3 NOOP\r\n");
    QVERIFY(client.waitReceived(14));
    // Nothing came before the first answer: this server never greets.
    QCOMPARE(client.received, QByteArray("a1 OK\r\na3 OK\r\n"));
    QCOMPARE(server.receivedLines(), QList<QByteArray>({"a1 NOOP", "a2 QUIET", "a3 NOOP"}));

    client.socket.write("a4 unfinished");
    client.socket.disconnectFromHost();
    QVERIFY(waitFor([&] { return !server.hasClient(); }));
    QVERIFY(server.clientClosed());
    // Without a line end the last bytes are no line: the count stays at 3, and only the raw bytes
    // hold them.
    QCOMPARE(server.receivedLines().size(), 3);
    QVERIFY(server.receivedBytes().endsWith("a4 unfinished"));
}

void TestScriptedServer::closeDeliversQueuedBytesFirst_data() {
    QTest::addColumn<bool>("abort");
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("close after 3 MB") << false << qsizetype(3 * 1024 * 1024);
    // Size 0 makes the reply empty, so in this row the client must see the connection end without
    // a single byte.
    QTest::newRow("abort after a line") << true << qsizetype(0);
}

void TestScriptedServer::closeDeliversQueuedBytesFirst() {
    QFETCH(bool, abort);
    QFETCH(qsizetype, size);
    ScriptedServer server;
    const QByteArray big = payload(size);
    // big is captured by value because it is declared after the server and destroyed before it; a
    // reference in the script would be left dangling.
    server.setScript({ScriptedServer::expectLine([big](const QByteArray&) { return big; }),
                      abort ? ScriptedServer::abort() : ScriptedServer::close()});

    Client client(server.port());
    QVERIFY(client.waitConnected());
    client.socket.write("x\r\n");
    QVERIFY(client.waitDisconnected());
    QCOMPARE(client.received.size(), big.size());
    QVERIFY(client.received == big);
    QVERIFY(waitFor([&] { return !server.hasClient(); }));
    QVERIFY(!server.clientClosed());
}

void TestScriptedServer::secondClientWaitsForTheFirst() {
    ScriptedServer server;
    server.setScripts({
        {ScriptedServer::send("* OK first\r\n"), ScriptedServer::expectLine()},
        {ScriptedServer::send("* OK second\r\n"), ScriptedServer::expectLine()},
    });

    Client first(server.port());
    QVERIFY(first.waitReceived(12));
    Client second(server.port());
    // The system completes the connection while the server is busy with the first client, so being
    // connected does not mean being served: connectionCount() is still 1 below.
    QVERIFY(second.waitConnected());
    // The second client writes before the first, yet f1 must be recorded first: s1 is not read
    // until the first client has left.
    second.socket.write("s1 NOOP\r\n");
    first.socket.write("f1 NOOP\r\n");
    QVERIFY(waitFor([&] { return server.receivedLines().size() == 1; }));
    QCOMPARE(server.receivedLines().first(), QByteArray("f1 NOOP"));
    QVERIFY(second.received.isEmpty());
    QCOMPARE(server.connectionCount(), 1);

    first.socket.disconnectFromHost();
    QVERIFY(second.waitReceived(13));
    QCOMPARE(second.received, QByteArray("* OK second\r\n"));
    QVERIFY(waitFor([&] { return server.receivedLines().size() == 2; }));
    QCOMPARE(server.receivedLines().last(), QByteArray("s1 NOOP"));
    QCOMPARE(server.connectionCount(), 2);
    QVERIFY(first.received == "* OK first\r\n");
}

void TestScriptedServer::silentServerRecordsButNeverAnswers() {
    ScriptedServer server;
    server.setScript({ScriptedServer::send("* OK\r\n"), ScriptedServer::silent()});
    // This would answer both lines if it were used; the silent step must take precedence over it.
    server.setAutoReply([](const QByteArray&) { return QByteArray("* BYE\r\n"); });

    Client client(server.port());
    QVERIFY(client.waitReceived(6));
    client.socket.write("c1 NOOP\r\nc2 NOOP\r\n");
    QVERIFY(waitFor([&] { return server.receivedLines().size() == 2; }));
    // Whatever might still be on its way would come with the lines' own turn of the loop.
    QVERIFY(!waitFor([&] { return client.received.size() > 6; }, 200));
    QVERIFY(client.socket.state() == QAbstractSocket::ConnectedState);
}

void TestScriptedServer::stoppedServerRefuses() {
    ScriptedServer server;
    // Read while the server still listens, since the port may not be known once it has stopped.
    const quint16 port = server.port();
    server.stopListening();
    Client client(port);
    QVERIFY(waitFor([&] { return client.refused; }));
    QCOMPARE(server.connectionCount(), 0);
}

void TestScriptedServer::floodGoesOnUntilTheClientLeaves() {
    ScriptedServer server;
    server.setScript({ScriptedServer::send("* OK\r\n"), ScriptedServer::flood("* OK still\r\n")});

    Client client(server.port());
    QVERIFY(client.waitReceived(4 * 1024 * 1024));
    QVERIFY(client.received.startsWith("* OK\r\n* OK still\r\n* OK still\r\n"));
    // The server must keep reading while it floods, or this line would never be recorded.
    client.socket.write("f1 LOGOUT\r\n");
    QVERIFY(waitFor([&] { return server.receivedLines().size() == 1; }));
    client.socket.abort();
    QVERIFY(waitFor([&] { return !server.hasClient(); }));
    QVERIFY(server.clientClosed());
}

void TestScriptedServer::proxyPassesBothWaysUntouched() {
    ScriptedServer server;
    const QByteArray body = payload(2 * 1024 * 1024);
    server.setScript({ScriptedServer::send("* OK\r\n"),
                      ScriptedServer::expectLine([body](const QByteArray&) { return body; }),
                      ScriptedServer::expectLineAnswerTagged("OK bye"), ScriptedServer::close()});
    CutProxy proxy("127.0.0.1", server.port());
    QVERIFY(proxy.isListening());

    Client client(proxy.port());
    QVERIFY(client.waitReceived(6));
    client.socket.write("t1 FETCH\r\n");
    QVERIFY(client.waitReceived(6 + body.size()));
    client.socket.write("t2 LOGOUT\r\n");
    QVERIFY(client.waitDisconnected());

    QVERIFY(client.received == "* OK\r\n" + body + "t2 OK bye\r\n");
    QCOMPARE(server.receivedLines(), QList<QByteArray>({"t1 FETCH", "t2 LOGOUT"}));
    QCOMPARE(proxy.bytesToClient(), client.received.size());
    QCOMPARE(proxy.bytesToServer(), qint64(10 + 11));
    QCOMPARE(proxy.cutCount(), 0);
    // The proxy may drop its connections slightly after the client sees the end, so the count is
    // waited for.
    QVERIFY(waitFor([&] { return proxy.openConnections() == 0; }));
}

void TestScriptedServer::proxyCutsAfterExactlyNBytes_data() {
    QTest::addColumn<qint64>("offset");
    QTest::newRow("when the first byte comes") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("inside the greeting") << qint64(3);
    QTest::newRow("end of the greeting") << qint64(12);
    // Past the 12-byte greeting this is 39,988 bytes: two pieces of 16,384 and 7,220 bytes of the
    // third.
    QTest::newRow("inside a piece") << qint64(40000);
    QTest::newRow("piece boundary") << qint64(12 + 3 * 16384);
    // The script goes silent after this byte, so the cut must come on reaching the offset and
    // cannot wait for a next byte.
    QTest::newRow("last byte") << qint64(12 + 100000);
}

void TestScriptedServer::proxyCutsAfterExactlyNBytes() {
    QFETCH(qint64, offset);
    ScriptedServer server;
    const QByteArray stream = "* OK ready\r\n" + payload(100000);
    server.setScript({ScriptedServer::send(stream.left(12)),
                      ScriptedServer::sendPieces(split(stream.mid(12), 16384), 5),
                      ScriptedServer::silent()});
    CutProxy proxy("127.0.0.1", server.port());
    // Armed before the client connects, so the greeting counts towards the offset.
    proxy.cutAtOffset(offset);

    Client client(proxy.port());
    QVERIFY(client.waitDisconnected());
    QCOMPARE(client.received.size(), offset);
    QVERIFY(client.received == stream.left(offset));
    QCOMPARE(proxy.cutCount(), 1);
    QCOMPARE(proxy.lastCutOffset(), offset);
    // One cut uses up the arming; a later connection would pass whole unless the proxy were armed
    // again.
    QVERIFY(!proxy.isArmed());
    // The upstream side went down with the cut.
    QVERIFY(waitFor([&] { return !server.hasClient(); }));
}

void TestScriptedServer::proxyCutsRightAfterPattern_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray reply = "* 1 FETCH (BODY[] {3}\r\nabc)\r\nbb9 OK done\r\n* 2 EXISTS\r\n";
    QTest::newRow("in one read") << QList<QByteArray>{reply} << QByteArray("bb9 OK") << 1
                                 << QByteArray("* 1 FETCH (BODY[] {3}\r\nabc)\r\nbb9 OK");
    // The pattern is spread over three reads, so a partial match must be remembered from one read
    // to the next.
    QTest::newRow("split between reads")
        << QList<QByteArray>{"* 1 FETCH (BODY[] {3}\r\nabc)\r\nbb", "9 O", "K done\r\n"}
        << QByteArray("bb9 OK") << 1 << QByteArray("* 1 FETCH (BODY[] {3}\r\nabc)\r\nbb9 OK");
    // The first match passes through; the cut comes after the second, and the z line must not
    // arrive.
    QTest::newRow("second occurrence")
        << QList<QByteArray>{"x OK\r\n", "y OK\r\n", "z OK\r\n"} << QByteArray("OK\r\n") << 2
        << QByteArray("x OK\r\ny OK\r\n");
    // The match ends exactly where a read ends, so the next piece must not slip through before the
    // cut.
    QTest::newRow("at the very end of a read") << QList<QByteArray>{"bb9 OK", " done\r\n"}
                                               << QByteArray("bb9 OK") << 1 << QByteArray("bb9 OK");
}

void TestScriptedServer::proxyCutsRightAfterPattern() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, pattern);
    QFETCH(int, occurrence);
    QFETCH(QByteArray, expected);

    ScriptedServer server;
    server.setScript({ScriptedServer::send("* OK\r\n"), ScriptedServer::expectLine(),
                      ScriptedServer::sendPieces(pieces, 50), ScriptedServer::silent()});
    CutProxy proxy("127.0.0.1", server.port());

    Client client(proxy.port());
    QVERIFY(client.waitReceived(6));
    // Armed after the greeting has passed and before the command that releases the pieces. Matches
    // count from here: the greeting also ends in OK and CRLF, and counting it would move the
    // second occurrence from the y line to the x line.
    proxy.cutAfterPattern(pattern, occurrence);
    client.socket.write("bb9 FETCH 1 BODY[]\r\n");
    QVERIFY(client.waitDisconnected());
    QCOMPARE(client.received, "* OK\r\n" + expected);
    QCOMPARE(proxy.cutCount(), 1);
    QCOMPARE(server.receivedLines(), QList<QByteArray>({"bb9 FETCH 1 BODY[]"}));
}

void TestScriptedServer::proxyLetsTheClientReconnectAfterACut() {
    ScriptedServer server;
    // The same script is played from its start for both connections.
    server.setScript({ScriptedServer::send("* OK ready\r\n"),
                      ScriptedServer::expectLineAnswerTagged("OK done"), ScriptedServer::silent()});
    CutProxy proxy("127.0.0.1", server.port());
    proxy.cutAfterPattern("OK done");

    auto first = std::make_unique<Client>(proxy.port());
    QVERIFY(first->waitReceived(12));
    first->socket.write("r1 NOOP\r\n");
    QVERIFY(first->waitDisconnected());
    QCOMPARE(first->received, QByteArray("* OK ready\r\nr1 OK done"));
    // The server takes one client at a time, so it must let go of the first before it can greet
    // the second.
    QVERIFY(waitFor([&] { return !server.hasClient(); }));

    // Not armed again: the second connection runs its whole exchange.
    Client second(proxy.port());
    QVERIFY(second.waitReceived(12));
    second.socket.write("r2 NOOP\r\n");
    QVERIFY(second.waitReceived(12 + 12));
    QCOMPARE(second.received, QByteArray("* OK ready\r\nr2 OK done\r\n"));
    // Nothing may happen here, so the test watches for 200 ms and expects the wait to run out.
    QVERIFY(!waitFor([&] { return second.disconnected; }, 200));
    QCOMPARE(proxy.connectionCount(), 2);
    QCOMPARE(proxy.cutCount(), 1);
    // The byte counters cover the latest connection only: 12 + 12 down and 9 up, without the 22
    // and 9 of the first. The connection and cut counts run over both.
    QCOMPARE(proxy.bytesToClient(), qint64(24));
    QCOMPARE(proxy.bytesToServer(), qint64(9));
    QCOMPARE(server.connectionCount(), 2);
    QCOMPARE(server.receivedLines(), QList<QByteArray>({"r1 NOOP", "r2 NOOP"}));
}

// Sockets need an event loop but no display, so this main, which makes a QCoreApplication, is
// enough.
QTEST_GUILESS_MAIN(TestScriptedServer)
#include "tst_scripted_server.moc"
