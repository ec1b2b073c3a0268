// The window's entries as the engine reads them: the edits, the short-headers box and the
// security choice, each read at the moment the engine asks.
#pragma once

#include "app/security_choice.h"
#include "session/entries.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

// Each call goes straight to its widget and nothing is kept here, so a value set through a setter
// is what the next getter returns. Qt widgets belong to the GUI thread, so these methods must be
// called there.
class WindowEntries : public Entries {
public:
    // Plain pointers, used without a null check: each one must be filled in before the object is
    // built.
    struct Fields {
        QLineEdit* host;
        QLineEdit* port;
        QLineEdit* user;
        QLineEdit* password;
        QLineEdit* mailbox;
        QLineEdit* blockSize;
        QCheckBox* shortHeaders;
        QComboBox* security;
    };
    explicit WindowEntries(Fields fields) : f_(fields) {}

    QString host() const override { return f_.host->text(); }
    void setHost(const QString& host) override { f_.host->setText(host); }
    QString port() const override { return f_.port->text(); }
    void setPort(const QString& port) override { f_.port->setText(port); }
    QString user() const override { return f_.user->text(); }
    QString password() const override { return f_.password->text(); }
    QString mailbox() const override { return f_.mailbox->text(); }
    void setMailbox(const QString& mailbox) override { f_.mailbox->setText(mailbox); }
    QString blockSize() const override { return f_.blockSize->text(); }
    void setBlockSize(const QString& blockSize) override { f_.blockSize->setText(blockSize); }
    bool shortHeaders() const override { return f_.shortHeaders->isChecked(); }
    imap::SecurityMode security() const override { return securityChoice(*f_.security); }

private:
    // Copies of the pointers only; the widgets are not owned and must outlive this object.
    Fields f_;
};
