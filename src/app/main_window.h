// The main window TForm1: it builds every control under its own name, owns the Session record,
// the timers, the ports and the handler objects, and wires events to handlers. Every event enters
// through one boundary that shows an error a handler did not handle in the application's error box.
#pragma once

#include "download/retry_schedule.h"
#include "imap/list_replies.h"
#include "session/connection.h"
#include "session/controls.h"
#include "session/session.h"

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QLineEdit;
class QTableView;
class QCheckBox;
class QComboBox;
class QTimer;
class ClientSocket;
class Prompts;
class QtPrompts;
class Dialogue;
class MessageList;
class DownloadStart;
class BlockLoop;
class FileLayer;
class SettingsFile;
class MessageListModel;
class ProgressBar;
class TrustStore;
class LineSecurity;
class Reconnector;
class DownloadMemory;
class UnfinishedDownloads;
class WatchingPrompts;

// What the window reaches the outside world through. Null members get the program's own.
struct FormPorts {
    ClientSocket* socket = nullptr;
    Prompts* prompts = nullptr;
    FileLayer* files = nullptr;
    SettingsFile* settings = nullptr;
    // The file of pinned certificates and servers reached over TLS; empty for the user's own.
    QString trustStoreFile;
    // The list of unfinished downloads kept between runs; empty for the user's own.
    QString unfinishedDownloadsFile;
    // How long a silent line is waited on before it is given up as stalled.
    std::chrono::milliseconds stallLimit = Connection::DefaultStallLimit;
    // The waits before the program tries a lost line again: the first, and the longest.
    std::chrono::milliseconds firstRetryWait = RetrySchedule::DefaultFirst;
    std::chrono::milliseconds mostRetryWait = RetrySchedule::DefaultMost;
    // The most rows the message list may hold.
    std::int32_t listRowBound = imap::MaxListRows;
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
    void about();
    // Closing; returns false when the close is cancelled or failed and the window stays open.
    bool formclose();

    // Brings the window to the front, when a second start asks for it.
    void bringToFront();

    // Runs a handler at the one boundary where events enter: an error it does not handle ends it
    // and is shown in the application's error box; the program goes on.
    void guarded(const std::function<void()>& handler);
    // The same for the ticks of the timers and the events of the line, which a dialogue or a
    // download runs on: an error ends that dialogue or download (the connection is closed), and
    // one error box says why; ticks and events that come while that box is open are not handled.
    void guardedLine(const std::function<void()>& handler);
    // The status line after such an error.
    static inline const QString ClosedAfterErrorText = QStringLiteral("closed after an error");

    Session& session() { return session_; }
    const Controls& controls() const { return c_; }
    Connection& connection() { return *connection_; }
    Dialogue& dialogue() { return *dialogue_; }
    MessageList& messageList() { return *messageList_; }
    DownloadStart& downloadStart() { return *downloadStart_; }
    BlockLoop& blockLoop() { return *blockLoop_; }
    Reconnector& reconnector() { return *reconnector_; }
    DownloadMemory& downloadMemory() { return *memory_; }
    ClientSocket& socket() { return *socket_; }
    TrustStore& trustStore() { return *trustStore_; }

    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label_Message, *Label8;
    QLabel* LabelRate; // rate and time left of a running download
    QPushButton *Button1, *Button2, *Button3, *Button5, *Button6;
    QLineEdit *Edit1, *Edit2, *Edit3, *logEdit4, *passEdit5, *EditMB;
    QTableView* mailListView1;
    MessageListModel* mailList;
    ProgressBar* ProgressBar1;
    QCheckBox *CheckBox1, *CheckBox2;
    // Beyond the original design, in the free part to the right: the security choice with its
    // caption, and what the line has.
    QLabel *Label9, *Label10;
    QComboBox* ComboBox1;
    QTimer *Timer1, *Timer2;
    QTimer* stallWatch; // not one of the window's controls: looks for a stalled line

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void wireEvents();
    // Runs a handler; what an error it did not handle says, if one ended it.
    static std::optional<QString> failureOf(const std::function<void()>& handler);
    // Widens Label_Message to show the whole number it holds.
    void fitMessageNumber();

    Session session_;
    Controls c_;
    std::unique_ptr<ClientSocket> ownSocket_;
    std::unique_ptr<QtPrompts> ownPrompts_;
    std::unique_ptr<WatchingPrompts> watchingPrompts_;
    std::unique_ptr<SettingsFile> ownSettings_;
    ClientSocket* socket_;
    Prompts* prompts_;
    FileLayer* files_;
    SettingsFile* settings_;
    std::unique_ptr<TrustStore> trustStore_;
    std::unique_ptr<LineSecurity> security_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<Dialogue> dialogue_;
    std::unique_ptr<MessageList> messageList_;
    std::unique_ptr<DownloadStart> downloadStart_;
    std::unique_ptr<BlockLoop> blockLoop_;
    Reconnector* reconnector_ = nullptr; // a child of the window
    std::unique_ptr<UnfinishedDownloads> unfinished_;
    std::unique_ptr<DownloadMemory> memory_;
    Prompts* ownerPrompts_ = nullptr; // the prompts the watching ones pass boxes on to
    bool endingAfterError_ = false;   // the box of an error that ended the line's work is open
    // The user closes the line (disconnect, connect, closing the window): not a line lost.
    bool closingByUser_ = false;
    // Runs a click that closes or replaces the line: the program's own tries end first.
    void byUser(const std::function<void()>& handler);
};
