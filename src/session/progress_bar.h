// A progress bar with a step, as the status display uses it: the dialogue steps it once per read
// and wraps at the maximum; a download sets the maximum to the message size and the step to the
// block size.
#pragma once

#include <QProgressBar>
#include <algorithm>
#include <climits>
#include <cstdint>

class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;

    // A byte count as a position: the bar's range is an int, message sizes need not be.
    static int valueOf(std::int64_t bytes) {
        return int(std::clamp<std::int64_t>(bytes, 0, INT_MAX));
    }

    // The bar of a download: the message's size as the maximum, a step of a block, and the bytes
    // that are there.
    void showDownload(std::int64_t size, int blockSize, std::int64_t bytesOnDisk) {
        setMaximum(valueOf(size));
        setStep(blockSize);
        setValue(valueOf(bytesOnDisk));
    }

    int step() const { return step_; }
    void setStep(int step) { step_ = step; }
    // Advances by one step; from the maximum on the position falls back to the minimum.
    void stepIt() {
        const qint64 next = qint64(value()) + step_;
        setValue(next >= maximum() ? minimum() : int(next));
    }

private:
    int step_ = 1;
};
