// Keeps the program to one running copy per user. The first start takes a lock named for the
// title and listens on a per-user local socket; a later start finds the lock taken, asks the first
// copy through that socket to come to the front, and ends without a window.
//
// Linux: an flock()ed file in the user's runtime directory (the kernel drops the lock when a
// crashed copy ends, so a stale file never blocks the next start). Without a runtime directory,
// the lock and the socket live in a folder of the program's own in the temporary folder, made
// for the user alone and used only while it stays so: another user can neither hold the lock nor
// answer at the socket. Windows: a mutex named for the title and the account in the session's
// namespace (the system drops it when a crashed copy ends), taken as this user's running copy only
// when this account made it, and a named pipe open to this user alone as the local socket.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // runtimeDir: where the lock and the socket live; empty means defaultRuntimeDir().
    explicit SingleInstance(const QString& name, const QString& runtimeDir = QString(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first copy: it now holds the lock and listens. Also true,
    // with neither lock nor socket, when there is no place for a lock that can be trusted (a
    // lock file that is a link or belongs to another user, no private folder): better one copy
    // too many than none at all.
    bool tryBecomePrimary();
    // From a later copy: asks the first to come to the front. Bounded wait; false if unanswered.
    bool notifyPrimary(int timeoutMs = 2000);

    QString serverName() const;
#ifdef _WIN32
    // The mutex's name: Local\ and the server name, each '\' in it made '_'.
    QString mutexName() const;
#endif
    // The user's runtime directory when the session names one (XDG_RUNTIME_DIR); otherwise
    // privateRuntimeDir().
    static QString defaultRuntimeDir();
    // <temporary folder>/talviren-imap-downloader-<user id>, made with mode 0700 when missing;
    // empty when it is a link, or not a folder, or belongs to another user, or others may use it.
    static QString privateRuntimeDir();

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
