// Takes a lost line up again by itself while a download runs: waits a little, connects with the
// entries of the last connect, lets the dialogue log in, select the mailbox and list it as usual,
// and then presses Resume, whose checks decide whether the download goes on. The status line
// counts the wait down. The user's disconnect, connect or close ends the tries at once; so does
// any box the program shows meanwhile (a refused login or mailbox, a certificate question, a
// message gone or changed): a question is never answered by trying again. After MostTries tries in
// a row without a new block it gives up and says so.
#pragma once

#include "download/retry_schedule.h"

#include <QObject>
#include <chrono>
#include <functional>

class BlockLoop;
class Clock;
class ClockTimer;
class Connection;
class Dialogue;
class Prompts;
class Screen;

class Reconnector : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,
        Waiting,     // the line is gone; the next try is due at a time
        Reconnecting // connecting, logging in and listing, with Resume to follow
    };

    Reconnector(Screen& screen, Connection& connection, Dialogue& dialogue, BlockLoop& loop,
                Prompts& prompts, RetrySchedule schedule, Clock& clock, QObject* parent = nullptr);

    State state() const { return state_; }
    bool isActive() const { return state_ != State::Idle; }
    // The try under way or waited for (from 1), 0 when none.
    int tryNumber() const { return tries_; }

    // What follows the listing once a try has connected again.
    enum class Then {
        Resume,     // a download ran when the line went: Resume is pressed
        OfferResume // a stopped download's replies were given up: Resume is left to the user
    };
    // The line went down while a download ran, or while a try was connecting or listing; the
    // first loss of a row of tries says what follows them.
    void lineLost(Then then = Then::Resume);
    // The listing after a reconnect is complete: Resume is pressed, or left to the user.
    void listed();
    // The user disconnected, started a download or closed the window; or a box was shown.
    void cancel();
    // A box is shown: whatever it says or asks, the tries end.
    void boxShown();

    // The wait's ticks: the countdown on the status line, and the try when it is due.
    void tick();
    ClockTimer* retryTimer() const { return timer_; }
    // The wait is over: the next try connects.
    void tryNow();

    // Where the randomness of the waits comes from (a test fixes it): a number from -1 to 1.
    std::function<double()> spread;

    // What the countdown adds on how to go on at once; a caller without a connect button clears
    // it.
    QString countdownHint = QStringLiteral("; connect: try now");
    // The status line once the user has ended the tries of a download that was to go on.
    static inline const QString EndedByUserStatus =
        QStringLiteral("DISCONNECTED; Resume goes on from the file later");

    // The words when the tries end without success.
    static inline const QString GaveUpStatus = QStringLiteral("gave up after 10 tries");
    static QString gaveUpText();

private:
    void showCountdown();
    // The controls of the wait: disconnect, connect and what the file holds.
    void showWaiting();
    // While the line is away, what the file holds stays in sight: the bar, and "D of S" beside
    // it (the status line counts down).
    void showFileKept();
    // Time left before the try is due; zero or less once it is.
    std::chrono::milliseconds remaining() const;
    // Back to idle, the count cleared; whether a wait was under way.
    bool endTries();

    Screen& screen_;
    Connection& connection_;
    Dialogue& dialogue_;
    BlockLoop& loop_;
    Prompts& prompts_;
    RetrySchedule schedule_;
    Clock& clock_;
    ClockTimer* timer_;
    std::chrono::nanoseconds due_{}; // on clock_, when a try is waited for
    State state_ = State::Idle;
    Then then_ = Then::Resume;
    int tries_ = 0;
    std::int64_t bytesAtLastLoss_ = -1;
    QString statusAtLoss_; // what the status line said when the line was lost
};
