// The entries port held as plain members: what a user would have typed, for tests that drive the
// engine without a window.
#pragma once

#include "session/entries.h"

// Each getter returns the public field behind it at the moment of the call, so a test changes what
// the engine reads next by assigning the field, and finds a value the engine wrote by reading it
// back.
class PlainEntries : public Entries {
public:
    QString hostText = QStringLiteral("127.0.0.1");
    // Kept as text and handed out unparsed, so a test can also enter an empty or non-numeric port.
    QString portText = QStringLiteral("143");
    QString userText;
    QString passwordText;
    QString mailboxText = QStringLiteral("INBOX");
    QString blockSizeText = QStringLiteral("20000");
    // The trailing underscore is needed because short is a C++ keyword.
    bool short_ = false;
    imap::SecurityMode mode = imap::SecurityMode::None;

    QString host() const override { return hostText; }
    void setHost(const QString& host) override { hostText = host; }
    QString port() const override { return portText; }
    void setPort(const QString& port) override { portText = port; }
    QString user() const override { return userText; }
    QString password() const override { return passwordText; }
    QString mailbox() const override { return mailboxText; }
    void setMailbox(const QString& mailbox) override { mailboxText = mailbox; }
    QString blockSize() const override { return blockSizeText; }
    void setBlockSize(const QString& blockSize) override { blockSizeText = blockSize; }
    bool shortHeaders() const override { return short_; }
    imap::SecurityMode security() const override { return mode; }
};
