// Listing speed and memory: how long the real program path (a fresh window: real socket, timers
// and list) takes from pressing connect to the end of the listing for Dovecot mailboxes of 30,000
// and 100,000 small messages, against a plain blocking client that sends the same LOGIN, SELECT and
// two FETCH commands to the same server in the same run, step by step; the window's resident memory
// idle, after the listing and at its peak, each in a process of its own; and the same listing of
// 20,000 messages whose subjects are UTF-8 words beside one whose subjects are the same words in
// Windows-1251. Prints figures; passes or fails nothing. "bench_listing charsets" runs the charset
// comparison alone, "bench_listing sizes" the rest alone.
//
// Needs root (the private Dovecot) and the packages dovecot-imapd. See bench/README.md.
#include "bench_support.h"
#include "decode/header_text.h"
#include "dovecot_fixture.h"
#include "live_form.h"
#include "plain_client.h"
#include "session/client_socket.h"
#include "session/connection.h"
#include "session/dialogue.h"
#include "session/message_list_model.h"
#include "test_environment.h"
#include "text/cp1251.h"
#include "wait_for.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int Repetitions = 7;
// Each memory figure is the median of this many processes.
constexpr int MemoryRepetitions = 3;
// The charset comparison looks for a difference of a few per cent in the whole listing.
constexpr int CharsetRepetitions = 9;
constexpr int WaitMs = 120000;
constexpr int SmallCount = 30000;
constexpr int LargeCount = 100000;
constexpr double Goal = 1.2;   // ours at most this many times the plain exchange
constexpr double Linear = 3.6; // 100,000 / 30,000 for ours at most this, in time and memory
// The window's memory above its idle size after listing the large mailbox, and at its peak (MB).
constexpr double AfterGoalMb = 40;
constexpr double PeakGoalMb = 60;

// Small messages with the four listed fields, every fourth field in another encoding, so the
// list's decoder has real work; each message a few hundred bytes.
std::vector<TestMessage> smallMessages(int count) {
    static const char* const subjects[] = {
        "Weekly status report",
        "=?windows-1251?B?zvL3uPIg5+Ag7ODw8g==?=",
        "=?koi8-r?B?99PU0sXewSDXINDR1M7Jw9U=?=",
        "=?windows-1251?Q?=CF=F0=E8=E2=E5=F2=20=E8=E7=20=E4=E5=EC=EE?=",
    };
    static const char* const senders[] = {
        "Anna Smirnova <anna@example.ru>",
        "=?windows-1251?Q?=C8=E2=E0=ED=20=CF=E5=F2=F0=EE=E2?= <ivan.petrov@example.ru>",
        "=?koi8-r?B?78zYx8E=?= <olga@example.ru>",
        "Demo Server <postmaster@example.org>",
    };
    static const char* const recipients[] = {
        "bench@example.org",
        "=?windows-1251?B?wO3t4CDR7Ojw7e7i4A==?= <anna@example.ru>",
        "Team <team@example.org>",
        "=?utf-8?Q?Ren=C3=A9e?= <renee@example.fr>",
    };
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    std::vector<TestMessage> box;
    box.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        char date[64];
        std::snprintf(date, sizeof date, "%s, %d Mar 2025 %02d:%02d:%02d +0300", days[i % 7],
                      1 + i % 28, i % 24, i % 60, (i * 7) % 60);
        std::string raw;
        raw.reserve(480);
        raw += "Date: ";
        raw += date;
        raw += "\r\nFrom: ";
        raw += senders[(i / 3) % 4];
        raw += "\r\nTo: ";
        raw += recipients[(i / 5) % 4];
        raw += "\r\nSubject: ";
        raw += subjects[i % 4];
        raw += " #" + std::to_string(i + 1);
        raw += "\r\nMessage-ID: <bench-" + std::to_string(i + 1) +
               "@example.org>\r\nMIME-Version: 1.0\r\n"
               "Content-Type: text/plain; charset=us-ascii\r\n\r\n"
               "A short message for the listing benchmark.\r\n"
               "It has a few lines of body text, which the listing never asks for.\r\n"
               "-- \r\nbench\r\n";
        box.push_back({std::move(raw), i % 5 == 0});
    }
    return box;
}

// A word of the text in the charset, in B or Q form, as mailers write it.
std::string encodedWord(const QString& text, bool utf8, bool base64) {
    const QByteArray bytes =
        utf8
            ? text.toUtf8()
            : QByteArray::fromStdString(cp1251::fromUtf16(
                  {reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size())}));
    std::string word = utf8 ? "=?UTF-8?" : "=?windows-1251?";
    if (base64)
        return word + "B?" + bytes.toBase64().toStdString() + "?=";
    word += "Q?";
    static const char Hex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == ' ') {
            word += '_';
        } else if (b < 0x80 && b > 0x20 && c != '=' && c != '?' && c != '_') {
            word += c;
        } else {
            word += '=';
            word += Hex[b >> 4];
            word += Hex[b & 0xF];
        }
    }
    return word + "?=";
}

// Russian subjects as UTF-8 or as Windows-1251 words, half in B form and half in Q form.
std::vector<std::string> subjectWords(bool utf8) {
    static const char* const subjects[] = {"Отчёт за неделю", "Счёт на оплату",
                                           "Встреча в пятницу, 10:00", "Привет из демо"};
    std::vector<std::string> words;
    for (int k = 0; k < 8; ++k)
        words.push_back(encodedWord(QString::fromUtf8(subjects[k % 4]), utf8, k < 4));
    return words;
}

// The subject values of the mailbox as the header reply carries them.
std::vector<std::string> subjectValues(int count, bool utf8) {
    const std::vector<std::string> words = subjectWords(utf8);
    std::vector<std::string> values;
    for (int i = 0; i < count; ++i)
        values.push_back(" " + words[std::size_t(i % 8)] + " #" + std::to_string(i + 1));
    return values;
}

// Decoding alone, in this process: the best of 20 passes of headerText over every subject value.
double decodeMs(const std::vector<std::string>& values) {
    double best = 0;
    std::size_t units = 0;
    for (int pass = 0; pass < 20; ++pass) {
        QElapsedTimer clock;
        clock.start();
        for (const std::string& value : values)
            units += headerText(value).size();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        best = pass == 0 ? ms : std::min(best, ms);
    }
    return units == 0 ? 0 : best;
}

// Messages alike but for the charset of their subjects (subjectWords); senders and recipients
// plain.
std::vector<TestMessage> charsetMessages(int count, bool utf8) {
    const std::vector<std::string> words = subjectWords(utf8);
    std::vector<TestMessage> box;
    box.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        std::string raw = "Date: Mon, 3 Mar 2025 10:00:00 +0300\r\nFrom: Anna Smirnova "
                          "<anna@example.ru>\r\nTo: bench@example.org\r\nSubject: ";
        raw += words[std::size_t(i % 8)];
        raw += " #" + std::to_string(i + 1);
        raw += "\r\nMessage-ID: <charset-" + std::to_string(i + 1) +
               "@example.org>\r\nMIME-Version: 1.0\r\n"
               "Content-Type: text/plain; charset=us-ascii\r\n\r\nA short message.\r\n";
        box.push_back({std::move(raw), false});
    }
    return box;
}

// The steps of a listing, in order; each ends when the reply to its command is complete (for the
// program: when it has acted on it and sent the next command).
constexpr int Steps = 5;
const char* const StepNames[Steps] = {"greeting", "LOGIN", "SELECT", "sizes", "headers"};

struct Run {
    bool ok = false;
    QString error;
    double ms = 0;            // connect .. the listing's end
    double steps[Steps] = {}; // each step's share
    qint64 bytes = 0;         // the plain client's
    int reads = 0;            // ours
    int rows = 0;
};

// The plain client: LOGIN, SELECT, the sizes and the headers, one after another.
Run plainRun(const DovecotFixture& server, int expected) {
    Run run;
    QElapsedTimer clock;
    clock.start();
    PlainClient client;
    double last = 0;
    auto mark = [&](int step) {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        run.steps[step] = now - last;
        last = now;
    };
    if (!client.open(server.host(), server.port(), &run.error))
        return run;
    mark(0);
    if (!client.command("LOGIN " + BenchUser.name + " " + BenchUser.password, &run.error))
        return run;
    mark(1);
    if (!client.command("SELECT INBOX", &run.error))
        return run;
    mark(2);
    int exists = 0;
    for (const QByteArray& line : client.reply().split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 3 && words[0] == "*" && words[2].toUpper() == "EXISTS")
            exists = words[1].toInt();
    }
    const std::string range = "1:" + std::to_string(exists);
    if (!client.command("FETCH " + range + " RFC822.SIZE", &run.error))
        return run;
    mark(3);
    if (!client.command("FETCH " + range + " BODY.PEEK[HEADER.FIELDS (SUBJECT FROM TO DATE)]",
                        &run.error))
        return run;
    mark(4);
    run.ms = last;
    run.bytes = client.bytesReceived();
    run.rows = exists;
    client.logout();
    run.ok = exists == expected;
    if (!run.ok)
        run.error = QStringLiteral("EXISTS %1, %2 expected").arg(exists).arg(expected);
    return run;
}

// Ours: a fresh window; connect pressed .. the listing's end. Each step ends at the read on which
// the program moved on from it (the program acts on a reply in the read that completes it).
Run oursRun(const DovecotFixture& server, int expected) {
    Run run;
    QElapsedTimer clock;
    // The state the program is in while it waits for each step's reply, and the one it is in once
    // it has acted on it and sent the next command.
    using Step = Dialogue::Step;
    const Step ends[Steps] = {Step::LoginSent, Step::SelectSent, Step::SizesRequested,
                              Step::HeadersRequested, Step::Listed};
    qint64 reached[Steps] = {};
    LiveForm live;
    TForm1& form = *live.form;
    // After the form's own read handler: the state that read left.
    QObject::connect(&form.socket(), &ClientSocket::readyRead, &form, [&] {
        const qint64 now = clock.nsecsElapsed();
        ++run.reads;
        const Step state = form.dialogue().step();
        // A read that moved the program past several steps ends each of them.
        const int at = int(std::find(ends, ends + Steps, state) - ends);
        for (int step = 0; at < Steps && step <= at; ++step)
            if (reached[step] == 0)
                reached[step] = now;
    });

    clock.start();
    live.connectTo(server.host(), server.port(), QString::fromStdString(BenchUser.name),
                   QString::fromStdString(BenchUser.password));
    if (!live.waitListed(WaitMs)) {
        run.error = QStringLiteral("the listing did not end within %1 s (state %2, prompts: %3)")
                        .arg(WaitMs / 1000)
                        .arg(int(form.dialogue().step()))
                        .arg(live.prompts.log().join(QStringLiteral("; ")));
        return run;
    }
    if (reached[Steps - 1] == 0) {
        run.error = QStringLiteral("the listing ended outside a read");
        return run;
    }
    qint64 last = 0;
    for (int step = 0; step < Steps; ++step) {
        run.steps[step] = double(reached[step] - last) / 1e6;
        last = reached[step];
    }
    run.ms = double(last) / 1e6;
    run.rows = form.mailList->count();
    run.ok = run.rows == expected;
    if (!run.ok)
        run.error = QStringLiteral("%1 rows listed, %2 expected").arg(run.rows).arg(expected);
    return run;
}

QString stepText(const double (&steps)[Steps]) {
    QStringList parts;
    for (int step = 0; step < Steps; ++step)
        parts << QStringLiteral("%1 %2")
                     .arg(QLatin1String(StepNames[step]))
                     .arg(steps[step], 0, 'f', 0);
    return parts.join(QStringLiteral(", "));
}

// The resident memory of one process, in kB, from /proc/self/status.
struct Memory {
    bool ok = false;
    long idleKb = 0;  // VmRSS of the shown window before connect
    long afterKb = 0; // VmRSS once the listing has ended and the list has been painted
    long peakKb = 0;  // VmHWM then
    long rowsKb = 0;  // what the list's rows hold, by their own count
    QString trace;
};

// The child of a memory case: a shown window, idle; then connect, list and paint the list. Prints
// "MEMORY idle after peak rows".
int memoryChild(quint16 port, int expected) {
    LiveForm live;
    live.form->show();
    // The idle window as a user sees it: laid out and painted, its event queue empty.
    const auto settle = [] {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents();
        }
    };
    settle();
    const long idle = vmKb("VmRSS");
    live.connectTo(QStringLiteral("127.0.0.1"), port, QString::fromStdString(BenchUser.name),
                   QString::fromStdString(BenchUser.password));
    if (!live.waitListed(WaitMs)) {
        std::printf("the listing did not end\n");
        return 1;
    }
    settle();
    if (live.form->mailList->count() != expected) {
        std::printf("%d rows listed, %d expected\n", live.form->mailList->count(), expected);
        return 1;
    }
    std::printf("MEMORY %ld %ld %ld %ld\n", idle, vmKb("VmRSS"), vmKb("VmHWM"),
                long(live.form->mailList->bytes() / 1024));
    return 0;
}

Memory runMemoryChild(quint16 port, int expected) {
    Memory figures;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--memory"), QString::number(port), QString::number(expected)});
    if (!child.waitForFinished(WaitMs + 30000)) {
        child.kill();
        child.waitForFinished(5000);
        figures.trace = QStringLiteral("the child did not finish in time");
        return figures;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 5 && words[0] == "MEMORY") {
            figures.idleKb = words[1].toLong();
            figures.afterKb = words[2].toLong();
            figures.peakKb = words[3].toLong();
            figures.rowsKb = words[4].toLong();
            figures.ok = true;
        } else if (!line.isEmpty()) {
            figures.trace += QString::fromLatin1(line) + QLatin1Char(' ');
        }
    }
    return figures;
}

// One mailbox, its server and what was measured on it.
struct Mailbox {
    int count = 0;
    std::unique_ptr<DovecotFixture> server;
    std::vector<double> plains, ours;
    std::vector<double> plainSteps[Steps], ourSteps[Steps];
    // Above idle, in MB: after the listing and at the peak; and the idle size itself.
    std::vector<double> afters, peaks, idles;

    // Writes the mailbox, starts its server and pays Dovecot's first reading of it: the first
    // SELECT makes Dovecot build its index of the maildir, the server's cost, not the client's.
    bool prepare(int messages) {
        count = messages;
        QElapsedTimer clock;
        clock.start();
        std::vector<TestMessage> box = smallMessages(count);
        std::size_t total = 0;
        for (const TestMessage& m : box)
            total += m.raw.size();
        server =
            std::make_unique<DovecotFixture>(std::move(box), std::vector<DovecotUser>{BenchUser});
        QString error;
        if (!server->start(&error)) {
            std::printf("cannot start Dovecot: %s\n", qPrintable(error));
            return false;
        }
        std::printf("mailbox: %d messages, %zu bytes, written and server started in %.1f s\n",
                    count, total, double(clock.elapsed()) / 1000.0);
        const Run cold = plainRun(*server, count);
        if (!cold.ok) {
            std::printf("plain client failed: %s\n", qPrintable(cold.error));
            return false;
        }
        std::printf("  cold plain exchange (Dovecot builds its index): %.0f ms, %lld bytes\n",
                    cold.ms, static_cast<long long>(cold.bytes));
        return true;
    }

    // The plain client, then ours; kept unless this is the warm-up round.
    bool measure(int rep) {
        const Run plain = plainRun(*server, count);
        if (!plain.ok) {
            std::printf("plain client failed: %s\n", qPrintable(plain.error));
            return false;
        }
        const Run our = oursRun(*server, count);
        if (!our.ok) {
            std::printf("program listing failed: %s\n", qPrintable(our.error));
            return false;
        }
        std::printf("%6d, %s: plain %.0f ms (%s) | ours %.0f ms (%s); %d reads\n", count,
                    rep == 0 ? "warm-up" : qPrintable(QStringLiteral("run %1").arg(rep)), plain.ms,
                    qPrintable(stepText(plain.steps)), our.ms, qPrintable(stepText(our.steps)),
                    our.reads);
        if (rep == 0)
            return true;
        plains.push_back(plain.ms);
        ours.push_back(our.ms);
        for (int step = 0; step < Steps; ++step) {
            plainSteps[step].push_back(plain.steps[step]);
            ourSteps[step].push_back(our.steps[step]);
        }
        return true;
    }

    bool measureMemory(int rep) {
        const Memory m = runMemoryChild(server->port(), count);
        if (!m.ok) {
            std::printf("memory child failed: %s\n", qPrintable(m.trace));
            return false;
        }
        const double after = double(m.afterKb - m.idleKb) / 1024.0;
        const double peak = double(m.peakKb - m.idleKb) / 1024.0;
        std::printf("%6d, memory %d: idle %.1f MB, after the listing %.1f MB (+%.1f), peak %.1f MB "
                    "(+%.1f); the rows hold %.1f MB\n",
                    count, rep, double(m.idleKb) / 1024.0, double(m.afterKb) / 1024.0, after,
                    double(m.peakKb) / 1024.0, peak, double(m.rowsKb) / 1024.0);
        idles.push_back(double(m.idleKb) / 1024.0);
        afters.push_back(after);
        peaks.push_back(peak);
        return true;
    }

    void memorySummary(bool goals) const {
        std::printf("%d messages, memory, median of %zu processes: idle %.1f MB; above idle: "
                    "after the listing %.1f MB (%.0f bytes a row), peak %.1f MB",
                    count, afters.size(), median(idles), median(afters),
                    median(afters) * 1048576.0 / count, median(peaks));
        if (goals)
            std::printf("; goals <= %.0f MB: %s, <= %.0f MB: %s", AfterGoalMb,
                        median(afters) <= AfterGoalMb ? "met" : "MISSED", PeakGoalMb,
                        median(peaks) <= PeakGoalMb ? "met" : "MISSED");
        std::printf("\n");
    }

    void summary() const {
        const double plain = median(plains);
        const double our = median(ours);
        std::printf("%d messages, median of %zu: plain %.0f ms, ours %.0f ms, ours / plain %.2f; "
                    "goal <= %.2f: %s (%+.0f ms)\n",
                    count, plains.size(), plain, our, our / plain, Goal,
                    our <= Goal * plain ? "met" : "MISSED", our - Goal * plain);
        std::printf("  per step, medians (ms), plain | ours:");
        for (int step = 0; step < Steps; ++step)
            std::printf(" %s %.0f | %.0f%s", StepNames[step], median(plainSteps[step]),
                        median(ourSteps[step]), step + 1 < Steps ? ";" : "\n");
    }
};

// Both mailboxes run on their own servers at once and are listed alternately, each going first
// as often as the other, so that a slower stretch of the machine falls on both alike.
void benchCharsets(int count) {
    std::printf("\n== %d messages, subjects as UTF-8 words beside Windows-1251 words ==\n", count);
    DovecotFixture utf8Server(charsetMessages(count, true), {BenchUser});
    DovecotFixture cp1251Server(charsetMessages(count, false), {BenchUser});
    QString error;
    if (!utf8Server.start(&error) || !cp1251Server.start(&error)) {
        std::printf("cannot start Dovecot: %s\n", qPrintable(error));
        return;
    }
    const DovecotFixture* servers[] = {&utf8Server, &cp1251Server};
    // One plain exchange and one listing of each first, not counted: Dovecot builds its index, the
    // program loads fonts and converters.
    for (const DovecotFixture* server : servers) {
        if (const Run cold = plainRun(*server, count); !cold.ok) {
            std::printf("plain client failed: %s\n", qPrintable(cold.error));
            return;
        }
        if (const Run warm = oursRun(*server, count); !warm.ok) {
            std::printf("program listing failed: %s\n", qPrintable(warm.error));
            return;
        }
    }
    std::vector<double> listing[2], headers[2];
    for (int rep = 1; rep <= CharsetRepetitions; ++rep) {
        for (int k : {rep % 2, 1 - rep % 2}) {
            const Run run = oursRun(*servers[k], count);
            if (!run.ok) {
                std::printf("program listing failed: %s\n", qPrintable(run.error));
                return;
            }
            listing[k].push_back(run.ms);
            headers[k].push_back(run.steps[Steps - 1]);
        }
        std::printf("run %d: UTF-8 %.0f ms (header step %.1f ms) | Windows-1251 %.0f ms (header "
                    "step %.1f ms)\n",
                    rep, listing[0].back(), headers[0].back(), listing[1].back(),
                    headers[1].back());
    }
    const double listingRatio = median(listing[0]) / median(listing[1]);
    std::printf("median of %d: listing UTF-8 %.0f ms, Windows-1251 %.0f ms, UTF-8 / Windows-1251 "
                "%.3f; goal <= 1.1: %s\n",
                CharsetRepetitions, median(listing[0]), median(listing[1]), listingRatio,
                listingRatio <= 1.1 ? "met" : "MISSED");
    std::printf("median of %d: header step (reply, decoding, filling the list) UTF-8 %.1f ms, "
                "Windows-1251 %.1f ms, UTF-8 / Windows-1251 %.2f\n",
                CharsetRepetitions, median(headers[0]), median(headers[1]),
                median(headers[0]) / median(headers[1]));
    const double utf8Decode = decodeMs(subjectValues(count, true));
    const double cp1251Decode = decodeMs(subjectValues(count, false));
    std::printf("decoding the %d subjects alone (best of 20): UTF-8 %.1f ms, Windows-1251 %.1f ms, "
                "UTF-8 / Windows-1251 %.2f\n",
                count, utf8Decode, cp1251Decode, utf8Decode / cp1251Decode);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    isolateUserDirs();
    QApplication app(argc, argv);

    std::printf("bench_listing: connect pressed .. listing end, a fresh window against a plain "
                "client (LOGIN, SELECT, FETCH sizes, FETCH headers); %d repetitions, medians\n",
                Repetitions);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("--memory")) {
        const int code = memoryChild(quint16(args[2].toUInt()), args[3].toInt());
        std::fflush(stdout);
        return code;
    }
    if (args.size() > 1 && args[1] == QStringLiteral("charsets")) {
        benchCharsets(20000);
        std::fflush(stdout);
        return 0;
    }
    QElapsedTimer clock;
    clock.start();
    Mailbox small, large;
    if (!small.prepare(SmallCount) || !large.prepare(LargeCount))
        return 1;
    // Both mailboxes in turn, so that the machine's ups and downs fall on both alike; round 0
    // warms Dovecot's caches and the program's first window and is not counted.
    std::printf("\n");
    for (int rep = 0; rep <= Repetitions; ++rep)
        if (!small.measure(rep) || !large.measure(rep))
            return 1;
    std::printf("\n");
    for (int rep = 1; rep <= MemoryRepetitions; ++rep)
        if (!small.measureMemory(rep) || !large.measureMemory(rep))
            return 1;
    std::printf("\n");
    small.summary();
    large.summary();
    const double ratio = median(large.ours) / median(small.ours);
    std::printf("\n%d / %d: ours %.2f (goal: linear, at most %.1f: %s), plain %.2f\n", LargeCount,
                SmallCount, ratio, Linear, ratio <= Linear ? "met" : "MISSED",
                median(large.plains) / median(small.plains));
    small.memorySummary(false);
    large.memorySummary(true);
    const double memoryRatio = median(large.afters) / median(small.afters);
    const double peakRatio = median(large.peaks) / median(small.peaks);
    std::printf("%d / %d: memory after the listing %.2f, peak %.2f (goal: at most %.1f: %s)\n",
                LargeCount, SmallCount, memoryRatio, peakRatio, Linear,
                memoryRatio <= Linear && peakRatio <= Linear ? "met" : "MISSED");
    if (!(args.size() > 1 && args[1] == QStringLiteral("sizes")))
        benchCharsets(20000);
    std::printf("total %.0f s\n", double(clock.elapsed()) / 1000.0);
    std::fflush(stdout);
    return 0;
}
