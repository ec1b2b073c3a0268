/*
 * Drives one engine without a person at a window. The Runner owns the socket, the prompts, the
 * entries and the engine, and puts its own handlers on the engine's callbacks. Control goes from
 * connecting to the listing, which is either printed or leads to a download; a box, a question or
 * a lost line can end the run earlier. Each ending goes through finish(), which keeps the first
 * exit code and leaves the closing to the event loop. Progress and messages share standard error,
 * so a flag records whether a progress line is still open there.
 */
#include "cli/run.h"

#include "cli/exit_codes.h"
#include "cli/list_text.h"
#include "cli/outcome.h"
#include "cli/progress_text.h"
#include "cli/terminal.h"
#include "download/block_loop.h"
#include "download/reconnector.h"
#include "download/retry_schedule.h"
#include "engine/engine.h"
#include "session/certificate_check.h"
#include "session/clock.h"
#include "session/entries.h"
#include "session/message_list_model.h"
#include "session/prompts.h"
#include "session/qt_client_socket.h"
#include "session/screen.h"
#include "session/trust_store.h"

#include <QEventLoop>
#include <QTimer>
#include <memory>

namespace cli {

namespace {

const char ProgramName[] = "talviren-imap-get: ";

// Serves the engine's connection entries from its own copy of the chosen ones, so a value the
// engine sets lasts for this run only.
class OptionEntries : public Entries {
public:
    OptionEntries(const ChosenEntries& chosen, QString password, bool shortHeaders)
        : c_(chosen), password_(std::move(password)), shortHeaders_(shortHeaders) {}
    QString host() const override { return c_.host; }
    void setHost(const QString& host) override { c_.host = host; }
    QString port() const override { return c_.port; }
    void setPort(const QString& port) override { c_.port = port; }
    QString user() const override { return c_.user; }
    QString password() const override { return password_; }
    QString mailbox() const override { return c_.mailbox; }
    void setMailbox(const QString& mailbox) override { c_.mailbox = mailbox; }
    QString blockSize() const override { return c_.blockSize; }
    void setBlockSize(const QString& blockSize) override { c_.blockSize = blockSize; }
    bool shortHeaders() const override { return shortHeaders_; }
    imap::SecurityMode security() const override {
        return imap::securityModeFromName(c_.security.toStdString());
    }

private:
    ChosenEntries c_;
    QString password_;
    bool shortHeaders_;
};

class Runner;

// Every box of the engine, answered without a person: what the options settle is answered, a
// question they don't is refused with a line that says so, and words that end the run end it
// with their exit code.
class TerminalPrompts : public Prompts {
public:
    explicit TerminalPrompts(Runner& runner) : runner_(runner) {}
    void warning(const QString& text) override;
    void information(const QString& text) override;
    void plain(const QString& title, const QString& text) override;
    bool yesNo(const QString& text, EnterGives enter) override;
    bool yesCancel(const QString& text, EnterGives enter) override;
    std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                    const QString& preset) override;
    std::optional<SaveChoice> saveDialog(const QString& title, const QStringList& filters,
                                         const QString& fileName) override;
    void errorBox(const QString& text) override;

private:
    Runner& runner_;
};

class Runner : public QObject {
public:
    // prompts_ gets *this before the Runner is complete, which works because TerminalPrompts only
    // stores the reference. Short headers are asked for when a message is fetched, not for a list.
    Runner(const Options& options, const ChosenEntries& chosen, const QString& password,
           const RunPlaces& places, std::FILE* out)
        : options_(options), out_(out), prompts_(*this),
          entries_(chosen, password, options.action == Options::Action::Get),
          showProgress_(!options.quiet && stderrIsTerminal()) {
        EnginePorts ports;
        ports.socket = &socket_;
        ports.prompts = &prompts_;
        ports.entries = &entries_;
        ports.trustStoreFile = places.trustStoreFile;
        ports.unfinishedDownloadsFile = places.unfinishedDownloadsFile;
        ports.idleTitle = QStringLiteral("talviren-imap-get");
        engine_ = std::make_unique<Engine>(ports);
        wire();
    }

    int exec() {
        engine_->start();
        // start() can already end the run through a box, and then no connection is tried.
        if (code_ < 0) {
            connecting_ = true;
            engine_->connectClicked();
        }
        if (code_ < 0 || !ending_)
            loop_.exec();
        endProgressLine();
        // An event loop that stopped without finish() left no code, and the run counts as given
        // up.
        return code_ < 0 ? int(LineGivenUp) : code_;
    }

    // Ends the run with this code once the engine's handler that got here is over; the first
    // word that ends it decides.
    void finish(int code, const QString& line = {}) {
        // A later call still gets its line printed; only its code is ignored.
        if (!line.isEmpty())
            say(line);
        if (code_ >= 0)
            return;
        code_ = code;
        ending_ = true;
        // The caller is often an engine callback or a prompt that must first return into the
        // engine, so closing waits for the event loop. With this as the context, the call is
        // dropped if the Runner is gone by then.
        QTimer::singleShot(0, this, [this] {
            engine_->close();
            loop_.quit();
        });
    }
    // One line on standard error, below the progress line if there is one.
    void say(const QString& line) {
        endProgressLine();
        std::fputs((QString::fromLatin1(ProgramName) + oneLine(line) + QLatin1Char('\n'))
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        std::fflush(stderr);
    }
    bool quiet() const { return options_.quiet; }
    bool ending() const { return ending_; }
    const QString& output() const { return options_.output; }
    // The certificate the socket asks about while a question about it may come.
    const CertificateFacts* judged() const { return judging_ ? &facts_ : nullptr; }
    Engine& engine() { return *engine_; }

private:
    // Must run after the engine is built. For onCompleted, onClosed and judgeCertificate the
    // handler found there is kept and called from the new one; onListed is replaced outright.
    void wire() {
        Engine& e = *engine_;
        // A terminal has no connect button to press during the wait.
        e.reconnector().countdownHint.clear();
        // The tool has its own target: it does not offer what the store remembers (that stays
        // for the window, and for a run into the same file, which takes it up from its length).
        e.dialogue().onListed = [this] {
            // A listing during a reconnect belongs to the Reconnector. Otherwise only the first
            // one counts, so a later listing can't print or download a second time.
            if (engine_->reconnector().state() == Reconnector::State::Reconnecting)
                engine_->reconnector().listed();
            else if (!listed_) {
                listed_ = true;
                listed();
            }
        };
        auto completed = e.blockLoop().onCompleted;
        e.blockLoop().onCompleted = [this, completed](const DownloadJob& job) {
            if (completed)
                completed(job);
            // Comes before finish(), because paint() draws nothing once ending_ is set. The true
            // gets the final state past the pace and past a block loop that has stopped.
            paint(true);
            finish(Done);
        };
        auto closed = e.connection().onClosed;
        e.connection().onClosed = [this, closed] {
            if (closed)
                closed();
            lineClosed();
        };
        auto judge = socket_.judgeCertificate;
        socket_.judgeCertificate = [this, judge](const CertificateFacts& facts) {
            // A certificate that matches --trust is pinned for this host and port and accepted
            // without a question. If it doesn't match, or the pin can't be stored, the judge found
            // on the socket decides.
            if (options_.trust && *options_.trust == facts.sha256) {
                QString error;
                if (!engine_->trustStore().pin(TrustStore::serverKey(facts.host, facts.port),
                                               facts.sha256, &error))
                    say(QStringLiteral("The certificate could not be pinned: ") + error);
                else
                    return true;
            }
            facts_ = facts;
            // While this is set, yesNo() takes a question to be about facts_, so it needn't
            // recognise the certificate by the question's wording. With no judge the certificate
            // is refused.
            judging_ = true;
            const bool trusted = judge && judge(facts);
            judging_ = false;
            return trusted;
        };
        connect(&e.screen(), &Screen::changed, this, [this] { paint(false); });
    }

    void listed() {
        if (ending_)
            return;
        MessageListModel& rows = engine_->rows();
        if (options_.action == Options::Action::List) {
            std::vector<ListLine> lines;
            auto cell = [&rows](int row, int column) {
                return rows.data(rows.index(row, column), Qt::DisplayRole).toString();
            };
            // The cells are the model's display texts, put in the order ListLine wants rather than
            // the model's own. A UID of 0 leaves its field empty.
            for (int r = 0; r < rows.count(); ++r)
                lines.push_back(
                    {cell(r, 0),
                     rows.numbers(r).uid ? QString::number(rows.numbers(r).uid) : QString(),
                     cell(r, 1), cell(r, 5), cell(r, 3), cell(r, 2)});
            const QString text = options_.tsv ? tsvText(lines) : tableText(lines);
            // The list and the status may go to the same terminal, so the open status line is
            // ended before the first row.
            endProgressLine();
            const QByteArray bytes = text.toUtf8();
            std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), out_);
            std::fflush(out_);
            finish(Done);
            return;
        }
        int row = -1;
        // The UID decides when both are given. Without it, number must hold a value, since it is
        // read unchecked below.
        if (options_.uid) {
            row = rows.rowOfUid(*options_.uid);
            if (row < 0) {
                finish(
                    MessageGone,
                    QStringLiteral("No message of the mailbox has the UID %1.").arg(*options_.uid));
                return;
            }
        } else if (*options_.number > rows.count()) {
            finish(MessageGone, QStringLiteral("Message %1 is not in the mailbox: it holds %2.")
                                    .arg(*options_.number)
                                    .arg(rows.count()));
            return;
        } else {
            // Messages count from 1 and rows from 0: with 5 messages, number 5 is row 4 and number
            // 6 has already ended the run above.
            row = int(*options_.number - 1);
        }
        // Set before the clicks, so that screen changes during them can already draw the bar. The
        // row must be selected before the download is asked for. If the run is not ending and no
        // block loop runs afterwards, no completion can be expected to stop the event loop, so the
        // run is finished here.
        downloading_ = true;
        engine_->listClicked(row);
        engine_->downloadClicked();
        if (!ending_ && !engine_->blockLoop().isRunning())
            finish(LocalFileError, QStringLiteral("The download did not start."));
    }

    void lineClosed() {
        // Looks at the Reconnector only from the event loop, when the handlers of the closed line
        // have returned.
        QTimer::singleShot(0, this, [this] {
            if (ending_)
                return;
            Reconnector& tries = engine_->reconnector();
            // --no-retry wins over a number of tries. With 3 allowed, tries 1 to 3 go on and try 4
            // is cancelled; with 0, try 1 is already too many.
            const int most =
                options_.noRetry ? 0 : options_.tries.value_or(RetrySchedule::MostTries);
            if (tries.isActive()) {
                if (tries.tryNumber() <= most)
                    return;
                // Cancelled first, so that no new try starts while the run is ending.
                tries.cancel();
                if (options_.noRetry)
                    finish(LineGivenUp, QStringLiteral("The connection was lost. The file keeps "
                                                       "the blocks downloaded so far: run the "
                                                       "same command again to go on."));
                else
                    finish(LineGivenUp,
                           QStringLiteral("The connection was lost %1 times in a row without a "
                                          "new block, so the program stopped trying. Run the "
                                          "same command again to go on.")
                               .arg(most));
                return;
            }
            // With no reconnect active nothing will bring the line back, so the screen's status
            // becomes the closing message.
            finish(LineGivenUp, engine_->screen().status());
        });
    }

    void paint(bool last) {
        // Start-up's "offline" is no news to the user.
        if (!showProgress_ || ending_ || !connecting_)
            return;
        const std::int64_t now = engine_->clock().nowMs().count();
        // After a line at 1000 ms, a change at 1050 ms is skipped unless it is the last one.
        if (!pace_.due(now) && !last)
            return;
        const BlockLoop& loop = engine_->blockLoop();
        // The bar needs a running block loop or the final call; while connecting, listing or
        // reconnecting, the screen's status stands in its place.
        const QString line =
            downloading_ && (loop.isRunning() || last)
                ? progressLine(loop.bytesOnDisk(), loop.job().size, engine_->screen().rate())
                : engine_->screen().status();
        // The carriage return goes back to the line's start, and the escape sequence clears what a
        // longer earlier text left behind. No line break is written, so lineShown_ notes that one
        // is owed.
        std::fputs(("\r" + line.toLocal8Bit() + "\x1b[K").constData(), stderr);
        std::fflush(stderr);
        lineShown_ = true;
    }

    // Pays the owed line break once; with no open line it does nothing, so callers needn't check.
    void endProgressLine() {
        if (!lineShown_)
            return;
        lineShown_ = false;
        std::fputs("\n", stderr);
    }

    Options options_;
    std::FILE* out_;
    // The engine holds pointers to the socket, the prompts and the entries. Members are destroyed
    // in reverse order, so these stay declared before engine_ to outlive it.
    QtClientSocket socket_;
    TerminalPrompts prompts_;
    OptionEntries entries_;
    std::unique_ptr<Engine> engine_;
    QEventLoop loop_;
    // Below 0 until finish() sets it; ending_ changes together with it.
    int code_ = -1;
    bool ending_ = false;
    bool connecting_ = false;
    bool listed_ = false;
    bool downloading_ = false;
    bool showProgress_;
    bool lineShown_ = false;
    ProgressPace pace_;
    CertificateFacts facts_;
    bool judging_ = false;
};

void TerminalPrompts::warning(const QString& text) {
    runner_.say(text);
    // A warning that fits no pattern still gets a code and ends the run; a pattern without a code
    // lets it go on. Done is left to onCompleted, which paints the last progress first.
    if (const std::optional<int> code = exitCodeOf(BoxKind::Warning, text); code && *code != Done)
        runner_.finish(*code);
}

void TerminalPrompts::information(const QString& text) {
    const std::optional<int> code = exitCodeOf(BoxKind::Information, text);
    // The bare completion text is not printed at all. With --quiet, a longer text that begins with
    // it is held back too.
    if (text != QLatin1String("download completed") && !(runner_.quiet() && code == Done))
        runner_.say(text);
    if (code && *code != Done)
        runner_.finish(*code);
}

void TerminalPrompts::plain(const QString& title, const QString& text) {
    runner_.say(title + QStringLiteral(": ") + text);
}

bool TerminalPrompts::yesNo(const QString& text, EnterGives) {
    // Closing: the tool ends its own line.
    if (text.startsWith(QLatin1String("Programm is online")))
        return true;
    // Finishing before the answer No goes back keeps CertRefused as the exit code, even if the
    // refused connection is then reported as lost.
    if (const CertificateFacts* facts = runner_.judged()) {
        const QString fingerprint = CertificateCheck::fingerprint(facts->sha256);
        runner_.say(QStringLiteral("The certificate of %1, port %2 is not trusted: %3")
                        .arg(facts->host)
                        .arg(facts->port)
                        .arg(facts->reasons.join(QStringLiteral("; "))));
        runner_.say(QStringLiteral("SHA-256: ") + fingerprint);
        // Printed without colons, one of the two forms --trust accepts.
        runner_.say(QStringLiteral("To trust it for this host and port, run again with --trust ") +
                    QString(fingerprint).remove(QLatin1Char(':')));
        runner_.finish(CertRefused);
        return false;
    }
    runner_.say(text);
    runner_.say(QStringLiteral("No one is there to answer this question, so the answer is No."));
    // For a warning, exitCodeOf gives a code even to a text that fits no pattern. LoginRefused is
    // therefore left for patterns without a code and for Done, so a refused question can't end as
    // success.
    const std::optional<int> code = exitCodeOf(BoxKind::Warning, text);
    runner_.finish(code && *code != Done ? *code : int(LoginRefused));
    return false;
}

bool TerminalPrompts::yesCancel(const QString& text, EnterGives) {
    // The file given with -o exists: the download goes on from its length, after the check that
    // it ends with the message's bytes.
    if (text.contains(QLatin1String("file exists")))
        return true;
    // Any other question ends with LocalFileError, without a look at the patterns.
    runner_.say(text);
    runner_.say(QStringLiteral("No one is there to answer this question, so the answer is No."));
    runner_.finish(LocalFileError);
    return false;
}

std::optional<QString> TerminalPrompts::inputBox(const QString& caption, const QString& prompt,
                                                 const QString&) {
    runner_.say(caption + QStringLiteral(": ") + prompt);
    // Usage is the fallback here on the same terms as LoginRefused in yesNo().
    const std::optional<int> code = exitCodeOf(BoxKind::Warning, prompt);
    runner_.finish(code && *code != Done ? *code : int(Usage));
    return std::nullopt;
}

// Filters count from 1 here, so with three of them the answer is 3.
std::optional<SaveChoice> TerminalPrompts::saveDialog(const QString&, const QStringList& filters,
                                                      const QString&) {
    // The last filter takes the name as it is, with no extension added.
    return SaveChoice{runner_.output(), int(filters.size())};
}

void TerminalPrompts::errorBox(const QString& text) {
    runner_.say(text);
    // An error that fits no pattern is told apart by the word "file": with it the code is usually
    // LocalFileError, as for "Cannot open file ...", and without it LineGivenUp.
    if (const std::optional<int> code = exitCodeOf(BoxKind::Error, text); code && *code != Done)
        runner_.finish(*code);
}

} // namespace

int run(const Options& options, const ChosenEntries& entries, const QString& password,
        const RunPlaces& places, std::FILE* out) {
    // The Runner lives for this call only, and its destruction drops timers still waiting on it.
    Runner runner(options, entries, password, places, out);
    return runner.exec();
}

} // namespace cli
