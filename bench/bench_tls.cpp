// The cost of TLS: the real program path listing 20,000 small messages over TLS from the first byte
// against its own plain listing from the same server in the same run, and one 50 MB message in one
// block over TLS against curl over TLS (told the same throwaway authority). Prints figures; passes
// or fails nothing.
//
// Needs root (the private Dovecot) and the packages dovecot-imapd, curl and openssl. See
// bench/README.md.
#include "bench_support.h"
#include "dovecot_fixture.h"
#include "live_form.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int Repetitions = 3;
constexpr int ListingCount = 20000;
constexpr std::size_t LargeSize = 50u * 1024 * 1024;
constexpr int WaitMs = 300000;
std::vector<TestMessage> mailbox() {
    std::vector<TestMessage> box;
    box.reserve(ListingCount + 1);
    // The large message first: the listing's figures include its one row.
    std::string large = "Subject: Bench 50 MB\r\nFrom: bench@example.org\r\n\r\n";
    large.reserve(LargeSize + 80);
    for (std::size_t line = 0; large.size() < LargeSize; ++line) {
        std::string text(76, ' ');
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = char('!' + (line * 31 + i * 7) % 94);
        large += text + "\r\n";
    }
    large.resize(LargeSize);
    if (large.back() == '\r')
        large.back() = '.';
    box.push_back({large, true});
    for (int i = 1; i < ListingCount; ++i) {
        const std::string n = std::to_string(i);
        box.push_back(
            {"Date: Mon, 3 Mar 2025 09:15:00 +0300\r\nFrom: Anna <anna@example.ru>\r\n"
             "To: bench@example.org\r\nSubject: =?windows-1251?B?zvL3uPIg5+Ag7ODw8g==?= " +
                 n + "\r\n\r\nBody of message " + n + ".\r\n",
             false});
    }
    return box;
}

// Seconds from pressing connect to the end of the listing; negative on a failure.
double listing(const DovecotFixture& server, imap::SecurityMode mode, quint16 port) {
    LiveForm f;
    f.setSecurity(mode);
    QElapsedTimer clock;
    clock.start();
    f.connectTo(server.host(), port, QString::fromStdString(BenchUser.name),
                QString::fromStdString(BenchUser.password));
    if (!f.waitListed(WaitMs))
        return -1;
    return double(clock.nsecsElapsed()) / 1e9;
}

// Seconds from the download's start to "download completed", in one block; negative on a failure.
double download(const DovecotFixture& server, const QString& path) {
    LiveForm f;
    f.setSecurity(imap::SecurityMode::Tls);
    f.form->CheckBox2->setChecked(true); // short headers: the list is not what is measured here
    f.connectTo(server.host(), server.tlsPort(), QString::fromStdString(BenchUser.name),
                QString::fromStdString(BenchUser.password));
    if (!f.waitListed(WaitMs))
        return -1;
    QFile::remove(path);
    QElapsedTimer clock;
    clock.start();
    f.startDownload(1, path, int(LargeSize + 1024));
    if (!f.waitDownloadEnded(WaitMs))
        return -1;
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    return QFileInfo(path).size() == qint64(LargeSize) ? seconds : -1;
}

double curlOverTls(const DovecotFixture& server) {
    QElapsedTimer clock;
    clock.start();
    QString error;
    const QByteArray bytes = server.curlFetchTls(1, false, &error);
    if (bytes.size() != qsizetype(LargeSize)) {
        std::printf("  curl failed (%lld bytes): %s\n", qlonglong(bytes.size()), qPrintable(error));
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    isolateUserDirs();
    QApplication app(argc, argv);
    std::printf("bench_tls: listing %d messages over TLS against plain, and 50 MB in one block "
                "over TLS against curl over TLS\n",
                ListingCount);
    DovecotFixture server(mailbox(), {BenchUser});
    server.enableTls();
    QString error;
    if (!server.start(&error)) {
        std::printf("cannot start the test server: %s\n", qPrintable(error));
        return 1;
    }
    const TrustedAuthorityScope trusted(server.authority());
    // Dovecot builds its index on the first SELECT, and the first fetch of the large message
    // reads it from the disk: neither is counted.
    listing(server, imap::SecurityMode::None, server.port());
    curlOverTls(server);

    std::vector<double> plain, tls;
    for (int i = 0; i < Repetitions; ++i) {
        plain.push_back(listing(server, imap::SecurityMode::None, server.port()));
        tls.push_back(listing(server, imap::SecurityMode::Tls, server.tlsPort()));
        std::printf("  listing run %d: plain %.3f s, TLS %.3f s\n", i + 1, plain.back(),
                    tls.back());
    }
    const double p = median(plain), t = median(tls);
    std::printf("listing %d, medians: ours plain %.3f s | ours TLS %.3f s | TLS / plain %.2f "
                "(goal <= 1.20)\n",
                ListingCount, p, t, t / p);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large"));
    std::vector<double> ours, curl;
    for (int i = 0; i < Repetitions; ++i) {
        curl.push_back(curlOverTls(server));
        ours.push_back(download(server, path));
        std::printf("  50 MB run %d: curl %.3f s, ours %.3f s\n", i + 1, curl.back(), ours.back());
    }
    const double c = median(curl), o = median(ours);
    std::printf("50 MB in one block over TLS, medians: curl %.3f s | ours %.3f s | goal ours <= "
                "1.3 x curl + 0.3 s = %.3f s: %s\n",
                c, o, 1.3 * c + 0.3,
                c < 0 || o < 0       ? "a run failed"
                : o <= 1.3 * c + 0.3 ? "met"
                                     : "not met");
    return 0;
}
