// What the window shows of the engine's work: the status line, the title, the number of the
// selected message, the line's security, the rate, the progress bar and which commands can be
// given now. The engine writes it; the window's presenter paints it, in one place, each time
// `changed` names the parts that moved. Nothing here knows a widget, so the same engine can run
// under a window, a terminal or a test.
#pragma once

#include "session/status_texts.h"
#include <QObject>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

class Screen : public QObject {
    Q_OBJECT
public:
    // The parts a change touched, as flags.
    enum Part : unsigned {
        Status = 1u << 0,
        Title = 1u << 1,
        MessageNumber = 1u << 2,
        LineSecurity = 1u << 3,
        Rate = 1u << 4,
        Progress = 1u << 5,
        Commands = 1u << 6,
        Mailboxes = 1u << 7,
        All = (1u << 8) - 1
    };
    // What the user can ask for now.
    enum class Command {
        Connect,
        Disconnect,
        Download,
        Resume,
        Stop,           // a running download can be stopped
        BlockSize,      // the block size can be changed
        SecurityChoice, // the security choice can be changed
        List,           // the message list takes clicks
        MailboxChoice,  // the list of the server's mailboxes beside the mailbox field opens
        Count_
    };
    struct ProgressBar {
        int minimum = 0;
        int maximum = 100;
        int value = 0;
        int step = 10;
    };

    explicit Screen(QString idleTitle, QObject* parent = nullptr);

    const QString& status() const { return status_; }
    void setStatus(const QString& text) { set(status_, text, Status); }

    // The program's name while no mailbox is open; the message count while one is.
    const QString& title() const { return title_; }
    void setTitle(const QString& text) { set(title_, text, Title); }
    void showIdleTitle() { setTitle(idleTitle_); }

    // The number of the selected message as the list shows it; "0" when none is.
    const QString& messageNumber() const { return messageNumber_; }
    void setMessageNumber(const QString& text) { set(messageNumber_, text, MessageNumber); }

    // What the line has: "TLS 1.3", "TLS 1.2", "not encrypted", or nothing while no line is up.
    const QString& lineSecurity() const { return lineSecurity_; }
    void setLineSecurity(const QString& text) { set(lineSecurity_, text, LineSecurity); }

    // The rate and the time left of a running download; empty otherwise.
    const QString& rate() const { return rate_; }
    void setRate(const QString& text) { set(rate_, text, Rate); }

    const ProgressBar& progress() const { return bar_; }
    void setProgressRange(int minimum, int maximum);
    void setProgressStep(int step);
    void setProgressValue(int value);
    void setProgressBytes(std::int64_t bytes) { setProgressValue(progressValueOf(bytes)); }
    // Advances by one step; from the maximum on the position falls back to the minimum.
    void stepProgress();
    // The bar of a download: the message's size as the maximum, a step of a block, and the
    // bytes that are there.
    void showDownload(std::int64_t size, int blockSize, std::int64_t bytesOnDisk);
    // A byte count as a position: the bar's range is an int, message sizes need not be.
    static int progressValueOf(std::int64_t bytes) {
        return int(std::clamp<std::int64_t>(bytes, 0, INT_MAX));
    }

    // The server's mailboxes as the list beside the mailbox field offers them (empty until the
    // server was asked), and what the list says in their place meanwhile.
    const QStringList& mailboxNames() const { return mailboxNames_; }
    const QString& mailboxNote() const { return mailboxNote_; }
    void setMailboxNames(const QStringList& names, const QString& note = {});

    bool isEnabled(Command command) const { return enabled_[std::size_t(command)]; }
    void setEnabled(Command command, bool enabled);

signals:
    void changed(unsigned parts);

private:
    void set(QString& field, const QString& text, Part part);
    void touch(unsigned parts) { emit changed(parts); }

    QString idleTitle_;
    QString status_ = statusText::of(statusText::Offline);
    QString title_;
    QString messageNumber_ = QStringLiteral("0");
    QString lineSecurity_;
    QString rate_;
    ProgressBar bar_;
    std::array<bool, std::size_t(Command::Count_)> enabled_{};
    QStringList mailboxNames_;
    QString mailboxNote_;
};
