/*
 * Copies state one way, from the Screen to the window's widgets. The changed signal carries a bit
 * mask and paint tests each bit by itself, so one call can refresh several parts and leaves the
 * others as they are. No value is cached here; each is read from the Screen when it is painted.
 */
#include "app/presenter.h"

#include "app/main_window.h"
#include "app/progress_bar.h"
#include "session/screen.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <algorithm>

// The window is the QObject parent and so deletes the presenter; the screen is only referenced.
Presenter::Presenter(const Screen& screen, TForm1& window)
    : QObject(&window), screen_(screen), w_(window) {
    QObject::connect(&screen, &Screen::changed, this, &Presenter::paint);
}

void Presenter::paint(unsigned parts) {
    if (parts & Screen::Status)
        w_.Label1->setText(screen_.status());
    if (parts & Screen::Title)
        w_.setWindowTitle(screen_.title());
    if (parts & Screen::MessageNumber) {
        // The width only grows: 40 with a hint of 55 becomes 55, and stays 55 for a later hint of
        // 20.
        w_.Label_Message->setText(screen_.messageNumber());
        // Like an auto-sized label: a long number shows whole, even where it reaches the
        // download button's margin, rather than losing its last digits.
        w_.Label_Message->resize(
            std::max(w_.Label_Message->width(), w_.Label_Message->sizeHint().width()),
            w_.Label_Message->height());
        w_.Label_Message->raise();
    }
    if (parts & Screen::LineSecurity)
        w_.Label10->setText(screen_.lineSecurity());
    if (parts & Screen::Rate)
        w_.LabelRate->setText(screen_.rate());
    if (parts & Screen::Progress) {
        const Screen::ProgressBar& bar = screen_.progress();
        // The range goes first, since QProgressBar ignores a value outside it: 5000 would be
        // dropped while the maximum was still 100.
        w_.ProgressBar1->setRange(bar.minimum, bar.maximum);
        w_.ProgressBar1->setStep(bar.step);
        w_.ProgressBar1->setValue(bar.value);
    }
    if (parts & Screen::Commands) {
        using C = Screen::Command;
        w_.Button1->setEnabled(screen_.isEnabled(C::Connect));
        w_.Button2->setEnabled(screen_.isEnabled(C::Disconnect));
        w_.Button3->setEnabled(screen_.isEnabled(C::Download));
        w_.Button5->setEnabled(screen_.isEnabled(C::Resume));
        w_.ButtonStop->setEnabled(screen_.isEnabled(C::Stop));
        w_.Edit1->setEnabled(screen_.isEnabled(C::BlockSize));
        w_.ComboBox1->setEnabled(screen_.isEnabled(C::SecurityChoice));
        w_.mailListView1->setEnabled(screen_.isEnabled(C::List));
        w_.ButtonMB->setEnabled(screen_.isEnabled(C::MailboxChoice));
    }
    if (parts & Screen::Mailboxes)
        w_.fillMailboxMenu();
}
