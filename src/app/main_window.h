// The main window TForm1: it builds every control under its own name, owns the engine and its
// ports, and turns each event of a control into a short call into the engine; the presenter
// paints what the engine shows. Every event enters through the engine's one boundary, which shows
// an error a handler did not handle in the application's error box.
#pragma once

#include "app/settings_binding.h"
#include "download/retry_schedule.h"
#include "engine/engine.h"
#include "imap/list_replies.h"
#include "session/connection.h"

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QLineEdit;
class QTableView;
class QCheckBox;
class QComboBox;
class QMenu;
class QToolButton;
class QTimer;
class ClientSocket;
class Clock;
class ClockTimer;
class Prompts;
class QtPrompts;
class Dialogue;
class MessageList;
class BlockLoop;
class FileLayer;
class SettingsFile;
class MessageListModel;
class MessageSortModel;
class ProgressBar;
class TrustStore;
class LineSecurity;
class Reconnector;
class UnfinishedDownloads;
class Presenter;
class WindowEntries;

// What the window reaches the outside world through: the engine's ports and the settings file.
// Null members get the program's own; empty file names the user's own files. The entries and the
// idle title are the window's own.
struct FormPorts : EnginePorts {
    SettingsFile* settings = nullptr;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(FormPorts ports = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // The window's own handlers.
    void creatrform();
    void FormResize();
    void CheckBox1Click();
    // A click on the message list, and a key let go on it: the selected row is looked at.
    void mailListView1Click();
    void mailListView1KeyDown();
    void about();
    // Closing; returns false when the close is cancelled or failed and the window stays open.
    bool formclose();

    // Brings the window to the front, when a second start asks for it.
    void bringToFront();

    // Runs a handler at the engine's one boundary where events enter (see Engine::guarded).
    void guarded(const std::function<void()>& handler);
    // The same for the ticks of the timers and the events of the line (see Engine::guardedLine).
    void guardedLine(const std::function<void()>& handler) { engine_->guardedLine(handler); }
    static inline const QString ClosedAfterErrorText = Engine::ClosedAfterErrorText;

    Engine& engine() { return *engine_; }
    Connection& connection() { return engine_->connection(); }
    Dialogue& dialogue() { return engine_->dialogue(); }
    MessageList& messageList() { return engine_->messageList(); }
    BlockLoop& blockLoop() { return engine_->blockLoop(); }
    Reconnector& reconnector() { return engine_->reconnector(); }
    ClientSocket& socket() { return engine_->socket(); }
    TrustStore& trustStore() { return engine_->trustStore(); }

    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label_Message, *Label8;
    QLabel* LabelRate; // rate and time left of a running download
    QPushButton *Button1, *Button2, *Button3, *Button5, *Button6;
    // Stops a running download; enabled only while one runs.
    QPushButton* ButtonStop;
    QLineEdit *Edit1, *Edit2, *Edit3, *logEdit4, *passEdit5, *EditMB;
    // Beside EditMB: the server's mailboxes, once logged in; choosing one opens it.
    QToolButton* ButtonMB;
    QMenu* menuMB;
    QTableView* mailListView1;
    MessageListModel* mailList; // the engine's rows, in the mailbox's order
    MessageSortModel* mailSort; // the same rows as mailListView1 shows them, sorted by the user
    ProgressBar* ProgressBar1;
    QCheckBox *CheckBox1, *CheckBox2;
    // Beyond the original design, in the free part to the right: the security choice with its
    // caption, and what the line has.
    QLabel *Label9, *Label10;
    QComboBox* ComboBox1;
    // The engine's: Timer1 ticks while a download runs, Timer2 while the dialogue does.
    QTimer *Timer1, *Timer2;
    ClockTimer* stallWatch; // not one of the window's controls: looks for a stalled line

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildList();
    void wireEvents();
    // The menu of ButtonMB as the screen has the server's mailboxes.
    void fillMailboxMenu();
    friend class Presenter;
    // The row the list's selection holds, if any.
    std::optional<int> selectedRow() const;
    SettingsFields settingsFields() const;

    std::unique_ptr<ClientSocket> ownSocket_;
    std::unique_ptr<QtPrompts> ownPrompts_;
    std::unique_ptr<SettingsFile> ownSettings_;
    SettingsFile* settings_;
    std::unique_ptr<WindowEntries> entries_;
    std::unique_ptr<Engine> engine_;
    Presenter* presenter_ = nullptr;
    // The selected message and the scroll position across a reset of the rows.
    std::uint64_t keptUid_ = 0;
    int keptScroll_ = 0;
};
