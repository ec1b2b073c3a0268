/*
 * Keeps the state the window shows and raises changed() with a part's flag only when a setter
 * really alters something. Each setter stores first and signals last, so a directly connected slot
 * reads the new state. The bar's value stays within its range whichever of the two is moved.
 */
#include "session/screen.h"

Screen::Screen(QString idleTitle, QObject* parent)
    : QObject(parent), idleTitle_(std::move(idleTitle)), title_(idleTitle_) {
    enabled_.fill(true);
}

// A null and an empty QString compare equal, so isNull() is compared too: going from one to the
// other counts as a change.
void Screen::set(QString& field, const QString& text, Part part) {
    // The same text again is no change: the status line is written on every read of a download.
    if (field == text && field.isNull() == text.isNull())
        return;
    field = text;
    touch(part);
}

void Screen::setMailboxNames(const QStringList& names, const QString& note) {
    if (names == mailboxNames_ && note == mailboxNote_)
        return;
    mailboxNames_ = names;
    mailboxNote_ = note;
    touch(Mailboxes);
}

void Screen::setProgressRange(int minimum, int maximum) {
    if (bar_.minimum == minimum && bar_.maximum == std::max(minimum, maximum))
        return;
    bar_.minimum = minimum;
    bar_.maximum = std::max(minimum, maximum);
    bar_.value = std::clamp(bar_.value, bar_.minimum, bar_.maximum);
    touch(Progress);
}

void Screen::setProgressStep(int step) {
    if (bar_.step == step)
        return;
    bar_.step = step;
    touch(Progress);
}

void Screen::setProgressValue(int value) {
    // Outside the range the bar keeps its position, as a progress bar does.
    if (value < bar_.minimum || value > bar_.maximum || value == bar_.value)
        return;
    bar_.value = value;
    touch(Progress);
}

void Screen::stepProgress() {
    // Summed in 64 bits, as an int could overflow near INT_MAX. With 0 to 100 and a step of 10, 90
    // goes to 0, not 100.
    const qint64 next = qint64(bar_.value) + bar_.step;
    setProgressValue(next >= bar_.maximum ? bar_.minimum : int(next));
}

void Screen::showDownload(std::int64_t size, int blockSize, std::int64_t bytesOnDisk) {
    // The range goes first: setProgressValue ignores a value outside it.
    setProgressRange(0, progressValueOf(size));
    setProgressStep(blockSize);
    setProgressBytes(bytesOnDisk);
}

void Screen::setEnabled(Command command, bool enabled) {
    bool& now = enabled_[std::size_t(command)];
    if (now == enabled)
        return;
    now = enabled;
    touch(Commands);
}
