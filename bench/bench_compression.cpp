// Downloads over a compressed line (COMPRESS=DEFLATE) on the real program path against a private
// Dovecot with its zlib plugins, each figure beside a peer measured in the same run:
//   - a far, ordinary line (the line proxy: 50 ms each way, 10 Mbit/s towards the program), B =
//     20000, against curl (which does not compress) fetching the same message whole through the
//     same proxy: 10 MB of one Base64 attachment of random bytes, 10 MB of plain text (a log) and
//     10 MB of random 8-bit bytes;
//   - loopback, 50 MB (a Base64 attachment of random bytes) at B = 20000, against the same
//     download from a second Dovecot that offers no compression: the program as it is (which
//     finds the line too quick for deflating to pay) and the program made to compress every line
//     that offers it; with the CPU time the program spent per MB each way (its process, the
//     servers and curl apart).
// The far line's downloads are the program as it is: its NOOP finds the line slow, and it
// compresses.
// Several repetitions, interleaved, and medians. Prints figures; passes or fails nothing. Needs
// root (the private Dovecot) and the packages dovecot-imapd and curl. See bench/README.md.
#include "bench_support.h"
#include "bytes.h"
#include "dovecot_fixture.h"
#include "line_proxy.h"
#include "live_form.h"
#include "session/connection.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t FarSize = 10'000'000;
constexpr std::size_t LargeSize = 50'000'000;
constexpr int Block = 20'000;
constexpr std::chrono::milliseconds FarDelay{50};
constexpr qint64 FarRate = 10'000'000 / 8;
constexpr int DefaultRepetitions = 3;

const std::string Headers = "Date: Mon, 3 Mar 2025 09:15:00 +0300\r\n"
                            "From: Bench <bench@example.org>\r\nTo: bench@example.org\r\n";

// The body one Base64 attachment of random bytes, as a picture or an archive is sent.
std::string base64Message(std::size_t size, const std::string& subject, unsigned seed) {
    std::mt19937 random(seed);
    std::string m = Headers + "Subject: " + subject +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: application/zip\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n";
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    m.reserve(size);
    while (m.size() + 78 <= size) {
        for (int i = 0; i < 76; ++i)
            m += alphabet[random() % 64];
        m += "\r\n";
    }
    m.append(size - m.size() - 2, 'A');
    m += "\r\n";
    return m;
}

// A log: lines that repeat with changing numbers.
std::string logMessage(std::size_t size) {
    std::string m = Headers + "Subject: Bench log\r\nContent-Type: text/plain\r\n\r\n";
    m.reserve(size);
    std::mt19937 random(7);
    while (m.size() < size) {
        const unsigned r = random();
        m += "Dec 18 0" + std::to_string(r % 10) + ":" + std::to_string(10 + r % 50) +
             " mail dovecot: imap(user" + std::to_string(r % 300) + ")<" +
             std::to_string(r % 99999) + ">: Logged out in=" + std::to_string(r % 4000) +
             " out=" + std::to_string(r % 900000) + " deleted=0 expunged=0\r\n";
    }
    m.resize(size - 2);
    m += "\r\n";
    return m;
}

// Random bytes of every value but CR, LF and NUL (which Dovecot rewrites), in lines of 998.
std::string randomMessage(std::size_t size) {
    std::mt19937 random(11);
    std::string m = Headers + "Subject: Bench 8-bit\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    m.reserve(size);
    std::size_t column = 0;
    while (m.size() + 2 < size) {
        char c = char(random() % 256);
        if (c == '\r' || c == '\n' || c == '\0')
            c = 'x';
        m += c;
        if (++column == 998) {
            m += "\r\n";
            column = 0;
        }
    }
    m.resize(size - 2);
    m += "\r\n";
    return m;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
    bool ok = false;
    QString error;
    double ms = 0;
    double cpu = 0; // seconds of this process
    bool compressed = false;
    QByteArray bytes;
};

// Ours as a user does it: a fresh window, connect, list, select and download. The time and the
// CPU run from pressing download to "download completed".
// compressFrom: the round trip from which the program compresses a line (zero: every line).
Run oursRun(quint16 port, int number, const QString& path, int boundMs,
            std::chrono::nanoseconds compressFrom = Connection::DefaultCompressFromRoundTrip) {
    Run run;
    LiveForm live(std::chrono::milliseconds(60000),
                  [compressFrom](FormPorts& ports) { ports.compressFromRoundTrip = compressFrom; });
    live.connectTo(QStringLiteral("127.0.0.1"), port, QString::fromStdString(BenchUser.name),
                   QString::fromStdString(BenchUser.password));
    if (!live.waitListed(60000)) {
        run.error = QStringLiteral("the listing did not end: ") + live.prompts.log().join("; ");
        return run;
    }
    run.compressed = live.form->connection().isCompressed();
    QElapsedTimer clock;
    qint64 completedNs = 0;
    double cpuAtEnd = 0;
    live.prompts.whileOpen = [&] {
        if (completedNs == 0 &&
            live.prompts.shown.last().text == QStringLiteral("download completed")) {
            completedNs = clock.nsecsElapsed();
            cpuAtEnd = cpuSeconds();
        }
    };
    const double cpuAtStart = cpuSeconds();
    clock.start();
    live.startDownload(number, path, Block);
    waitFor([&] { return completedNs != 0 || live.prompts.count(QStringLiteral("warning")) > 0; },
            boundMs);
    live.prompts.whileOpen = nullptr;
    if (completedNs == 0) {
        run.error = QStringLiteral("the download did not complete: ") +
                    live.prompts.log().join(QStringLiteral("; "));
        return run;
    }
    run.ms = double(completedNs) / 1e6;
    run.cpu = cpuAtEnd - cpuAtStart;
    run.bytes = contentsOf(path);
    QFile::remove(path);
    run.ok = true;
    return run;
}

struct FarCase {
    int number;
    const char* what;
    double goal; // ours at most this many times curl
};

void farLine(const DovecotFixture& server, const QString& dir,
             const std::vector<QByteArray>& references, int repetitions) {
    LineProxy proxy(server.host(), server.port(), {FarDelay, FarRate});
    if (!proxy.isListening()) {
        std::printf("the line proxy does not listen\n");
        return;
    }
    std::printf("\n-- far line: %lld ms each way, %.0f Mbit/s towards the program; B = %d --\n",
                static_cast<long long>(FarDelay.count()), double(FarRate) * 8 / 1e6, Block);
    const FarCase cases[] = {{1, "Base64 of random bytes", 0.8},
                             {2, "plain text (a log)", 0.4},
                             {3, "random 8-bit bytes", 1.05}};
    for (const FarCase& c : cases) {
        const QByteArray& reference = references[std::size_t(c.number - 1)];
        std::printf("%s, %lld bytes:\n", c.what, static_cast<long long>(reference.size()));
        std::vector<double> curls, ours, cpus;
        for (int rep = 1; rep <= repetitions; ++rep) {
            const qint64 before = proxy.bytesToClient();
            const Run curl = curlRun<Run>(server, proxy.port(), c.number,
                                          dir + QStringLiteral("/far-curl-%1.msg").arg(rep));
            const qint64 curlBytes = proxy.bytesToClient() - before;
            const Run our =
                oursRun(proxy.port(), c.number, dir + QStringLiteral("/far-%1.msg").arg(rep),
                        120000 + int(reference.size() / FarRate * 4000));
            const qint64 ourBytes = proxy.bytesToClient() - before - curlBytes;
            if (!report(curl, "curl") || !report(our, "ours"))
                return;
            std::printf("  run %d: curl %.0f ms (%lld bytes on the line) | ours %.0f ms (%lld "
                        "bytes on the line, compressed: %s), ours / curl %.2f; equal to curl's "
                        "bytes: %s, %s\n",
                        rep, curl.ms, static_cast<long long>(curlBytes), our.ms,
                        static_cast<long long>(ourBytes), our.compressed ? "yes" : "NO",
                        our.ms / curl.ms, same(curl.bytes, reference), same(our.bytes, reference));
            curls.push_back(curl.ms);
            ours.push_back(our.ms);
            cpus.push_back(our.cpu);
        }
        const double curl = median(curls);
        const double our = median(ours);
        std::printf("  median of %d: curl %.0f ms, ours %.0f ms, ours / curl %.2f; goal <= %.2f: "
                    "%s; ours' CPU %.1f ms per MB (the proxy's thread included)\n",
                    repetitions, curl, our, our / curl, c.goal,
                    our <= c.goal * curl ? "met" : "MISSED",
                    median(cpus) * 1000 / (double(reference.size()) / 1e6));
    }
}

void loopback(const DovecotFixture& compressing, const DovecotFixture& plain, const QString& dir,
              const QByteArray& reference, int repetitions) {
    std::printf("\n-- loopback: %zu-byte message (Base64 of random bytes), B = %d --\n", LargeSize,
                Block);
    // Three ways each round: the server without compression, the program as it is against the
    // server that offers it, and the program made to compress there.
    struct Way {
        const char* name;
        const DovecotFixture* server;
        int number;
        std::chrono::nanoseconds compressFrom;
        std::vector<double> ms, cpu;
    };
    std::vector<Way> ways = {
        {"uncompressed server", &plain, 1, Connection::DefaultCompressFromRoundTrip, {}, {}},
        {"ours as it is", &compressing, 4, Connection::DefaultCompressFromRoundTrip, {}, {}},
        {"ours compressing", &compressing, 4, std::chrono::nanoseconds(0), {}, {}}};
    const double mb = double(LargeSize) / 1e6;
    for (int rep = 1; rep <= repetitions; ++rep) {
        std::printf("  run %d:", rep);
        for (Way& way : ways) {
            const Run run = oursRun(way.server->port(), way.number,
                                    dir + QStringLiteral("/loopback-%1.msg").arg(rep), 300000,
                                    way.compressFrom);
            if (!report(run, way.name))
                return;
            std::printf(" %s %.0f ms, CPU %.1f ms/MB (compressed: %s, equal to curl's bytes: "
                        "%s);",
                        way.name, run.ms, run.cpu * 1000 / mb, run.compressed ? "yes" : "no",
                        same(run.bytes, reference));
            way.ms.push_back(run.ms);
            way.cpu.push_back(run.cpu);
        }
        std::printf("\n");
    }
    const double without = median(ways[0].ms);
    const double asIs = median(ways[1].ms);
    const double forced = median(ways[2].ms);
    std::printf("  median of %d: uncompressed server %.0f ms, ours as it is %.0f ms, ours "
                "compressing %.0f ms\n",
                repetitions, without, asIs, forced);
    std::printf("  ours as it is / uncompressed %.2f; goal <= 1.10: %s\n", asIs / without,
                asIs <= 1.1 * without ? "met" : "MISSED");
    std::printf("  ours compressing / uncompressed %.2f (what compressing a line this quick "
                "would cost)\n",
                forced / without);
    std::printf("  CPU of the program per MB: uncompressed %.1f ms, as it is %.1f ms, "
                "compressing %.1f ms\n",
                median(ways[0].cpu) * 1000 / mb, median(ways[1].cpu) * 1000 / mb,
                median(ways[2].cpu) * 1000 / mb);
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
    QStringList parts = {QStringLiteral("far"), QStringLiteral("loopback")};
    const qsizetype onlyAt = args.indexOf(QStringLiteral("--only"));
    if (onlyAt > 0 && onlyAt + 1 < args.size())
        parts = args[onlyAt + 1].split(QLatin1Char(','));
    std::printf("bench_compression: downloads over COMPRESS=DEFLATE against curl and against the "
                "same download uncompressed; %d repetitions, medians\n",
                repetitions);
    QElapsedTimer clock;
    clock.start();
    const std::string large = base64Message(LargeSize, "Bench 50 MB", 5);
    DovecotFixture compressing({{base64Message(FarSize, "Bench Base64", 3), true},
                                {logMessage(FarSize), true},
                                {randomMessage(FarSize), true},
                                {large, true}},
                               {BenchUser});
    compressing.enableCompression();
    DovecotFixture plain({{large, true}}, {BenchUser});
    QString error;
    if (!compressing.start(&error) || !plain.start(&error)) {
        std::printf("cannot start Dovecot: %s\n", qPrintable(error));
        return 1;
    }
    std::vector<QByteArray> references;
    for (int n = 1; n <= 4; ++n) {
        references.push_back(compressing.curlFetch(n, BenchUser, &error));
        if (references.back().isEmpty()) {
            std::printf("curl could not fetch message %d: %s\n", n, qPrintable(error));
            return 1;
        }
    }
    if (plain.curlFetch(1, BenchUser, &error) != references[3]) {
        std::printf("the two servers serve the 50 MB message differently\n");
        return 1;
    }
    std::printf("mailboxes written, servers started, messages fetched once with curl in %.1f s\n",
                double(clock.elapsed()) / 1000.0);
    QTemporaryDir dir(QStringLiteral("/tmp/talviren-bench-XXXXXX"));
    if (parts.contains(QStringLiteral("far")))
        farLine(compressing, dir.path(), references, repetitions);
    if (parts.contains(QStringLiteral("loopback")))
        loopback(compressing, plain, dir.path(), references[3], repetitions);
    std::printf("\ntotal %.0f s\n", double(clock.elapsed()) / 1000.0);
    std::fflush(stdout);
    return 0;
}
