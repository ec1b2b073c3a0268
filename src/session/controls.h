// The controls of the main window that the session and download handlers act on. The window
// fills this struct with its own widgets, so the handlers need no header of the window itself.
#pragma once

class QWidget;
class QLabel;
class QPushButton;
class QLineEdit;
class QTableView;
class QCheckBox;
class QComboBox;
class QTimer;
class MessageListModel;
class ProgressBar;

struct Controls {
    QWidget* Form1 = nullptr; // the main window; its title shows the message count
    QLabel* Label1 = nullptr; // status line
    QLabel* Label_Message = nullptr;
    QPushButton* Button1 = nullptr; // connect
    QPushButton* Button2 = nullptr; // disconnect
    QPushButton* Button3 = nullptr; // download
    QPushButton* Button5 = nullptr; // Resume
    QPushButton* Button6 = nullptr; // About
    QLineEdit* Edit1 = nullptr;     // block size
    QLineEdit* Edit2 = nullptr;     // host
    QLineEdit* Edit3 = nullptr;     // port
    QLineEdit* logEdit4 = nullptr;  // user name
    QLineEdit* passEdit5 = nullptr; // password
    QLineEdit* EditMB = nullptr;    // mailbox
    QTableView* mailListView1 = nullptr;
    MessageListModel* mailList = nullptr; // the rows of mailListView1
    ProgressBar* ProgressBar1 = nullptr;
    QCheckBox* CheckBox1 = nullptr; // show password
    QCheckBox* CheckBox2 = nullptr; // short headers
    // The security choice, its entries in the order of imap::SecurityMode, and what the line has:
    // "TLS 1.3", "TLS 1.2" or "not encrypted".
    QComboBox* ComboBox1 = nullptr;
    QLabel* Label10 = nullptr;
    QTimer* Timer1 = nullptr; // runs while a download runs; paces its progress display
    QTimer* Timer2 = nullptr; // runs while the session dialogue runs
};
