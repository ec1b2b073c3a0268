// talviren-imap-get beside curl, each a process of its own started the same way and timed from
// start to exit (start-up, connect, login, select and the whole message), on the far line (the
// line proxy: 50 ms each way, 10 Mbit/s towards the client; 10 MB at B = 20000) and on loopback
// (50 MB). Each file is compared with curl's bytes. The tool's peak memory (VmHWM, read from /proc
// while it runs) is printed beside the blocks in flight it may hold. Several repetitions,
// interleaved, and medians. Prints figures; passes or fails nothing. Needs root, Dovecot and curl.
#include "bench_support.h"
#include "bytes.h"
#include "dovecot_fixture.h"
#include "download/request_window.h"
#include "line_proxy.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// The message numbers are positions in the list main hands to DovecotFixture, counted from 1, so
// reordering that list means changing these too.
constexpr int FarMessage = 1;
constexpr int LargeMessage = 2;
constexpr std::size_t FarSize = 10'000'000;
constexpr std::size_t LargeSize = 50'000'000;
// At this size the 10 MB message is 500 blocks. Asked one at a time over the far line, their 100
// ms round trips alone would take 50 s, so the result there depends on requests overlapping. On
// loopback, 50 MB at 1,000,000 is only 50 blocks.
constexpr int FarBlock = 20'000;
constexpr int LoopbackBlock = 1'000'000;
constexpr std::chrono::milliseconds FarDelay{50};
// In bytes per second: 10 Mbit/s is 1,250,000, so 10 MB needs at least 8 s on the line, whoever
// fetches it.
constexpr qint64 FarRate = 10'000'000 / 8;
constexpr double FarGoal = 1.0;
constexpr int DefaultRepetitions = 3;

// One run of either program. The time is set even when a finished run fails, so ok must be checked
// before ms is used. peakKb stays -1 until a sample succeeds, and for curl, which is not sampled.
struct Timed {
    bool ok = false;
    double ms = 0;
    long peakKb = -1;
    QString error;
};

// VmHWM is the kernel's high-water mark, so sparse readings still catch earlier peaks. From
// "VmHWM:    5324 kB", dropping six characters, trimming and splitting at the space leaves 5324.
// Returns -1 when the entry cannot be opened or has no such line.
long peakKbOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

QString toolPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/cli/talviren-imap-get");
}

Timed toolRun(quint16 port, int number, int block, const QString& path,
              const QByteArray& reference) {
    // A file left by an earlier run must not pass the comparison below if the tool writes nothing.
    QFile::remove(path);
    Timed run;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALVIREN_PASSWORD"), QString::fromStdString(BenchUser.password));
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    // Started before the process, so that its start-up is counted.
    clock.start();
    process.start(toolPath(),
                  {QStringLiteral("--get"), QString::number(number), QStringLiteral("-o"), path,
                   QStringLiteral("--block"), QString::number(block), QStringLiteral("--host"),
                   QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(port),
                   QStringLiteral("--user"), QString::fromStdString(BenchUser.name),
                   QStringLiteral("-q")});
    if (!process.waitForStarted(10000)) {
        run.error = QStringLiteral("the tool did not start: ") + toolPath();
        return run;
    }
    // Kept now because QProcess gives 0 once the process has ended.
    const qint64 pid = process.processId();
    QTimer sampler;
    // The timer fires only while events are processed, so the samples are taken during the wait
    // below. Growth after the last sample is not seen.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const long kb = peakKbOf(pid);
        if (kb > run.peakKb)
            run.peakKb = kb;
    });
    sampler.start(10);
    waitFor([&] { return process.state() == QProcess::NotRunning; }, 600000);
    // Taken before the file is read back, so the comparison is not timed as the tool's work.
    run.ms = double(clock.nsecsElapsed()) / 1e6;
    sampler.stop();
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
             contentsOf(path) == reference;
    // For a tool that ended normally, "exit 0" here means that its file differed from curl's
    // bytes.
    if (!run.ok)
        run.error = QStringLiteral("exit %1, %2")
                        .arg(process.exitCode())
                        .arg(QString::fromLocal8Bit(process.readAllStandardError()));
    QFile::remove(path);
    return run;
}

Timed curlRun(const DovecotFixture& server, quint16 port, int number, const QString& path,
              const QByteArray& reference) {
    Timed run;
    QElapsedTimer clock;
    clock.start();
    run.ok = server.curlFetchToFile(port, number, BenchUser, path, &run.error) &&
             contentsOf(path) == reference;
    run.ms = double(clock.nsecsElapsed()) / 1e6;
    QFile::remove(path);
    return run;
}

// Runs curl and the tool in turn, so that a change in the machine's load falls on both. Failed
// runs are printed but left out of the medians. A goal of 0 prints the ratio without a verdict.
void compare(const char* title, const DovecotFixture& server, quint16 port, int number, int block,
             const QByteArray& reference, const QString& dir, int repetitions, double goal) {
    std::printf("\n-- %s: B = %d\n", title, block);
    std::vector<double> curls;
    std::vector<double> tools;
    long peak = 0;
    for (int rep = 0; rep < repetitions; ++rep) {
        const Timed c = curlRun(server, port, number, dir + QStringLiteral("/curl.msg"), reference);
        const Timed t = toolRun(port, number, block, dir + QStringLiteral("/tool.msg"), reference);
        std::printf("  %d: curl %.0f ms%s, tool %.0f ms%s, tool peak %ld KB\n", rep + 1, c.ms,
                    c.ok ? "" : qPrintable(QStringLiteral(" FAILED ") + c.error), t.ms,
                    t.ok ? "" : qPrintable(QStringLiteral(" FAILED ") + t.error), t.peakKb);
        if (c.ok)
            curls.push_back(c.ms);
        if (t.ok)
            tools.push_back(t.ms);
        // Failed runs count here too; a peak of -1 leaves the maximum as it was.
        peak = std::max(peak, t.peakKb);
    }
    // The divisor is at least 1 ms, so a median of zero cannot divide by zero.
    const double ratio = median(tools) / std::max(1.0, median(curls));
    std::printf("median: curl %.0f ms, tool %.0f ms, tool / curl %.2f", median(curls),
                median(tools), ratio);
    if (goal > 0)
        std::printf("; goal <= %.1f: %s", goal, ratio <= goal ? "met" : "NOT met");
    // No download uses this window; it is reset only to learn the cap for this block size. The
    // cast below comes before the multiplication, so the product is formed in 64 bits.
    RequestWindow window;
    window.reset(block);
    std::printf("\ntool's peak memory %ld KB; blocks in flight at most %d x %d bytes = %lld KB\n",
                peak, window.cap(), block, static_cast<long long>(window.cap()) * block / 1024);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    isolateUserDirs();
    const QStringList args = app.arguments();
    const int repetitions =
        std::max(1, optionValue(args, QStringLiteral("--repetitions"), DefaultRepetitions));
    std::printf("bench_cli: talviren-imap-get beside curl; %d repetitions, medians\n", repetitions);
    DovecotFixture server({{messageOfSize(FarSize, "Bench 10 MB"), true},
                           {messageOfSize(LargeSize, "Bench 50 MB"), true}},
                          {BenchUser});
    QString error;
    if (!server.start(&error)) {
        std::printf("cannot start Dovecot: %s\n", qPrintable(error));
        return 1;
    }
    // These fetches go to the server directly and give the reference bytes. They also make
    // Dovecot's first reading of each message fall outside the timed runs.
    const QByteArray far = server.curlFetch(FarMessage, BenchUser, &error);
    const QByteArray large = server.curlFetch(LargeMessage, BenchUser, &error);
    if (far.size() != qsizetype(FarSize) || large.size() != qsizetype(LargeSize)) {
        std::printf("curl could not fetch the messages: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir dir(QStringLiteral("/tmp/talviren-bench-XXXXXX"));
    {
        // The block ends the proxy before the loopback runs begin.
        LineProxy proxy(server.host(), server.port(), {FarDelay, FarRate});
        compare("far line (50 ms each way, 10 Mbit/s), 10 MB", server, proxy.port(), FarMessage,
                FarBlock, far, dir.path(), repetitions, FarGoal);
    }
    compare("loopback, 50 MB", server, server.port(), LargeMessage, LoopbackBlock, large,
            dir.path(), repetitions, 0);
    std::printf("\n(the window's own figures on the same lines: bench_download)\n");
    std::fflush(stdout);
    return 0;
}
