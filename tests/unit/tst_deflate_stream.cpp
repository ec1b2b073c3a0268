// The deflate streams of a compressed line: what the writer gives inflates to what it was given,
// flushed after each piece; the reader's output does not depend on how the stream was cut, comes
// in pieces no larger than asked for, and a stream that can't be inflated is reported.
#include "bytes.h"
#include "io/deflate_stream.h"

#include <QRandomGenerator>
#include <QtTest>

#include <string>
#include <vector>

namespace {

// Random bytes, the same for the same seed.
std::string randomBytes(std::size_t size, quint32 seed) {
    QRandomGenerator random(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = char(random.bounded(256));
    return out;
}

// Lines as a log holds them: compresses well, but not to nothing.
std::string logText(std::size_t size) {
    std::string out;
    for (int i = 0; out.size() < size; ++i)
        out += "2026-12-18 00:00:" + std::to_string(i % 60) +
               " imap(user): Logged out in=" + std::to_string(i * 7) +
               " out=" + std::to_string(i * 13) + "\r\n";
    out.resize(size);
    return out;
}

// Everything the reader gives for `stream` fed in pieces of the sizes drawn from `seed` (0: whole),
// taken in pieces of at most `most` bytes after each feed.
std::string inflated(InflateReader& reader, std::string_view stream, quint32 seed,
                     std::size_t most) {
    QRandomGenerator random(seed);
    std::string out;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t piece = seed == 0 ? stream.size() : std::size_t(random.bounded(1, 3000));
        reader.feed(stream.substr(at, piece));
        at += std::min(piece, stream.size() - at);
        for (std::string part = reader.take(most); !part.empty(); part = reader.take(most)) {
            if (part.size() > most)
                return "piece over the bound";
            out += part;
        }
    }
    return out;
}

const std::string SyncMark("\x00\x00\xff\xff", 4);

} // namespace

class TestDeflateStream : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void knownStreams_data();
    void knownStreams();
    void eachPieceIsFlushed();
    void piecesAreBounded();
    void unreadable_data();
    void unreadable();
    void unfinishedIsNotAFault();
    void owedOutputComesWithoutMoreInput();
    void resetStartsANewStream();
};

void TestDeflateStream::roundTrip_data() {
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("most");
    QTest::newRow("one command") << QByteArray("bb5 SELECT INBOX\r\n") << 0u << 65536;
    QTest::newRow("one byte at a time out") << QByteArray("bb5 SELECT INBOX\r\n") << 3u << 1;
    QTest::newRow("log text whole") << bytesOf(logText(300000)) << 0u << 65536;
    QTest::newRow("log text in pieces") << bytesOf(logText(300000)) << 7u << 4096;
    QTest::newRow("random bytes in pieces") << bytesOf(randomBytes(200000, 5)) << 11u << 65536;
    QTest::newRow("zero bytes") << QByteArray(100000, '\0') << 13u << 777;
    QTest::newRow("every byte value") << bytesOf(messageOf(70000)) << 17u << 100000;
}

void TestDeflateStream::roundTrip() {
    QFETCH(QByteArray, plain);
    QFETCH(quint32, seed);
    QFETCH(int, most);
    DeflateWriter writer;
    // Written in uneven pieces, as commands go out; the stream is one.
    std::string stream;
    QRandomGenerator random(seed + 1);
    for (qsizetype at = 0; at < plain.size();) {
        const qsizetype piece = std::min<qsizetype>(random.bounded(1, 20000), plain.size() - at);
        stream += writer.compress(view(plain).substr(std::size_t(at), std::size_t(piece)));
        at += piece;
    }
    InflateReader reader;
    const std::string out = inflated(reader, stream, seed, std::size_t(most));
    QVERIFY2(!reader.failed(), reader.errorText().c_str());
    QCOMPARE(reader.pendingBytes(), std::size_t(0));
    QCOMPARE(bytesOf(out), plain);
    // The same stream read whole gives the same bytes.
    InflateReader whole;
    QCOMPARE(bytesOf(inflated(whole, stream, 0, std::size_t(1) << 24)), plain);
}

void TestDeflateStream::knownStreams_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("plain");
    // A stored block, the final one: length 5 and its complement.
    QTest::newRow("stored") << QByteArray("\x01\x05\x00\xfa\xff"
                                          "hello",
                                          10)
                            << QByteArray("hello");
    // Fixed Huffman codes, as zlib writes "hello" (the zlib wrapper taken off).
    QTest::newRow("fixed codes") << QByteArray("\xcb\x48\xcd\xc9\xc9\x07\x00", 7)
                                 << QByteArray("hello");
    // An empty stored block, not final, as a sync flush ends: nothing comes out.
    QTest::newRow("flush mark alone") << bytesOf(SyncMark) << QByteArray();
}

void TestDeflateStream::knownStreams() {
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, plain);
    for (quint32 seed : {0u, 1u}) {
        InflateReader reader;
        QCOMPARE(bytesOf(inflated(reader, view(stream), seed, 3)), plain);
        QVERIFY2(!reader.failed(), reader.errorText().c_str());
    }
}

void TestDeflateStream::eachPieceIsFlushed() {
    DeflateWriter writer;
    InflateReader reader;
    // Each command can be read whole by the far end before the next is written: the server
    // answers it before anything else comes.
    for (const std::string line : {"bb3 COMPRESS DEFLATE\r\n", "bb4 SELECT INBOX\r\n",
                                   "bb5 UID FETCH 7 BODY.PEEK[]<0.20000>\r\n"}) {
        const std::string piece = writer.compress(line);
        QVERIFY(piece.size() >= SyncMark.size());
        QCOMPARE(bytesOf(piece.substr(piece.size() - SyncMark.size())), bytesOf(SyncMark));
        reader.feed(piece);
        QCOMPARE(bytesOf(reader.take(4096)), bytesOf(line));
    }
}

void TestDeflateStream::piecesAreBounded() {
    // A few kilobytes that stand for ten megabytes come out in pieces of the size asked for, and
    // what is not taken stays compressed.
    const std::string zeros(10 << 20, '\0');
    DeflateWriter writer;
    const std::string stream = writer.compress(zeros);
    QVERIFY(stream.size() < 20000);
    InflateReader reader;
    reader.feed(stream);
    const std::string first = reader.take(65536);
    QCOMPARE(first.size(), std::size_t(65536));
    QVERIFY(reader.pendingBytes() > 0);
    std::size_t total = first.size();
    for (std::string part = reader.take(65536); !part.empty(); part = reader.take(65536)) {
        QVERIFY(part.size() <= 65536);
        QVERIFY(part.find_first_not_of('\0') == std::string::npos);
        total += part.size();
    }
    QCOMPARE(total, zeros.size());
}

void TestDeflateStream::unreadable_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("before");
    // The three header bits: final, and block type 3, which does not exist.
    QTest::newRow("no such block type") << QByteArray("\x07garbage") << QByteArray();
    QTest::newRow("stored length and complement differ")
        << QByteArray("\x00\x05\x00\x00\x00hello", 10) << QByteArray();
    // A good command, then noise: what came before the fault still comes out.
    DeflateWriter writer;
    QTest::newRow("noise after a command")
        << bytesOf(writer.compress("* OK still here\r\n") + "\xff\xff\xff\xff\xff\xff")
        << QByteArray("* OK still here\r\n");
    QTest::newRow("bytes after the last block") << QByteArray("\x01\x05\x00\xfa\xff"
                                                              "hellomore",
                                                              14)
                                                << QByteArray("hello");
    // A distance back past the start of the stream.
    QTest::newRow("distance too far back") << QByteArray("\x03\x02\x00", 3) << QByteArray();
    // The fault comes right after a piece filled to its bound, from bits zlib holds already.
    QTest::newRow("fault after a full piece") << QByteArray("\xfa\x12\x01"
                                                            "elhTl\xff\x80oe",
                                                            12)
                                              << QByteArray("\xf4X");
}

void TestDeflateStream::unreadable() {
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, before);
    for (quint32 seed : {0u, 1u}) {
        InflateReader reader;
        const std::string out = inflated(reader, view(stream), seed, 2);
        QVERIFY(reader.failed());
        QVERIFY(!reader.errorText().empty());
        QVERIFY2(before.startsWith(bytesOf(out)),
                 qPrintable(QStringLiteral("inflated: ") + QString::fromLatin1(bytesOf(out))));
        // Nothing more comes once the stream is known bad, whatever is fed.
        reader.feed(SyncMark);
        QVERIFY(reader.take(2).empty());
        QVERIFY(reader.failed());
    }
}

void TestDeflateStream::unfinishedIsNotAFault() {
    // A read may end anywhere in a block: the reader waits for the rest.
    DeflateWriter writer;
    const std::string stream = writer.compress(logText(50000));
    InflateReader reader;
    reader.feed(stream.substr(0, stream.size() / 2));
    std::string out;
    for (std::string part = reader.take(4096); !part.empty(); part = reader.take(4096))
        out += part;
    QVERIFY(!reader.failed());
    QVERIFY(out.size() < 50000);
    reader.feed(stream.substr(stream.size() / 2));
    for (std::string part = reader.take(4096); !part.empty(); part = reader.take(4096))
        out += part;
    QCOMPARE(bytesOf(out), bytesOf(logText(50000)));
}

void TestDeflateStream::owedOutputComesWithoutMoreInput() {
    // A read may end right after a long match: zlib has taken all the input, and the reader must
    // still give all of the match's bytes in small pieces. Cut at every byte, the stream gives in
    // pieces of 7 bytes what it gives at once.
    std::string sparse(30000, '\0');
    for (std::size_t i = 0; i < sparse.size(); i += 1000)
        sparse[i] = char('a' + i % 7);
    DeflateWriter writer;
    const std::string stream = writer.compress(sparse);
    for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
        InflateReader small;
        InflateReader large;
        small.feed(stream.substr(0, cut));
        large.feed(stream.substr(0, cut));
        std::string inPieces;
        for (std::string part = small.take(7); !part.empty(); part = small.take(7))
            inPieces += part;
        const std::string atOnce = large.take(sparse.size());
        QVERIFY2(inPieces == atOnce, qPrintable(QStringLiteral("cut at %1: %2 bytes against %3")
                                                    .arg(cut)
                                                    .arg(inPieces.size())
                                                    .arg(atOnce.size())));
    }
}

void TestDeflateStream::resetStartsANewStream() {
    DeflateWriter writer;
    InflateReader reader;
    reader.feed(writer.compress("bb2 LOGIN a b\r\n"));
    QCOMPARE(bytesOf(reader.take(100)), QByteArray("bb2 LOGIN a b\r\n"));
    // A new connection: the writer's stream refers to nothing of the last one, so a reader that
    // never saw the last one reads it.
    writer.reset();
    InflateReader fresh;
    fresh.feed(writer.compress("bb2 LOGIN a b\r\n"));
    QCOMPARE(bytesOf(fresh.take(100)), QByteArray("bb2 LOGIN a b\r\n"));
    // A failure and unread input go with a reset.
    reader.feed("\x07garbage");
    QVERIFY(reader.take(100).empty());
    QVERIFY(reader.failed());
    reader.reset();
    QVERIFY(!reader.failed());
    QCOMPARE(reader.pendingBytes(), std::size_t(0));
    DeflateWriter other;
    reader.feed(other.compress("* OK\r\n"));
    QCOMPARE(bytesOf(reader.take(100)), QByteArray("* OK\r\n"));
}

QTEST_GUILESS_MAIN(TestDeflateStream)
#include "tst_deflate_stream.moc"
