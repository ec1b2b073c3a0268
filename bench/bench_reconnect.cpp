// A long download over a line that keeps dropping, against the same download over a line that
// holds, in one run: a 20 MB message at B = 20000 through the cutting proxy, which cuts each
// connection at a random point 0.5 to 1.5 MB after its start (or after the download began, for the
// first), while the program takes the line up again by itself each time; and through the same
// proxy disarmed. A fresh window each time (real socket, timers and files; only the modal boxes
// are answered from a script). Printed per run and as medians: both times, their ratio, the
// reconnections, and the time the program spent in its own waits between a lost line and the next
// try, so that what a reconnection costs beyond its wait can be read. Prints figures; passes or
// fails nothing. Needs root (the private Dovecot) and the packages dovecot-imapd and curl. See
// bench/README.md.
#include "bench_support.h"
#include "bytes.h"
#include "cut_proxy.h"
#include "dovecot_fixture.h"
#include "download/reconnector.h"
#include "download/retry_schedule.h"
#include "live_form.h"
#include "session/client_socket.h"
#include "session/clock.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int Number = 1;
constexpr std::size_t Size = 20'000'000;
constexpr int Block = 20'000;
// Each connection goes this many server bytes before its line is cut.
constexpr qint64 CutLow = 500'000;
constexpr qint64 CutHigh = 1'500'000;
constexpr int DefaultRepetitions = 3;
constexpr quint32 DefaultSeed = 20250401;
constexpr int ListWaitMs = 60000;

struct Waits {
    std::chrono::milliseconds first = RetrySchedule::DefaultFirst;
    std::chrono::milliseconds most = RetrySchedule::DefaultMost;
};

struct Run {
    bool ok = false;
    QString error;
    double ms = 0;     // from pressing download to "download completed"
    double waitMs = 0; // of it, in the program's waits: a lost line until the next try
    // ... and in its tries: from the try's start to the end of its listing (connect, greeting,
    // login, select, listing)
    double listedAgainMs = 0;
    int cuts = 0;        // lines the proxy cut under this download
    int connections = 0; // connections this download made (the first included)
    bool equal = false;  // the file holds curl's bytes
};

// A fresh window connects through the proxy, lists and downloads the message; `cut` arms the
// proxy's cuts once the listing is done, so the download's own connection is cut too.
Run download(CutProxy& proxy, bool cut, quint32 seed, Waits waits, const QString& path,
             const QByteArray& reference) {
    Run run;
    proxy.disarm();
    const int cutsBefore = proxy.cutCount();
    const int connectionsBefore = proxy.connectionCount();
    LiveForm live(std::chrono::milliseconds(60000), [&](FormPorts& ports) {
        ports.firstRetryWait = waits.first;
        ports.mostRetryWait = waits.most;
    });
    live.connectTo(QStringLiteral("127.0.0.1"), proxy.port(),
                   QString::fromStdString(BenchUser.name),
                   QString::fromStdString(BenchUser.password));
    if (!live.waitListed(ListWaitMs)) {
        run.error = QStringLiteral("the listing did not end: ") + live.prompts.log().join("; ");
        return run;
    }

    QElapsedTimer clock;
    qint64 completedNs = 0;
    live.prompts.whileOpen = [&] {
        if (completedNs == 0 &&
            live.prompts.shown.last().text == QStringLiteral("download completed"))
            completedNs = clock.nsecsElapsed();
    };
    // The program's waits and its tries, looked at after the window's own handlers of the events
    // that begin or end one: the line lost, the tick of the retry timer on which a try starts,
    // and the read that ends a try's listing (Resume is then pressed).
    const Reconnector& again = live.form->reconnector();
    Reconnector::State state = Reconnector::State::Idle;
    qint64 since = 0;
    qint64 waitedNs = 0;
    qint64 listedAgainNs = 0;
    const auto look = [&] {
        const Reconnector::State now = again.state();
        if (now == state)
            return;
        const qint64 at = clock.nsecsElapsed();
        if (state == Reconnector::State::Waiting)
            waitedNs += at - since;
        else if (state == Reconnector::State::Reconnecting)
            listedAgainNs += at - since;
        state = now;
        since = at;
    };
    QObject::connect(&live.form->socket(), &ClientSocket::disconnected, live.form.get(), look);
    QObject::connect(&live.form->socket(), &ClientSocket::errorOccurred, live.form.get(), look);
    QObject::connect(&live.form->socket(), &ClientSocket::readyRead, live.form.get(), look);
    QObject::connect(again.retryTimer(), &ClockTimer::timeout, live.form.get(), look);

    clock.start();
    if (cut)
        proxy.cutEvery(CutLow, CutHigh, seed);
    live.startDownload(Number, path, Block);
    // Every cut costs at most the longest wait and a listing; generous, a failed wait is reported.
    const int boundMs = 120000 + int(Size / CutLow) * int(waits.most.count() + 5000);
    const bool ended = waitFor(
        [&] { return completedNs != 0 || live.prompts.count(QStringLiteral("warning")) > 0; },
        boundMs);
    proxy.disarm();
    live.prompts.whileOpen = nullptr;
    if (!ended || completedNs == 0) {
        run.error = QStringLiteral("the download did not complete: ") +
                    live.prompts.log().join(QStringLiteral("; "));
        return run;
    }
    run.ms = double(completedNs) / 1e6;
    run.waitMs = double(waitedNs) / 1e6;
    run.listedAgainMs = double(listedAgainNs) / 1e6;
    run.cuts = proxy.cutCount() - cutsBefore;
    run.connections = proxy.connectionCount() - connectionsBefore;
    run.equal = contentsOf(path) == reference;
    QFile::remove(path);
    run.ok = true;
    return run;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    isolateUserDirs();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int repetitions =
        std::max(1, optionValue(args, QStringLiteral("--repetitions"), DefaultRepetitions));
    Waits waits;
    waits.first = std::chrono::milliseconds(std::max(
        0, optionValue(args, QStringLiteral("--first-wait-ms"), int(waits.first.count()))));
    waits.most = std::chrono::milliseconds(
        std::max(0, optionValue(args, QStringLiteral("--most-wait-ms"), int(waits.most.count()))));
    const quint32 seed = quint32(optionValue(args, QStringLiteral("--seed"), int(DefaultSeed)));

    std::printf("bench_reconnect: a %zu-byte message at B = %d, the line cut every %lld to %lld "
                "bytes, against the same proxy disarmed; waits %lld ms first, %lld ms at most; "
                "seed %u; %d repetitions, medians\n",
                Size, Block, static_cast<long long>(CutLow), static_cast<long long>(CutHigh),
                static_cast<long long>(waits.first.count()),
                static_cast<long long>(waits.most.count()), seed, repetitions);
    QElapsedTimer total;
    total.start();
    DovecotFixture server({{messageOfSize(Size, "Bench 20 MB"), true}}, {BenchUser});
    QString error;
    if (!server.start(&error)) {
        std::printf("cannot start Dovecot: %s\n", qPrintable(error));
        return 1;
    }
    // The reference bytes, and Dovecot's first reading of the message, before anything counts.
    const QByteArray reference = server.curlFetch(Number, BenchUser, &error);
    if (reference.size() != qsizetype(Size)) {
        std::printf("curl could not fetch the message: %s\n", qPrintable(error));
        return 1;
    }
    CutProxy proxy(server.host(), server.port());
    if (!proxy.isListening()) {
        std::printf("the proxy does not listen\n");
        return 1;
    }
    QTemporaryDir dir(QStringLiteral("/tmp/talviren-bench-XXXXXX"));

    // One download through the proxy first, not counted: the code paths and the server warm.
    const Run warm = download(proxy, false, seed, waits, dir.filePath("warm.msg"), reference);
    if (!warm.ok) {
        std::printf("warm-up failed: %s\n", qPrintable(warm.error));
        return 1;
    }

    std::vector<double> uncut, cut, waited, beyond, reconnections, relisted;
    for (int rep = 1; rep <= repetitions; ++rep) {
        // Cut and uncut go first in turn.
        const bool cutFirst = rep % 2 == 0;
        Run plain, broken;
        for (int turn = 0; turn < 2; ++turn) {
            const bool cutting = (turn == 0) == cutFirst;
            Run& run = cutting ? broken : plain;
            run = download(proxy, cutting, seed + quint32(rep), waits,
                           dir.filePath(QStringLiteral("run-%1-%2.msg").arg(rep).arg(turn)),
                           reference);
            if (!run.ok) {
                std::printf("run %d (%s) failed: %s\n", rep, cutting ? "cut" : "uncut",
                            qPrintable(run.error));
                return 1;
            }
        }
        const int again = broken.connections - 1;
        const double over = broken.ms - broken.waitMs - plain.ms;
        std::printf("run %d: uncut %.0f ms | cut %.0f ms, %d cuts, %d reconnections, %.0f ms in "
                    "the waits, %.0f ms connecting and listing again; cut / uncut %.2f; beyond "
                    "the waits %+.0f ms (%.0f ms per reconnection); files equal curl's bytes: "
                    "%s, %s\n",
                    rep, plain.ms, broken.ms, broken.cuts, again, broken.waitMs,
                    broken.listedAgainMs, broken.ms / plain.ms, over,
                    again > 0 ? over / again : 0.0, plain.equal ? "yes" : "NO",
                    broken.equal ? "yes" : "NO");
        uncut.push_back(plain.ms);
        cut.push_back(broken.ms);
        waited.push_back(broken.waitMs);
        relisted.push_back(again > 0 ? broken.listedAgainMs / again : 0.0);
        beyond.push_back(broken.ms - broken.waitMs);
        reconnections.push_back(again);
    }
    const double u = median(uncut);
    const double c = median(cut);
    const double w = median(waited);
    const double b = median(beyond);
    const double r = median(reconnections);
    std::printf("median of %d: uncut %.0f ms, cut %.0f ms, cut / uncut %.2f; %.0f reconnections, "
                "%.0f ms in the waits\n",
                repetitions, u, c, c / u, r, w);
    std::printf("without the waits: cut %.0f ms, cut / uncut %.2f, %.0f ms per reconnection "
                "beyond its wait, of which %.0f ms connecting and listing again\n",
                b, b / u, r > 0 ? (b - u) / r : 0.0, median(relisted));
    std::printf("\ntotal %.0f s\n", double(total.elapsed()) / 1000.0);
    std::fflush(stdout);
    return 0;
}
