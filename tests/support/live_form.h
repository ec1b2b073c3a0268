// The main window on the real program path: a real socket, real timers, real files; only the
// modal boxes are answered from a script. For end-to-end tests against a loopback server.
#pragma once

#include "app/main_window.h"
#include "imap/tls_policy.h"
#include "scripted_prompts.h"
#include "session/dialogue.h"

#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>

class SettingsFile;

struct LiveForm {
    // The window's security choice starts at "none", the plain exchange the scripted servers
    // speak, and the file of trusted certificates is the form's own.
    // stallLimit: how long a silent line is waited on; tests of a stalled line shorten it.
    // The list of unfinished downloads is the form's own unless `adjust` (called on the ports
    // before the window is built) names another, as two runs of the program by one user share.
    explicit LiveForm(std::chrono::milliseconds stallLimit = std::chrono::milliseconds(60000),
                      const std::function<void(FormPorts&)>& adjust = {});
    ~LiveForm();

    // Starts with "none"; the tests of TLS choose another.
    void setSecurity(imap::SecurityMode mode);
    // Fills the entries and presses connect.
    void connectTo(const QString& host, quint16 port, const QString& user, const QString& password,
                   const QString& mailbox = QStringLiteral("INBOX"));
    // Ends the program's own tries at a lost line, as the user's disconnect does (connect during
    // their wait would be a try of theirs, which goes on with the download by itself); nothing
    // when none run. For the tests of a user who connects again and presses Resume.
    void endTries();
    // Waits (bounded) until the listing has ended; false on a time-out.
    bool waitListed(int ms = 30000);
    // Selects the row of message n as a click would.
    void select(int number);
    // Starts the download of message n into path with block size B; answers the save dialog
    // (filter "*.*") and, when given, the resume question.
    void startDownload(int number, const QString& path, int blockSize,
                       std::optional<bool> resume = std::nullopt);
    // Waits until the download ends with "download completed" (true) or a warning (false).
    bool waitDownloadEnded(int ms);
    int completions() const { return prompts.count(QStringLiteral("information")); }

    QTemporaryDir settingsRoot;
    std::unique_ptr<SettingsFile> settings;
    ScriptedPrompts prompts;
    std::unique_ptr<TForm1> form;
};
