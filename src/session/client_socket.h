// The client-socket port: what the handlers need of a non-blocking TCP connection. The Qt adapter
// is QtClientSocket; tests may give the handlers any other implementation.
//
// Event contract (all on the UI thread):
//  - open() raises lookup() before it returns, then connecting() once the target is resolved
//    (possibly later, the lookup runs in the background), then exactly one of connected() or
//    errorOccurred();
//  - isOpen() is true from connected() until disconnected();
//  - close() on an open connection closes it and raises disconnected() before it returns; on an
//    attempt still under way it aborts the attempt silently; otherwise it does nothing;
//  - errorOccurred() carries a code that a handler may clear with clearErrorCode(); if it is still
//    set when the handlers return, the socket reports its own message through failure();
//  - the server closing the connection raises disconnected().
#pragma once

#include <QObject>
#include <QString>
#include <string>

class ClientSocket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ClientSocket() override = default;

    // Exactly one of the two target settings is used; the other is empty.
    virtual void setHost(const QString& hostName) = 0;
    virtual void setAddress(const QString& address) = 0;
    virtual void setPort(int port) = 0;

    virtual void open() = 0;
    virtual bool isOpen() const = 0;
    virtual bool isConnecting() const = 0;
    virtual void close() = 0;
    virtual void sendText(const std::string& bytes) = 0;
    // Inside readyRead(): every byte that has arrived and not been taken yet.
    virtual std::string receiveText() = 0;
    virtual void clearErrorCode() = 0;

signals:
    void lookup();
    void connecting();
    void connected();
    void disconnected();
    void readyRead();
    void errorOccurred(int code);
    // A failure the handlers left unhandled, or one known at once inside open().
    void failure(const QString& message);
};
