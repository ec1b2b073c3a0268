// Listing speed: how long the real program path (real socket, timers and list) takes from pressing
// connect to the end of the listing for Dovecot mailboxes of 20,000 and 40,000 small messages,
// against a plain blocking client that sends the same LOGIN, SELECT and two FETCH commands to the
// same server in the same run; and the same listing of 20,000 messages whose subjects are UTF-8
// words beside one whose subjects are the same words in Windows-1251. Prints figures; passes or
// fails nothing. "bench_listing charsets" runs the charset comparison alone.
//
// Needs root (the private Dovecot) and the packages dovecot-imapd. See bench/README.md.
#include "decode/header_text.h"
#include "dovecot_fixture.h"
#include "live_form.h"
#include "session/client_socket.h"
#include "session/message_list_model.h"
#include "session/session.h"
#include "test_environment.h"
#include "text/cp1251.h"
#include "wait_for.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int Repetitions = 5;
// The charset comparison looks for a difference of a few per cent in the whole listing.
constexpr int CharsetRepetitions = 9;
constexpr int TickMs = 100;
constexpr int WaitMs = 120000;

const DovecotUser BenchUser{"bench", "secret"};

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

// A plain client: blocking reads until each command's tagged status line has arrived.
class RawClient {
public:
    bool run(const QString& host, quint16 port, double* ms, qint64* bytes, int* exists,
             QString* error) {
        QElapsedTimer clock;
        clock.start();
        socket_.connectToHost(host, port);
        if (!socket_.waitForConnected(10000))
            return fail(error, QStringLiteral("connect: ") + socket_.errorString());
        if (!readUntil([this] { return greetingDone(); }, error))
            return false;
        if (!command("a1", "LOGIN " + BenchUser.name + " " + BenchUser.password, error) ||
            !command("a2", "SELECT INBOX", error))
            return false;
        *exists = existsCount();
        const std::string range = "1:" + std::to_string(*exists);
        if (!command("a3", "FETCH " + range + " RFC822.SIZE", error) ||
            !command("a4", "FETCH " + range + " BODY.PEEK[HEADER.FIELDS (SUBJECT FROM TO DATE)]",
                     error))
            return false;
        *ms = double(clock.nsecsElapsed()) / 1e6;
        *bytes = received_;
        socket_.write("a5 LOGOUT\r\n");
        socket_.waitForBytesWritten(1000);
        socket_.disconnectFromHost();
        return true;
    }

private:
    static bool fail(QString* error, const QString& why) {
        *error = why;
        return false;
    }

    bool greetingDone() const { return buffer_.contains("\r\n"); }

    bool command(const std::string& tag, const std::string& text, QString* error) {
        buffer_.clear();
        scanned_ = 0;
        socket_.write(QByteArray::fromStdString(tag + " " + text + "\r\n"));
        const QByteArray wanted = QByteArray::fromStdString(tag + " ");
        if (!readUntil([&] { return tagged(wanted); }, error))
            return false;
        if (!statusLine_.startsWith(wanted + "OK"))
            return fail(error,
                        QStringLiteral("server refused %1: %2")
                            .arg(QString::fromStdString(tag), QString::fromLatin1(statusLine_)));
        return true;
    }

    // The tagged line at the start of a line, complete with its CR LF. Only the new bytes are
    // searched (with an overlap for a marker cut between two reads).
    bool tagged(const QByteArray& wanted) {
        qsizetype at = -1;
        if (buffer_.startsWith(wanted))
            at = 0;
        else {
            const qsizetype from = std::max<qsizetype>(0, scanned_ - wanted.size() - 2);
            const qsizetype found = buffer_.indexOf("\r\n" + wanted, from);
            if (found >= 0)
                at = found + 2;
        }
        if (at < 0) {
            scanned_ = buffer_.size();
            return false;
        }
        const qsizetype end = buffer_.indexOf("\r\n", at);
        if (end < 0)
            return false;
        statusLine_ = buffer_.mid(at, end - at);
        return true;
    }

    int existsCount() const {
        for (const QByteArray& line : buffer_.split('\n')) {
            const QList<QByteArray> words = line.trimmed().split(' ');
            if (words.size() == 3 && words[0] == "*" && words[2].toUpper() == "EXISTS")
                return words[1].toInt();
        }
        return 0;
    }

    template <typename Done> bool readUntil(Done done, QString* error) {
        QElapsedTimer limit;
        limit.start();
        while (!done()) {
            if (limit.elapsed() > WaitMs)
                return fail(error, QStringLiteral("no answer within %1 s").arg(WaitMs / 1000));
            if (!socket_.waitForReadyRead(1000) &&
                socket_.state() != QAbstractSocket::ConnectedState)
                return fail(error, QStringLiteral("connection lost: ") + socket_.errorString());
            const QByteArray bytes = socket_.readAll();
            received_ += bytes.size();
            buffer_ += bytes;
        }
        return true;
    }

    QTcpSocket socket_;
    QByteArray buffer_;
    QByteArray statusLine_;
    qsizetype scanned_ = 0;
    qint64 received_ = 0;
};

// Marks the start of each tick of the dialogue's timer: the filter sees the timer event before
// the timer emits timeout() to the dialogue.
class TickStart : public QObject {
public:
    explicit TickStart(QElapsedTimer& clock) : clock_(clock) {}
    qint64 at = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer)
            at = clock_.nsecsElapsed();
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer& clock_;
};

struct OursRun {
    bool ok = false;
    QString error;
    double ms = 0; // connect pressed .. listing ended
    int rows = 0;
    int ticks = 0;           // ticks of the dialogue's timer
    int steps = 0;           // ticks on which the dialogue moved on
    double quietMs = 0;      // sum over steps: last byte (or previous step) .. the acting tick
    double stepWorkMs = 0;   // time spent inside the acting ticks (parsing, filling the list)
    double otherTickMs = 0;  // time spent inside the ticks that only waited
    double headerStepMs = 0; // the tick that read the header reply: parsing, decoding, the list
    int reads = 0;
};

OursRun listThroughProgram(const DovecotFixture& server, int expected) {
    OursRun run;
    LiveForm live;
    TForm1& form = *live.form;
    QElapsedTimer clock;
    clock.start();
    TickStart tickStart(clock);
    form.Timer2->installEventFilter(&tickStart);

    qint64 lastRead = 0;
    qint64 lastStepEnd = 0;
    qint64 end = 0;
    std::uint8_t state = SessionState::Offline;
    // The form wires its own handlers when it is built, so these run after them.
    QObject::connect(&form.socket(), &ClientSocket::connected, &form, [&] {
        state = form.session().sessionState;
        lastStepEnd = clock.nsecsElapsed();
    });
    QObject::connect(&form.socket(), &ClientSocket::readyRead, &form, [&] {
        lastRead = clock.nsecsElapsed();
        ++run.reads;
    });
    QObject::connect(form.Timer2, &QTimer::timeout, &form, [&] {
        const qint64 now = clock.nsecsElapsed();
        ++run.ticks;
        const std::uint8_t current = form.session().sessionState;
        if (current == state) {
            run.otherTickMs += double(now - tickStart.at) / 1e6;
            return;
        }
        ++run.steps;
        run.quietMs += double(tickStart.at - std::max(lastRead, lastStepEnd)) / 1e6;
        run.stepWorkMs += double(now - tickStart.at) / 1e6;
        if (state == SessionState::HeadersRequested)
            run.headerStepMs = double(now - tickStart.at) / 1e6;
        lastStepEnd = now;
        state = current;
        if (current == SessionState::Listed)
            end = now;
    });

    const qint64 start = clock.nsecsElapsed();
    live.connectTo(server.host(), server.port(), QString::fromStdString(BenchUser.name),
                   QString::fromStdString(BenchUser.password));
    if (!live.waitListed(WaitMs)) {
        run.error =
            QStringLiteral("the listing did not end within %1 s (state %2, prompts: %3)")
                .arg(WaitMs / 1000)
                .arg(form.session().sessionState)
                .arg(live.prompts.shown.isEmpty() ? QString() : live.prompts.shown.last().text);
        return run;
    }
    if (end == 0)
        end = clock.nsecsElapsed();
    run.ms = double(end - start) / 1e6;
    run.rows = form.mailList->count();
    run.ok = run.rows == expected;
    if (!run.ok)
        run.error = QStringLiteral("%1 rows listed, %2 expected").arg(run.rows).arg(expected);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct SizeFigures {
    bool ok = false;
    double oursMs = 0;
};

SizeFigures benchMailbox(int count) {
    SizeFigures figures;
    std::printf("\n== %d messages ==\n", count);
    QElapsedTimer clock;
    clock.start();
    std::vector<TestMessage> box = smallMessages(count);
    std::size_t total = 0;
    for (const TestMessage& m : box)
        total += m.raw.size();
    DovecotFixture server(std::move(box), {BenchUser});
    QString error;
    if (!server.start(&error)) {
        std::printf("cannot start Dovecot: %s\n", qPrintable(error));
        return figures;
    }
    std::printf("mailbox: %d messages, %zu bytes, written and server started in %.1f s\n", count,
                total, double(clock.elapsed()) / 1000.0);

    // The first SELECT makes Dovecot build its index of the maildir; that is the server's cost,
    // not the client's, so it is paid once before anything is measured.
    {
        RawClient cold;
        double ms = 0;
        qint64 bytes = 0;
        int exists = 0;
        if (!cold.run(server.host(), server.port(), &ms, &bytes, &exists, &error)) {
            std::printf("plain client failed: %s\n", qPrintable(error));
            return figures;
        }
        std::printf("cold plain exchange (Dovecot builds its index): %.0f ms, %lld bytes, "
                    "EXISTS %d\n",
                    ms, static_cast<long long>(bytes), exists);
    }

    std::vector<double> raws, ours, quiets;
    int steps = 0;
    for (int rep = 1; rep <= Repetitions; ++rep) {
        RawClient raw;
        double rawMs = 0;
        qint64 bytes = 0;
        int exists = 0;
        if (!raw.run(server.host(), server.port(), &rawMs, &bytes, &exists, &error)) {
            std::printf("plain client failed: %s\n", qPrintable(error));
            return figures;
        }
        const OursRun run = listThroughProgram(server, count);
        if (!run.ok) {
            std::printf("program listing failed: %s\n", qPrintable(run.error));
            return figures;
        }
        std::printf("run %d: plain %.0f ms | ours %.0f ms = quiet waits %.0f ms over %d steps "
                    "(%d ticks) + acting ticks %.0f ms + other ticks %.1f ms + rest %.0f ms; "
                    "%d reads; %d rows\n",
                    rep, rawMs, run.ms, run.quietMs, run.steps, run.ticks, run.stepWorkMs,
                    run.otherTickMs, run.ms - run.quietMs - run.stepWorkMs - run.otherTickMs,
                    run.reads, run.rows);
        raws.push_back(rawMs);
        ours.push_back(run.ms);
        quiets.push_back(run.quietMs);
        steps = run.steps;
    }
    const double raw = median(raws);
    const double our = median(ours);
    const double quiet = median(quiets);
    const double allowed = 1.5 * raw + quiet;
    std::printf("median of %d: plain %.0f ms, ours %.0f ms, ours / plain %.2f\n", Repetitions, raw,
                our, our / raw);
    std::printf("quiet ticks: %d steps, each at least one %d ms tick after its last byte "
                "(floor %d ms); measured quiet waits %.0f ms\n",
                steps, TickMs, steps * TickMs, quiet);
    std::printf("target ours <= 1.5 x plain + quiet waits = %.0f ms: %s (ours %.0f ms, %+.0f ms)\n",
                allowed, our <= allowed ? "met" : "MISSED", our, our - allowed);
    figures.ok = true;
    figures.oursMs = our;
    return figures;
}

// One mailbox's figures in the charset comparison (medians).
struct CharsetFigures {
    bool ok = false;
    double listingMs = 0;
    double headerStepMs = 0;
};

// Both mailboxes run on their own servers at once and are listed alternately, so that a slower
// stretch of the machine falls on both alike.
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
    for (const DovecotFixture* server : servers) {
        RawClient cold;
        double ms = 0;
        qint64 bytes = 0;
        int exists = 0;
        if (!cold.run(server->host(), server->port(), &ms, &bytes, &exists, &error)) {
            std::printf("plain client failed: %s\n", qPrintable(error));
            return;
        }
    }
    // One listing of each first, not counted: the program's own first run pays for loading fonts,
    // converters and the like.
    for (const DovecotFixture* server : servers)
        if (!listThroughProgram(*server, count).ok) {
            std::printf("program listing failed\n");
            return;
        }
    std::vector<double> listing[2], header[2];
    for (int rep = 1; rep <= CharsetRepetitions; ++rep) {
        // Each goes first as often as the other.
        for (int k : {rep % 2, 1 - rep % 2}) {
            const OursRun run = listThroughProgram(*servers[k], count);
            if (!run.ok) {
                std::printf("program listing failed: %s\n", qPrintable(run.error));
                return;
            }
            listing[k].push_back(run.ms);
            header[k].push_back(run.headerStepMs);
        }
        std::printf("run %d: UTF-8 %.0f ms (header reply tick %.1f ms) | Windows-1251 %.0f ms "
                    "(header reply tick %.1f ms)\n",
                    rep, listing[0].back(), header[0].back(), listing[1].back(), header[1].back());
    }
    CharsetFigures figures[2];
    for (int k = 0; k < 2; ++k)
        figures[k] = {true, median(listing[k]), median(header[k])};
    const double listingRatio = figures[0].listingMs / figures[1].listingMs;
    const double headerRatio = figures[0].headerStepMs / figures[1].headerStepMs;
    std::printf("median of %d: listing UTF-8 %.0f ms, Windows-1251 %.0f ms, UTF-8 / Windows-1251 "
                "%.3f; target <= 1.1: %s\n",
                CharsetRepetitions, figures[0].listingMs, figures[1].listingMs, listingRatio,
                listingRatio <= 1.1 ? "met" : "MISSED");
    std::printf("median of %d: header reply tick (parse, decode, fill the list) UTF-8 %.1f ms, "
                "Windows-1251 %.1f ms, UTF-8 / Windows-1251 %.2f\n",
                CharsetRepetitions, figures[0].headerStepMs, figures[1].headerStepMs, headerRatio);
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

    std::printf("bench_listing: connect pressed .. listing end, real program path vs a plain "
                "client (LOGIN, SELECT, FETCH sizes, FETCH headers)\n");
    if (argc > 1 && std::string(argv[1]) == "charsets") {
        benchCharsets(20000);
        std::fflush(stdout);
        return 0;
    }
    const SizeFigures small = benchMailbox(20000);
    const SizeFigures large = benchMailbox(40000);
    if (small.ok && large.ok) {
        const double ratio = large.oursMs / small.oursMs;
        std::printf("\n40,000 / 20,000 (ours, medians): %.2f; target <= 2.2: %s\n", ratio,
                    ratio <= 2.2 ? "met" : "MISSED");
    }
    benchCharsets(20000);
    std::fflush(stdout);
    return small.ok && large.ok ? 0 : 1;
}
