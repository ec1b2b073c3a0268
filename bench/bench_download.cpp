// Download speed and memory on the real program path (real socket, timers and files) against a
// private Dovecot: the time per block against the loop's floor of three 200 ms ticks, a 50 MB
// message in one block against curl fetching it from the same server in the same run, and the
// peak resident memory of the program for small and for huge blocks. Prints figures; passes or
// fails nothing.
//
// The memory cases run in child processes (this program started again with --memory), so that
// each peak is its own and not the largest of the whole run. Needs root (the private Dovecot) and
// the packages dovecot-imapd and curl. See bench/README.md.
#include "dovecot_fixture.h"
#include "live_form.h"
#include "session/client_socket.h"
#include "session/session.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const DovecotUser BenchUser{"bench", "secret"};

constexpr int SmallMessage = 1;             // 400 KB, for the time per block
constexpr int LargeMessage = 2;             // 50 MB, for curl and memory
constexpr int TinyMessage = 3;              // one small block, to warm the download path
constexpr std::size_t SmallSize = 400000;   // 20 blocks of 20000
constexpr std::size_t LargeSize = 50000000; // 50 MB
constexpr int SmallBlock = 20000;
constexpr int OneBlock = 50 * 1024 * 1024; // at least the large message's size
constexpr int BlockFloorMs = 600;          // three ticks of 200 ms
constexpr int MemoryBlocksDefault = 100;   // at B = 20000: about a minute
constexpr int Repetitions = 2;

// A message of the given size: a few headers, then text lines of varying length ending in CR LF.
std::string messageOfSize(std::size_t size, const std::string& subject) {
    std::string raw = "Date: Mon, 3 Mar 2025 09:15:00 +0300\r\n"
                      "From: Bench <bench@example.org>\r\nTo: bench@example.org\r\n"
                      "Subject: " +
                      subject +
                      "\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    raw.reserve(size);
    std::uint32_t state = 2463534242u;
    std::string line;
    while (raw.size() < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const std::size_t length = 20 + state % 60;
        line.assign(length, ' ');
        for (std::size_t i = 0; i < length; ++i)
            line[i] = char('a' + (state >> (i % 24)) % 26);
        raw += line;
        raw += "\r\n";
    }
    // Exactly the size, still ending in CR LF.
    raw.resize(size - 2);
    raw += "\r\n";
    return raw;
}

long vmKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').front().toLong();
    return -1;
}

// Watches the download loop from outside: when each block was asked for, when its last byte came
// and when the loop acted on it. The form wires its own handlers when it is built, so the slots
// here run after them; the event filter sees each tick before the loop does.
class BlockWatch : public QObject {
public:
    struct Block {
        qint64 requested = 0; // right after the request was sent
        qint64 lastByte = 0;  // the last read before the loop acted
        qint64 actStart = 0;  // start of the tick that wrote the block
        qint64 actEnd = 0;    // end of that tick (the next request, or the completion)
    };

    explicit BlockWatch(LiveForm& live) : live_(live) {
        clock_.start();
        TForm1& form = *live.form;
        form.Timer1->installEventFilter(this);
        connect(&form.socket(), &ClientSocket::readyRead, this,
                [this] { lastRead_ = clock_.nsecsElapsed(); });
        connect(form.Timer1, &QTimer::timeout, this, [this] { afterTick(); });
    }

    // Presses download for message n; the first request leaves before this returns.
    void start(int number, const QString& path, int blockSize) {
        blocks_.clear();
        finished_ = false;
        ended_ = 0;
        completions_ = live_.completions();
        tag_ = live_.form->session().tagCounter;
        started_ = clock_.nsecsElapsed();
        live_.startDownload(number, path, blockSize);
        if (live_.form->session().tagCounter != tag_) {
            tag_ = live_.form->session().tagCounter;
            blocks_.push_back({clock_.nsecsElapsed(), 0, 0, 0});
        }
    }
    bool done() const { return live_.completions() > completions_ || finished_; }
    // Stops watching for new blocks once this many are written (the memory child).
    int written() const {
        int n = 0;
        for (const Block& b : blocks_)
            n += b.actEnd != 0;
        return n;
    }

    const std::vector<Block>& blocks() const { return blocks_; }
    qint64 started() const { return started_; }
    qint64 ended() const { return ended_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer)
            tickStart_ = clock_.nsecsElapsed();
        return QObject::eventFilter(watched, event);
    }

private:
    void afterTick() {
        const qint64 now = clock_.nsecsElapsed();
        const int tag = live_.form->session().tagCounter;
        const bool completed = live_.completions() > completions_;
        if ((tag != tag_ || completed) && !blocks_.empty()) {
            Block& current = blocks_.back();
            current.lastByte = lastRead_;
            current.actStart = tickStart_;
            current.actEnd = now;
        }
        if (tag != tag_) {
            tag_ = tag;
            blocks_.push_back({now, 0, 0, 0});
        }
        if (completed && !finished_) {
            finished_ = true;
            ended_ = now;
        }
    }

    LiveForm& live_;
    QElapsedTimer clock_;
    std::vector<Block> blocks_;
    qint64 lastRead_ = 0;
    qint64 tickStart_ = 0;
    qint64 started_ = 0;
    qint64 ended_ = 0;
    int tag_ = 0;
    int completions_ = 0;
    bool finished_ = false;
};

double ms(qint64 nsecs) {
    return double(nsecs) / 1e6;
}

// A bound for a download of the large message: a second a block (the loop needs 0.6 s), plus
// two minutes for the rest.
int downloadBoundMs(int blockSize, int blockLimit) {
    const long long blocks = blockLimit > 0
                                 ? blockLimit
                                 : static_cast<long long>(LargeSize) / std::max(1, blockSize) + 1;
    return int(std::min<long long>(120000 + blocks * 1000, 4 * 3600 * 1000LL));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

bool connectAndList(LiveForm& live, const QString& host, quint16 port) {
    live.connectTo(host, port, QString::fromStdString(BenchUser.name),
                   QString::fromStdString(BenchUser.password));
    return live.waitListed(60000);
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// (a) The 400 KB message at B = 20000.
void perBlock(BlockWatch& watch, const DovecotFixture& server, const QString& dir) {
    std::printf("\n-- (a) time per block: %zu-byte message, B = %d --\n", SmallSize, SmallBlock);
    const QString path = dir + QStringLiteral("/small.msg");
    watch.start(SmallMessage, path, SmallBlock);
    if (!waitFor([&] { return watch.done(); }, 120000)) {
        std::printf("download did not complete within 120 s\n");
        return;
    }
    std::vector<double> intervals, transfer, quiet, write;
    for (const BlockWatch::Block& b : watch.blocks()) {
        intervals.push_back(ms(b.actEnd - b.requested));
        transfer.push_back(ms(b.lastByte - b.requested));
        quiet.push_back(ms(b.actStart - b.lastByte));
        write.push_back(ms(b.actEnd - b.actStart));
    }
    const double worst = *std::max_element(intervals.begin(), intervals.end());
    const double mid = median(intervals);
    std::printf("%zu blocks; request .. next request (last: .. completion):\n  ", intervals.size());
    for (const double t : intervals)
        std::printf(" %.0f", t);
    std::printf(" ms\n");
    std::printf("median %.0f ms, worst %.0f ms, floor %d ms; median %.1f%% above the floor; "
                "target within 10%%: %s\n",
                mid, worst, BlockFloorMs, 100.0 * (mid - BlockFloorMs) / BlockFloorMs,
                std::abs(mid - BlockFloorMs) <= 0.1 * BlockFloorMs ? "met" : "MISSED");
    std::printf("per block, medians: request .. last byte %.1f ms, last byte .. acting tick "
                "%.0f ms, acting tick (write, next request) %.1f ms\n",
                median(transfer), median(quiet), median(write));
    QString error;
    const QByteArray reference = server.curlFetch(SmallMessage, BenchUser, &error);
    std::printf("file equals curl's bytes: %s\n",
                !reference.isEmpty() && fileBytes(path) == reference ? "yes" : "NO");
    QFile::remove(path);
}

// (b) The 50 MB message in one block against curl.
void oneBlock(BlockWatch& watch, const DovecotFixture& server, const QString& dir) {
    std::printf("\n-- (b) one block: %zu-byte message, B = %d, against curl --\n", LargeSize,
                OneBlock);
    std::vector<double> curls, ours;
    QByteArray reference;
    bool same = true;
    for (int rep = 1; rep <= Repetitions; ++rep) {
        QElapsedTimer clock;
        clock.start();
        QString error;
        reference = server.curlFetch(LargeMessage, BenchUser, &error);
        const double curlMs = double(clock.nsecsElapsed()) / 1e6;
        if (reference.size() != qsizetype(LargeSize)) {
            std::printf("curl failed: %s\n", qPrintable(error));
            return;
        }
        const QString path = dir + QStringLiteral("/large-%1.msg").arg(rep);
        watch.start(LargeMessage, path, OneBlock);
        if (!waitFor([&] { return watch.done(); }, 120000)) {
            std::printf("download did not complete within 120 s\n");
            return;
        }
        const BlockWatch::Block& b = watch.blocks().front();
        const double ourMs = ms(watch.ended() - watch.started());
        std::printf("run %d: curl %.0f ms | ours %.0f ms = request .. last byte %.0f ms + last "
                    "byte .. acting tick %.0f ms + acting tick (write) %.0f ms\n",
                    rep, curlMs, ourMs, ms(b.lastByte - b.requested), ms(b.actStart - b.lastByte),
                    ms(b.actEnd - b.actStart));
        same = same && fileBytes(path) == reference;
        QFile::remove(path);
        curls.push_back(curlMs);
        ours.push_back(ourMs);
    }
    const double curl = *std::min_element(curls.begin(), curls.end());
    const double our = *std::min_element(ours.begin(), ours.end());
    const double allowed = 1.3 * curl + 600.0;
    std::printf("best of %d: curl %.0f ms, ours %.0f ms, ours / curl %.2f\n", Repetitions, curl,
                our, our / curl);
    std::printf("target ours <= 1.3 x curl + 600 ms = %.0f ms: %s (%+.0f ms)\n", allowed,
                our <= allowed ? "met" : "MISSED", our - allowed);
    std::printf("files equal curl's bytes: %s\n", same ? "yes" : "NO");
}

struct MemoryFigures {
    bool ok = false;
    long idleKb = 0; // after the listing
    long warmKb = 0; // after a first tiny download
    long peakKb = 0;
    int blocks = 0;
    QString trace;
};

MemoryFigures runMemoryChild(quint16 port, int blockSize, int blockLimit) {
    MemoryFigures figures;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--memory"), QString::number(port), QString::number(blockSize),
                 QString::number(blockLimit)});
    const int limitMs = downloadBoundMs(blockSize, blockLimit) + 60000;
    if (!child.waitForFinished(limitMs)) {
        child.kill();
        child.waitForFinished(5000);
        figures.trace = QStringLiteral("the child did not finish in time");
        return figures;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 5 && words[0] == "MEMORY") {
            figures.idleKb = words[1].toLong();
            figures.warmKb = words[2].toLong();
            figures.peakKb = words[3].toLong();
            figures.blocks = words[4].toInt();
            figures.ok = true;
        } else if (line.startsWith("TRACE ")) {
            figures.trace += QString::fromLatin1(line.mid(6)) + QLatin1Char(' ');
        } else if (!line.isEmpty()) {
            figures.trace += QString::fromLatin1(line) + QLatin1Char(' ');
        }
    }
    return figures;
}

// (c) Peak resident memory, each case in its own process.
void memory(const DovecotFixture& server, int blockLimit) {
    std::printf("\n-- (c) peak resident memory (VmHWM), %zu-byte message, each case in its own "
                "process --\n",
                LargeSize);
    const MemoryFigures idle = runMemoryChild(server.port(), 0, 0);
    if (!idle.ok) {
        std::printf("idle child failed: %s\n", qPrintable(idle.trace));
        return;
    }
    std::printf("idle program (connected, listed): %ld kB\n", idle.peakKb);
    for (const int blockSize : {SmallBlock, OneBlock}) {
        const int limit = blockSize == SmallBlock ? blockLimit : 0;
        const MemoryFigures run = runMemoryChild(server.port(), blockSize, limit);
        if (!run.ok) {
            std::printf("B = %d: child failed: %s\n", blockSize, qPrintable(run.trace));
            continue;
        }
        const long aboveIdle = run.peakKb - run.idleKb;
        const long aboveWarm = run.peakKb - run.warmKb;
        const double allowedKb = 4.0 * blockSize / 1024.0;
        std::printf("B = %d: %d blocks; in that process: idle %ld kB, warm idle %ld kB, peak "
                    "%ld kB\n",
                    blockSize, run.blocks, run.idleKb, run.warmKb, run.peakKb);
        std::printf("  above idle %ld kB = %.2f x B; above warm idle %ld kB = %.2f x B; target "
                    "<= 4 x B (%.0f kB): %s above idle, %s above warm idle\n",
                    aboveIdle, aboveIdle * 1024.0 / blockSize, aboveWarm,
                    aboveWarm * 1024.0 / blockSize, allowedKb,
                    aboveIdle <= allowedKb ? "met" : "MISSED",
                    aboveWarm <= allowedKb ? "met" : "MISSED");
        if (!run.trace.isEmpty())
            std::printf("  peak as the download went on: %s\n", qPrintable(run.trace));
    }
}

// The child of a memory case: connect, list, note the peak so far (the idle program); then
// download a tiny message once, so that the code and buffers of the download path are in memory
// before the measured download, and note the peak again (the warm idle program); then download
// message 2 with block size B, stop after blockLimit blocks (0: the whole message), and print
// "MEMORY idle warm peak blocks". B = 0 stops after the listing.
int memoryChild(quint16 port, int blockSize, int blockLimit) {
    LiveForm live;
    if (!connectAndList(live, QStringLiteral("127.0.0.1"), port)) {
        std::printf("the listing did not end\n");
        return 1;
    }
    const long idle = vmKb("VmHWM");
    if (blockSize == 0) {
        std::printf("MEMORY %ld %ld %ld 0\n", idle, idle, idle);
        return 0;
    }
    QTemporaryDir dir(QStringLiteral("/tmp/talviren-bench-XXXXXX"));
    BlockWatch watch(live);
    watch.start(TinyMessage, dir.filePath(QStringLiteral("tiny.msg")), blockSize);
    if (!waitFor([&] { return watch.done(); }, 30000)) {
        std::printf("the warm-up download did not end in time\n");
        return 1;
    }
    const long warm = vmKb("VmHWM");
    watch.start(LargeMessage, dir.filePath(QStringLiteral("large.msg")), blockSize);
    int nextTrace = 1;
    const bool ended = waitFor(
        [&] {
            const int written = watch.written();
            if (blockLimit > 0 && written >= nextTrace) {
                std::printf("TRACE %d:%ldkB\n", written, vmKb("VmHWM"));
                nextTrace *= 2;
            }
            return watch.done() || (blockLimit > 0 && written >= blockLimit);
        },
        downloadBoundMs(blockSize, blockLimit));
    if (!ended) {
        std::printf("the download did not end in time\n");
        return 1;
    }
    std::printf("MEMORY %ld %ld %ld %d\n", idle, warm, vmKb("VmHWM"), watch.written());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    isolateUserDirs();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();

    if (args.size() == 5 && args[1] == QStringLiteral("--memory")) {
        const int code = memoryChild(quint16(args[2].toUInt()), args[3].toInt(), args[4].toInt());
        std::fflush(stdout);
        return code;
    }
    int blockLimit = MemoryBlocksDefault;
    if (args.contains(QStringLiteral("--full")))
        blockLimit = 0;
    const qsizetype blocksAt = args.indexOf(QStringLiteral("--blocks"));
    if (blocksAt > 0 && blocksAt + 1 < args.size())
        blockLimit = std::max(1, args[blocksAt + 1].toInt());
    const bool memoryOnly = args.contains(QStringLiteral("--memory-only"));

    std::printf("bench_download: block timing, one-block download against curl, peak memory\n");
    QElapsedTimer clock;
    clock.start();
    DovecotFixture server({{messageOfSize(SmallSize, "Bench 400 KB"), true},
                           {messageOfSize(LargeSize, "Bench 50 MB"), true},
                           {messageOfSize(2000, "Bench 2 KB"), true}},
                          {BenchUser});
    QString error;
    if (!server.start(&error)) {
        std::printf("cannot start Dovecot: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("mailbox written and server started in %.1f s\n", double(clock.elapsed()) / 1000.0);

    QTemporaryDir dir(QStringLiteral("/tmp/talviren-bench-XXXXXX"));
    if (!memoryOnly) {
        LiveForm live;
        if (!connectAndList(live, server.host(), server.port())) {
            std::printf("the listing did not end\n");
            return 1;
        }
        BlockWatch watch(live);
        perBlock(watch, server, dir.path());
        oneBlock(watch, server, dir.path());
    }
    memory(server, blockLimit);
    std::fflush(stdout);
    return 0;
}
