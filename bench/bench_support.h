// What the benchmarks share: the messages they download, the user and curl they download them
// with, their options and the medians they print.
#pragma once

#include "bytes.h"
#include "dovecot_fixture.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A message of the given size: a few headers, then text lines of varying length ending in CR LF.
inline std::string messageOfSize(std::size_t size, const std::string& subject) {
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

// The user every benchmark's server has.
inline const DovecotUser BenchUser{"bench", "secret"};

// curl fetches the whole message into a file, as a downloader would; its time includes its start,
// connect, login and select. The run holds the file's bytes.
template <typename Run>
Run curlRun(const DovecotFixture& server, quint16 port, int number, const QString& path) {
    Run run;
    QElapsedTimer clock;
    clock.start();
    run.ok = server.curlFetchToFile(port, number, BenchUser, path, &run.error);
    run.ms = double(clock.nsecsElapsed()) / 1e6;
    run.bytes = contentsOf(path);
    QFile::remove(path);
    return run;
}

// Says why a run failed, if it did; whether it ran.
template <typename Run> bool report(const Run& run, const char* who) {
    if (!run.ok)
        std::printf("  %s failed: %s\n", who, qPrintable(run.error));
    return run.ok;
}

// Whether a file's bytes are the reference's, as a table shows it.
inline const char* same(const QByteArray& bytes, const QByteArray& reference) {
    return bytes == reference ? "yes" : "NO";
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The number after `name` on the command line, or `fallback` when it is not given.
inline int optionValue(const QStringList& args, const QString& name, int fallback) {
    const qsizetype at = args.indexOf(name);
    return at > 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it can't be read.
inline long vmKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').front().toLong();
    return -1;
}
