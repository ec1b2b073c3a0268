// Download speed and memory on the real program path (a fresh window each time: real socket,
// timers and files; only the modal boxes are answered from a script) against a private Dovecot,
// each figure beside a peer measured in the same run:
//   - a far, ordinary line (the line proxy: 50 ms each way, 10 Mbit/s towards the program): a
//     10 MB message at B = 20000 against curl fetching it whole through the same proxy;
//   - loopback, a 50 MB message at B = 20000 against a plain client asking the same blocks one
//     after another, with curl's whole-message fetch beside it; and at B = 1,000,000 against curl;
//   - the peak resident memory above the idle program at B = 20000 and B = 1,000,000 with the
//     window of requests fixed at its cap, each case in a child process of its own (this program
//     started again with --memory), so that each peak is its own.
// Several repetitions, interleaved, and medians. Prints figures; passes or fails nothing. Needs
// root (the private Dovecot) and the packages dovecot-imapd and curl. See bench/README.md.
#include "bench_support.h"
#include "bytes.h"
#include "dovecot_fixture.h"
#include "download/block_loop.h"
#include "download/request_window.h"
#include "line_proxy.h"
#include "live_form.h"
#include "plain_client.h"
#include "session/client_socket.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int FarMessage = 1;   // 10 MB, over the far line
constexpr int LargeMessage = 2; // 50 MB, on loopback and for memory
constexpr int TinyMessage = 3;  // 2 KB: curl's fixed cost, and a warm-up for the memory children
constexpr std::size_t FarSize = 10'000'000;
constexpr std::size_t LargeSize = 50'000'000;
constexpr std::size_t TinySize = 2'000;
constexpr int SmallBlock = 20'000;
constexpr int LargeBlock = 1'000'000;

// The far line: 50 ms each way, 10 Mbit/s from the server to the program.
constexpr std::chrono::milliseconds FarDelay{50};
constexpr qint64 FarRate = 10'000'000 / 8;

constexpr double FarGoal = 1.5;        // ours at most this many times curl on the far line
constexpr double LargeBlockGoal = 1.3; // ours at most this many times curl at B = 1,000,000
constexpr int DefaultRepetitions = 5;
constexpr int ListWaitMs = 60000;
constexpr int TraceChanges = 16; // changes of the window printed per download

int windowCap(int blockSize) {
    RequestWindow window;
    window.reset(blockSize);
    return window.cap();
}

// A bound for one download: generous, a failed wait is reported, never measured.
int downloadBoundMs(std::size_t size, bool far) {
    const double seconds = far ? double(size) / double(FarRate) * 4 : double(size) / 2e6;
    return 120000 + int(seconds * 1000);
}

struct Timed {
    bool ok = false;
    QString error;
    double ms = 0;
    QByteArray bytes;
};

// The plain client: connect, LOGIN, SELECT, then the blocks one after another. Its time runs from
// the first block request to the last block's tagged OK, as ours runs from the download's start;
// the time before (connect, login, select) is given apart.
struct PlainRun : Timed {
    double setupMs = 0;
    int blocks = 0;
};

PlainRun plainRun(const DovecotFixture& server, int number, std::size_t size, int blockSize) {
    PlainRun run;
    QElapsedTimer clock;
    clock.start();
    PlainClient client;
    if (!client.open(server.host(), server.port(), &run.error) ||
        !client.command("LOGIN " + BenchUser.name + " " + BenchUser.password, &run.error) ||
        !client.command("SELECT INBOX", &run.error))
        return run;
    run.setupMs = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    run.bytes.reserve(qsizetype(size));
    for (qint64 offset = 0; offset < qint64(size); offset += blockSize) {
        if (!client.fetchBlock(number, offset, std::min<qint64>(blockSize, qint64(size) - offset),
                               &run.bytes, &run.error))
            return run;
        ++run.blocks;
    }
    run.ms = double(clock.nsecsElapsed()) / 1e6;
    client.logout();
    run.ok = true;
    return run;
}

// Ours, as a user does it: a fresh window, connect, list, select the message and download it. The
// time runs from pressing download to "download completed".
struct OursRun : Timed {
    int largestWindow = 0;
    int finalWindow = 0;
    QString windowTrace; // "W@seconds" at each change
};

struct OursWatch {
    QElapsedTimer clock;
    qint64 completedNs = 0;
    int lastWindow = 0;
    int changes = 0;
    QStringList trace;
};

OursRun oursRun(quint16 port, int number, std::size_t size, int blockSize, const QString& path,
                bool far) {
    OursRun run;
    OursWatch watch; // outlives the window, whose handlers point at it
    LiveForm live;
    live.connectTo(QStringLiteral("127.0.0.1"), port, QString::fromStdString(BenchUser.name),
                   QString::fromStdString(BenchUser.password));
    if (!live.waitListed(ListWaitMs)) {
        run.error = QStringLiteral("the listing did not end: ") + live.prompts.log().join("; ");
        return run;
    }
    BlockLoop& loop = live.form->blockLoop();
    live.prompts.whileOpen = [&] {
        if (watch.completedNs == 0 &&
            live.prompts.shown.last().text == QStringLiteral("download completed"))
            watch.completedNs = watch.clock.nsecsElapsed();
    };
    // After the form's own read handler: the window as that read left it.
    QObject::connect(&live.form->socket(), &ClientSocket::readyRead, live.form.get(), [&] {
        const int w = loop.window();
        if (w != watch.lastWindow && ++watch.changes <= TraceChanges) {
            watch.trace << QStringLiteral("%1@%2").arg(w).arg(
                double(watch.clock.nsecsElapsed()) / 1e9, 0, 'f', 2);
        }
        watch.lastWindow = w;
    });
    watch.clock.start();
    live.startDownload(number, path, blockSize);
    const bool ended = waitFor(
        [&] { return watch.completedNs != 0 || live.prompts.count(QStringLiteral("warning")) > 0; },
        downloadBoundMs(size, far));
    live.prompts.whileOpen = nullptr;
    if (!ended || watch.completedNs == 0) {
        run.error = QStringLiteral("the download did not complete: ") +
                    live.prompts.log().join(QStringLiteral("; "));
        return run;
    }
    run.ms = double(watch.completedNs) / 1e6;
    run.largestWindow = loop.largestWindow();
    run.finalWindow = loop.window();
    run.windowTrace = watch.trace.join(QLatin1Char(' '));
    if (watch.changes > TraceChanges)
        run.windowTrace += QStringLiteral(" ... (%1 changes in all)").arg(watch.changes);
    run.bytes = contentsOf(path);
    QFile::remove(path);
    run.ok = true;
    return run;
}

// The far line: curl and ours through the same proxy, in turn.
void farLine(const DovecotFixture& server, const QString& dir, const QByteArray& reference,
             int repetitions, int blockSize) {
    LineProxy proxy(server.host(), server.port(), {FarDelay, FarRate});
    if (!proxy.isListening()) {
        std::printf("the line proxy does not listen\n");
        return;
    }
    std::printf("\n-- far line: %lld ms each way, %lld bytes/s (%.0f Mbit/s) towards the "
                "program; %zu-byte message, B = %d --\n",
                static_cast<long long>(FarDelay.count()), static_cast<long long>(FarRate),
                double(FarRate) * 8 / 1e6, FarSize, blockSize);
    std::printf("the line alone needs %.2f s for the message (size / rate)\n",
                double(FarSize) / double(FarRate));
    const Timed tiny =
        curlRun<Timed>(server, proxy.port(), TinyMessage, dir + QStringLiteral("/tiny"));
    if (report(tiny, "curl (2 KB)"))
        std::printf("curl's fixed cost on this line (start, connect, login, select, a 2 KB "
                    "message): %.0f ms\n",
                    tiny.ms);
    std::vector<double> curls, ours;
    std::vector<int> largest;
    for (int rep = 1; rep <= repetitions; ++rep) {
        const Timed curl = curlRun<Timed>(server, proxy.port(), FarMessage,
                                          dir + QStringLiteral("/far-curl-%1.msg").arg(rep));
        const OursRun our = oursRun(proxy.port(), FarMessage, FarSize, blockSize,
                                    dir + QStringLiteral("/far-%1.msg").arg(rep), true);
        if (!report(curl, "curl") || !report(our, "ours"))
            return;
        std::printf("run %d: curl %.0f ms | ours %.0f ms, ours / curl %.2f; W largest %d, "
                    "final %d; files equal curl's bytes: %s, %s\n",
                    rep, curl.ms, our.ms, our.ms / curl.ms, our.largestWindow, our.finalWindow,
                    same(curl.bytes, reference), same(our.bytes, reference));
        std::printf("  W over time (requests in flight @ seconds since the start): %s\n",
                    qPrintable(our.windowTrace));
        curls.push_back(curl.ms);
        ours.push_back(our.ms);
        largest.push_back(our.largestWindow);
    }
    const double curl = median(curls);
    const double our = median(ours);
    std::printf("median of %d: curl %.0f ms, ours %.0f ms, ours / curl %.2f; goal <= %.1f: %s "
                "(%+.0f ms)\n",
                repetitions, curl, our, our / curl, FarGoal,
                our <= FarGoal * curl ? "met" : "MISSED", our - FarGoal * curl);
    if (tiny.ok)
        std::printf("without curl's fixed cost: curl %.0f ms, ours / curl %.2f\n", curl - tiny.ms,
                    our / (curl - tiny.ms));
    std::printf("proxy carried %lld bytes to the program over %d connections\n",
                static_cast<long long>(proxy.bytesToClient()), proxy.connectionCount());
}

// Loopback: the 50 MB message at B = 20000 (plain client, curl, ours) and at B = 1,000,000 (curl,
// ours), in turn.
void loopback(const DovecotFixture& server, const QString& dir, const QByteArray& reference,
              int repetitions) {
    std::printf("\n-- loopback: %zu-byte message --\n", LargeSize);
    const Timed tiny =
        curlRun<Timed>(server, server.port(), TinyMessage, dir + QStringLiteral("/tiny"));
    if (report(tiny, "curl (2 KB)"))
        std::printf("curl's fixed cost on loopback (start, connect, login, select, a 2 KB "
                    "message): %.0f ms\n",
                    tiny.ms);
    std::vector<double> plains, curls, small, large;
    for (int rep = 1; rep <= repetitions; ++rep) {
        const PlainRun plain = plainRun(server, LargeMessage, LargeSize, SmallBlock);
        const Timed curl = curlRun<Timed>(server, server.port(), LargeMessage,
                                          dir + QStringLiteral("/curl-%1.msg").arg(rep));
        const OursRun ourSmall = oursRun(server.port(), LargeMessage, LargeSize, SmallBlock,
                                         dir + QStringLiteral("/small-%1.msg").arg(rep), false);
        const OursRun ourLarge = oursRun(server.port(), LargeMessage, LargeSize, LargeBlock,
                                         dir + QStringLiteral("/large-%1.msg").arg(rep), false);
        if (!report(plain, "plain client") || !report(curl, "curl") ||
            !report(ourSmall, "ours (B = 20000)") || !report(ourLarge, "ours (B = 1000000)"))
            return;
        std::printf("run %d: plain client %d blocks %.0f ms (+ %.0f ms connect, login, select) | "
                    "curl %.0f ms | ours B = %d: %.0f ms (W largest %d, final %d) | ours B = %d: "
                    "%.0f ms (W largest %d, final %d); equal to curl's bytes: plain %s, ours %s, "
                    "%s\n",
                    rep, plain.blocks, plain.ms, plain.setupMs, curl.ms, SmallBlock, ourSmall.ms,
                    ourSmall.largestWindow, ourSmall.finalWindow, LargeBlock, ourLarge.ms,
                    ourLarge.largestWindow, ourLarge.finalWindow, same(plain.bytes, reference),
                    same(ourSmall.bytes, reference), same(ourLarge.bytes, reference));
        std::printf("  W over time at B = %d: %s\n", SmallBlock, qPrintable(ourSmall.windowTrace));
        plains.push_back(plain.ms);
        curls.push_back(curl.ms);
        small.push_back(ourSmall.ms);
        large.push_back(ourLarge.ms);
    }
    const double plain = median(plains);
    const double curl = median(curls);
    const double ourSmall = median(small);
    const double ourLarge = median(large);
    std::printf("median of %d: plain client %.0f ms, curl %.0f ms, ours B = %d %.0f ms, ours B = "
                "%d %.0f ms\n",
                repetitions, plain, curl, SmallBlock, ourSmall, LargeBlock, ourLarge);
    std::printf("B = %d: ours / plain client %.2f; goal < 1: %s; ours / curl %.2f\n", SmallBlock,
                ourSmall / plain, ourSmall < plain ? "met" : "MISSED", ourSmall / curl);
    std::printf("B = %d: ours / curl %.2f; goal <= %.1f: %s (%+.0f ms)\n", LargeBlock,
                ourLarge / curl, LargeBlockGoal,
                ourLarge <= LargeBlockGoal * curl ? "met" : "MISSED",
                ourLarge - LargeBlockGoal * curl);
    if (tiny.ok)
        std::printf("without curl's fixed cost (curl %.0f ms): ours / curl %.2f at B = %d, %.2f "
                    "at B = %d\n",
                    curl - tiny.ms, ourSmall / (curl - tiny.ms), SmallBlock,
                    ourLarge / (curl - tiny.ms), LargeBlock);
}

struct MemoryFigures {
    bool ok = false;
    long idleKb = 0; // after the listing
    long warmKb = 0; // after a first tiny download
    long peakKb = 0;
    int largestWindow = 0;
    QString trace;
};

MemoryFigures runMemoryChild(quint16 port, int blockSize, int fixedWindow) {
    MemoryFigures figures;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--memory"), QString::number(port), QString::number(blockSize),
                 QString::number(fixedWindow)});
    if (!child.waitForFinished(downloadBoundMs(LargeSize, false) + 60000)) {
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
            figures.largestWindow = words[4].toInt();
            figures.ok = true;
        } else if (line.startsWith("TRACE ")) {
            figures.trace += QString::fromLatin1(line.mid(6)) + QLatin1Char(' ');
        } else if (!line.isEmpty()) {
            figures.trace += QString::fromLatin1(line) + QLatin1Char(' ');
        }
    }
    return figures;
}

// Peak resident memory, each case in its own process.
void memory(const DovecotFixture& server) {
    std::printf("\n-- peak resident memory (VmHWM), %zu-byte message, each case in its own "
                "process --\n",
                LargeSize);
    const MemoryFigures idle = runMemoryChild(server.port(), 0, 0);
    if (!idle.ok) {
        std::printf("idle child failed: %s\n", qPrintable(idle.trace));
        return;
    }
    std::printf("idle program (connected, listed): %ld kB\n", idle.peakKb);
    struct Case {
        int blockSize;
        int fixedWindow; // 0: the window adapts
    };
    for (const Case c : {Case{SmallBlock, windowCap(SmallBlock)},
                         Case{LargeBlock, windowCap(LargeBlock)}, Case{SmallBlock, 0}}) {
        const MemoryFigures run = runMemoryChild(server.port(), c.blockSize, c.fixedWindow);
        const QString how = c.fixedWindow > 0
                                ? QStringLiteral("W fixed at its cap %1").arg(c.fixedWindow)
                                : QStringLiteral("W adapting");
        if (!run.ok) {
            std::printf("B = %d, %s: child failed: %s\n", c.blockSize, qPrintable(how),
                        qPrintable(run.trace));
            continue;
        }
        const long aboveIdle = run.peakKb - run.idleKb;
        const long aboveWarm = run.peakKb - run.warmKb;
        const double inFlightKb = double(run.largestWindow) * c.blockSize / 1024.0;
        std::printf("B = %d, %s (largest %d): idle %ld kB, warm idle %ld kB, peak %ld kB\n",
                    c.blockSize, qPrintable(how), run.largestWindow, run.idleKb, run.warmKb,
                    run.peakKb);
        std::printf("  above idle %ld kB = %.2f x W x B; above warm idle %ld kB = %.2f x W x B "
                    "(W x B = %.0f kB)\n",
                    aboveIdle, aboveIdle / inFlightKb, aboveWarm, aboveWarm / inFlightKb,
                    inFlightKb);
        std::printf("  peak in kB as the file passed each eighth of the message: %s\n",
                    qPrintable(run.trace));
    }
}

// The child of a memory case: connect, list, note the peak so far (the idle program); then
// download the tiny message once, so that the code and buffers of the download path are in memory
// before the measured download, and note the peak again (the warm idle program); then download
// the large message with block size B, W fixed when asked, and print "MEMORY idle warm peak W"
// (W: the largest window). B = 0 stops after the listing.
int memoryChild(quint16 port, int blockSize, int fixedWindow) {
    LiveForm live;
    live.connectTo(QStringLiteral("127.0.0.1"), port, QString::fromStdString(BenchUser.name),
                   QString::fromStdString(BenchUser.password));
    if (!live.waitListed(ListWaitMs)) {
        std::printf("the listing did not end\n");
        return 1;
    }
    const long idle = vmKb("VmHWM");
    if (blockSize == 0) {
        std::printf("MEMORY %ld %ld %ld 0\n", idle, idle, idle);
        return 0;
    }
    QTemporaryDir dir(QStringLiteral("/tmp/talviren-bench-XXXXXX"));
    BlockLoop& loop = live.form->blockLoop();
    loop.setFixedWindow(fixedWindow);
    live.startDownload(TinyMessage, dir.filePath(QStringLiteral("tiny.msg")), blockSize);
    if (!live.waitDownloadEnded(30000)) {
        std::printf("the warm-up download did not complete\n");
        return 1;
    }
    const long warm = vmKb("VmHWM");
    // The peak each time the file passes another eighth of the message.
    const int completions = live.completions();
    const int warnings = live.prompts.count(QStringLiteral("warning"));
    int eighth = 1;
    live.startDownload(LargeMessage, dir.filePath(QStringLiteral("large.msg")), blockSize);
    waitFor(
        [&] {
            for (; eighth <= 8 && loop.bytesOnDisk() * 8 >= std::int64_t(LargeSize) * eighth;
                 ++eighth)
                std::printf("TRACE %d/8:%ld\n", eighth, vmKb("VmHWM"));
            return live.completions() > completions ||
                   live.prompts.count(QStringLiteral("warning")) > warnings;
        },
        downloadBoundMs(LargeSize, false));
    if (live.completions() == completions) {
        std::printf("the download did not complete: %s\n",
                    qPrintable(live.prompts.log().join(QStringLiteral("; "))));
        return 1;
    }
    std::printf("MEMORY %ld %ld %ld %d\n", idle, warm, vmKb("VmHWM"), loop.largestWindow());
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
    const int repetitions =
        std::max(1, optionValue(args, QStringLiteral("--repetitions"), DefaultRepetitions));
    const int farBlock = std::max(1, optionValue(args, QStringLiteral("--far-block"), SmallBlock));
    QStringList parts = {QStringLiteral("far"), QStringLiteral("loopback"),
                         QStringLiteral("memory")};
    const qsizetype onlyAt = args.indexOf(QStringLiteral("--only"));
    if (onlyAt > 0 && onlyAt + 1 < args.size())
        parts = args[onlyAt + 1].split(QLatin1Char(','));

    std::printf("bench_download: far line and loopback against curl and a plain client, peak "
                "memory; %d repetitions, medians\n",
                repetitions);
    QElapsedTimer clock;
    clock.start();
    DovecotFixture server({{messageOfSize(FarSize, "Bench 10 MB"), true},
                           {messageOfSize(LargeSize, "Bench 50 MB"), true},
                           {messageOfSize(TinySize, "Bench 2 KB"), true}},
                          {BenchUser});
    QString error;
    if (!server.start(&error)) {
        std::printf("cannot start Dovecot: %s\n", qPrintable(error));
        return 1;
    }
    // The reference bytes, and Dovecot's first reading of each message, before anything counts.
    const QByteArray farReference = server.curlFetch(FarMessage, BenchUser, &error);
    const QByteArray largeReference = server.curlFetch(LargeMessage, BenchUser, &error);
    if (farReference.size() != qsizetype(FarSize) ||
        largeReference.size() != qsizetype(LargeSize)) {
        std::printf("curl could not fetch the messages: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("mailbox written, server started, messages fetched once with curl in %.1f s\n",
                double(clock.elapsed()) / 1000.0);

    QTemporaryDir dir(QStringLiteral("/tmp/talviren-bench-XXXXXX"));
    if (parts.contains(QStringLiteral("far")))
        farLine(server, dir.path(), farReference, repetitions, farBlock);
    if (parts.contains(QStringLiteral("loopback")))
        loopback(server, dir.path(), largeReference, repetitions);
    if (parts.contains(QStringLiteral("memory")))
        memory(server);
    std::printf("\ntotal %.0f s\n", double(clock.elapsed()) / 1000.0);
    std::fflush(stdout);
    return 0;
}
