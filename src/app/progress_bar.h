// A progress bar with a step, as the status display uses it: the dialogue steps it once per read
// and wraps at the maximum; a download sets the maximum to the message size and the step to the
// block size. The engine keeps the figures (Screen); the presenter hands them to the bar.
#pragma once

#include <QProgressBar>

class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;

    int step() const { return step_; }
    void setStep(int step) { step_ = step; }

private:
    int step_ = 1;
};
