#include "download/reconnector.h"

#include "download/block_loop.h"
#include "session/clock.h"
#include "session/connection.h"
#include "session/dialogue.h"
#include "session/prompts.h"
#include "session/screen.h"
#include "session/status_texts.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {
// How often the countdown on the status line is looked at: it shows whole seconds.
constexpr std::chrono::milliseconds TickMs{200};
} // namespace

Reconnector::Reconnector(Screen& screen, Connection& connection, Dialogue& dialogue,
                         BlockLoop& loop, Prompts& prompts, RetrySchedule schedule, Clock& clock,
                         QObject* parent)
    : QObject(parent), screen_(screen), connection_(connection), dialogue_(dialogue), loop_(loop),
      prompts_(prompts), schedule_(schedule), clock_(clock), timer_(clock.createTimer(this)) {
    timer_->setObjectName(QStringLiteral("retryTimer"));
}

std::chrono::milliseconds Reconnector::remaining() const {
    // Rounded up: a wait shown as over is over.
    return std::chrono::ceil<std::chrono::milliseconds>(due_ - clock_.now());
}

QString Reconnector::gaveUpText() {
    return QStringLiteral("The connection was lost %1 times in a row without a new block, so "
                          "the program stopped trying. Connect again and press Resume to go on.")
        .arg(RetrySchedule::MostTries);
}

void Reconnector::lineLost(Then then) {
    // One loss may come as an error and a disconnect, or as the program's own close and the
    // disconnect it raises: the second finds the wait under way, and its closing handler has reset
    // what the wait shows.
    if (state_ == State::Waiting) {
        showWaiting();
        return;
    }
    if (state_ == State::Idle)
        then_ = then;
    if (loop_.bytesOnDisk() > bytesAtLastLoss_)
        tries_ = 0;
    bytesAtLastLoss_ = loop_.bytesOnDisk();
    if (tries_ >= RetrySchedule::MostTries) {
        endTries();
        // The next connect is the user's, with the password as the field then holds it.
        connection_.forgetPassword();
        screen_.setStatus(GaveUpStatus);
        prompts_.warning(gaveUpText());
        return;
    }
    ++tries_;
    statusAtLoss_ = screen_.status();
    state_ = State::Waiting;
    const double moved = spread ? spread() : QRandomGenerator::global()->generateDouble() * 2 - 1;
    due_ = clock_.now() + schedule_.waitBefore(tries_, moved);
    showWaiting();
    showCountdown();
    timer_->start(std::clamp(remaining(), std::chrono::milliseconds(1), TickMs));
}

void Reconnector::showWaiting() {
    // The disconnect button ends the wait; connect makes the try at once. The try repeats the
    // connect that was lost, its security choice included.
    screen_.setEnabled(Screen::Command::Disconnect, true);
    screen_.setEnabled(Screen::Command::SecurityChoice, false);
    showFileKept();
}

void Reconnector::showFileKept() {
    screen_.setProgressBytes(loop_.bytesOnDisk());
    screen_.setRate(loop_.progressText());
}

void Reconnector::showCountdown() {
    const auto left = std::max(remaining(), std::chrono::milliseconds(0));
    // A line given up as silent says so, as it did before the tries; any other went.
    const bool silent = statusAtLoss_ == statusText::of(statusText::LineStalled) ||
                        statusAtLoss_ == statusText::of(statusText::NoAnswer);
    const std::string what = silent ? statusText::LineStalled : "line lost";
    const QString text =
        QString::fromStdString(RetrySchedule::waitingText(left, tries_, what)) + countdownHint;
    if (text != screen_.status())
        screen_.setStatus(text);
}

void Reconnector::tick() {
    if (state_ != State::Waiting) {
        timer_->stop();
        return;
    }
    if (remaining() <= std::chrono::milliseconds(0)) {
        tryNow();
        return;
    }
    showCountdown();
    // The last tick of the wait falls when the try is due, not up to a tick later.
    timer_->start(std::clamp(remaining(), std::chrono::milliseconds(1), TickMs));
}

void Reconnector::tryNow() {
    if (state_ != State::Waiting)
        return;
    timer_->stop();
    state_ = State::Reconnecting;
    dialogue_.selectNext(QString::fromStdString(loop_.job().mailbox));
    connection_.reconnect();
}

void Reconnector::listed() {
    if (state_ != State::Reconnecting)
        return;
    if (then_ == Then::OfferResume) {
        // The listing has enabled Resume; the stop's own box told the user when to press it.
        endTries();
        return;
    }
    state_ = State::Idle;
    screen_.setRate(QString());
    loop_.resumeByItself();
}

bool Reconnector::endTries() {
    const bool waiting = state_ == State::Waiting;
    if (state_ != State::Idle)
        screen_.setRate(QString());
    state_ = State::Idle;
    timer_->stop();
    tries_ = 0;
    bytesAtLastLoss_ = -1;
    dialogue_.selectNext({});
    if (waiting) {
        screen_.setEnabled(Screen::Command::Disconnect, false);
        screen_.setEnabled(Screen::Command::SecurityChoice, true);
    }
    return waiting;
}

void Reconnector::cancel() {
    if (endTries())
        screen_.setStatus(statusText::of(statusText::Disconnected));
}

void Reconnector::boxShown() {
    // The status line goes back to what it said of the loss ("line stalled", "closed after an
    // error"); the box says the rest.
    if (isActive() && endTries())
        screen_.setStatus(statusAtLoss_);
}
