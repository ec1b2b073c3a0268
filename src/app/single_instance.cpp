#include "app/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
const QByteArray RaiseRequest = QByteArrayLiteral("raise\n");
}

SingleInstance::SingleInstance(const QString& name, const QString& runtimeDir, QObject* parent)
    : QObject(parent), name_(name), dir_(runtimeDir.isEmpty() ? defaultRuntimeDir() : runtimeDir) {}

SingleInstance::~SingleInstance() {
    if (server_)
        server_->close();
#ifdef _WIN32
    if (mutex_)
        CloseHandle(static_cast<HANDLE>(mutex_));
#else
    if (lockFd_ >= 0)
        ::close(lockFd_);
#endif
}

QString SingleInstance::defaultRuntimeDir() {
    // Qt's own stand-in for a missing runtime directory is a name in the shared temporary folder
    // that another user can take first; the program's own private folder is used instead.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!dir.isEmpty())
            return dir;
    }
    return privateRuntimeDir();
}

QString SingleInstance::privateRuntimeDir() {
#ifdef _WIN32
    return QDir::tempPath();
#else
    const QString dir = QDir::tempPath() + QStringLiteral("/talviren-imap-downloader-") +
                        QString::number(::geteuid());
    const QByteArray path = QFile::encodeName(dir);
    // Made for the user alone in one step; one that was there already is looked at (not through
    // a link) before it is trusted, as anyone may have made it.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return dir;
#endif
}

QString SingleInstance::serverName() const {
#ifdef _WIN32
    // Named pipes live in one namespace for the machine; the user name keeps copies of other
    // users apart.
    return name_ + QLatin1Char('-') + qEnvironmentVariable("USERNAME");
#else
    return QDir(dir_).filePath(name_ + QStringLiteral(".socket"));
#endif
}

bool SingleInstance::tryBecomePrimary() {
#ifdef _WIN32
    const QByteArray mutexName = name_.toLocal8Bit();
    HANDLE mutex = CreateMutexA(nullptr, TRUE, mutexName.constData());
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another copy holds the mutex. This copy ends at once, and the system then closes the
        // handle it was given to that mutex.
        HWND window = FindWindowA(nullptr, mutexName.constData());
        if (window)
            SetForegroundWindow(window);
        return false;
    }
    mutex_ = mutex;
#else
    // No place for a lock that can be trusted: better one copy too many than none at all.
    if (dir_.isEmpty())
        return true;
    QDir().mkpath(dir_);
    const QByteArray lockPath =
        QFile::encodeName(QDir(dir_).filePath(name_ + QStringLiteral(".lock")));
    // O_NOFOLLOW: a link in the lock's place is not followed to create or lock another file.
    lockFd_ =
        ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (lockFd_ < 0)
        return true;
    // A lock file of another user's making is not this user's copy: whoever holds it must not
    // keep the program from starting, nor answer for it.
    struct stat st {};
    if (::fstat(lockFd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(lockFd_);
        lockFd_ = -1;
        return true;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        return false;
    }
#endif
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(serverName()); // a socket file left by a crashed copy
    server_->listen(serverName());
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->readAll().contains(RaiseRequest))
                    emit activationRequested();
                client->disconnectFromServer();
            });
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    return true;
}

bool SingleInstance::notifyPrimary(int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(RaiseRequest);
    const bool sent = socket.waitForBytesWritten(timeoutMs);
    socket.waitForDisconnected(timeoutMs);
    return sent;
}
