// The entries the user types the connection and the download into (the window's edits, boxes and
// check boxes; a command line's arguments), as the engine reads them at the moment it needs them.
// A few of them the engine corrects: a missing host, port or block size gets its default, and the
// mailbox the name the user chose when the typed one was refused.
#pragma once

#include "imap/tls_policy.h"

#include <QString>

class Entries {
public:
    virtual ~Entries() = default;
    virtual QString host() const = 0;
    virtual void setHost(const QString& host) = 0;
    virtual QString port() const = 0;
    virtual void setPort(const QString& port) = 0;
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    virtual QString mailbox() const = 0;
    virtual void setMailbox(const QString& mailbox) = 0;
    virtual QString blockSize() const = 0;
    virtual void setBlockSize(const QString& blockSize) = 0;
    // Only the numbers and sizes are listed, not the header fields.
    virtual bool shortHeaders() const = 0;
    virtual imap::SecurityMode security() const = 0;
};
