// Keeps the program to one running copy per user. The first start takes a lock named for the
// title and listens on a per-user local socket; a later start finds the lock taken, asks the first
// copy through that socket to come to the front, and ends without a window.
//
// Linux: an flock()ed file in the user's runtime directory (the kernel drops the lock when a
// crashed copy ends, so a stale file never blocks the next start). Windows: a named mutex, as the
// Win32 form under _WIN32 below; that form is untested on this platform (no Windows toolchain).
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // runtimeDir: where the lock and the socket live; empty means the user's runtime directory.
    explicit SingleInstance(const QString& name, const QString& runtimeDir = QString(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first copy: it now holds the lock and listens.
    bool tryBecomePrimary();
    // From a later copy: asks the first to come to the front. Bounded wait; false if unanswered.
    bool notifyPrimary(int timeoutMs = 2000);

    QString serverName() const;
    static QString defaultRuntimeDir();

signals:
    void activationRequested();

private:
    QString name_;
    QString dir_;
    QLocalServer* server_ = nullptr;
#ifdef _WIN32
    void* mutex_ = nullptr;
#else
    int lockFd_ = -1;
#endif
};
