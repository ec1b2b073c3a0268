#include "app/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <iterator>
#include <memory>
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
    // The mutex and the pipe are named objects of the system, not files: no folder is used.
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

#ifdef _WIN32
namespace {

// The account this process runs as, looked up in the system rather than taken from USERNAME,
// which anyone may set.
QString accountName() {
    wchar_t name[257] = {};
    DWORD size = DWORD(std::size(name));
    if (GetUserNameW(name, &size) && size > 0)
        return QString::fromWCharArray(name, int(size) - 1);
    return qEnvironmentVariable("USERNAME");
}

// The security identifier of the account this process runs as, in its own buffer.
std::unique_ptr<char[]> processUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<char[]> buffer;
    if (size > 0) {
        buffer = std::make_unique<char[]>(size);
        if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size))
            buffer.reset();
    }
    CloseHandle(token);
    return buffer;
}

PSID sidOf(const std::unique_ptr<char[]>& tokenUser) {
    return reinterpret_cast<TOKEN_USER*>(tokenUser.get())->User.Sid;
}

// The mutex is made owned by this account and open to it alone, named in the descriptor rather
// than left to the system's default (an administrator's objects are otherwise owned by the
// Administrators group, and Wine records no owner at all).
struct OwnMutexSecurity {
    std::unique_ptr<char[]> user = processUserSid();
    std::unique_ptr<char[]> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};

    // Null when the descriptor can't be made: the system's default applies then.
    SECURITY_ATTRIBUTES* get() {
        if (!user)
            return nullptr;
        const PSID sid = sidOf(user);
        const DWORD aclSize = DWORD(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        acl = std::make_unique<char[]>(aclSize);
        const PACL list = reinterpret_cast<PACL>(acl.get());
        if (!InitializeAcl(list, aclSize, ACL_REVISION) ||
            !AddAccessAllowedAce(list, ACL_REVISION, MUTEX_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&descriptor, sid, FALSE) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE))
            return nullptr;
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = &descriptor;
        attributes.bInheritHandle = FALSE;
        return &attributes;
    }
};

// Whether the mutex was made by this account: one that another account made first (to keep this
// user's copy from starting, or to answer for it) is not this user's running copy.
bool madeByThisUser(HANDLE mutex) {
    const std::unique_ptr<char[]> user = processUserSid();
    if (!user)
        return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const bool same = owner && EqualSid(owner, sidOf(user));
    LocalFree(descriptor);
    return same;
}

} // namespace
#endif

QString SingleInstance::serverName() const {
#ifdef _WIN32
    // Named pipes live in one namespace for the machine; the account name keeps copies of other
    // users apart.
    return name_ + QLatin1Char('-') + accountName();
#else
    return QDir(dir_).filePath(name_ + QStringLiteral(".socket"));
#endif
}

#ifdef _WIN32
QString SingleInstance::mutexName() const {
    // One mutex per user in the session's namespace; "\\" may not appear after the prefix.
    QString ownName = serverName();
    ownName.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QStringLiteral("Local\\") + ownName;
}
#endif

bool SingleInstance::tryBecomePrimary() {
#ifdef _WIN32
    const std::wstring wideName = mutexName().toStdWString();
    OwnMutexSecurity security;
    HANDLE mutex = CreateMutexW(security.get(), FALSE, wideName.c_str());
    // Not made at all (another account's mutex of that name, closed to this one): better one
    // copy too many than none at all.
    if (!mutex)
        return true;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (!madeByThisUser(mutex)) {
            CloseHandle(mutex);
            return true;
        }
        // This user's first copy holds it; the caller asks that copy to come to the front.
        CloseHandle(mutex);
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
#ifdef _WIN32
    // Windows lets only the process the user is working in hand the foreground on: this copy,
    // just started, allows the first one to take it.
    ULONG primary = 0;
    if (GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socket.socketDescriptor()), &primary))
        AllowSetForegroundWindow(primary);
#endif
    socket.write(RaiseRequest);
    const bool sent = socket.waitForBytesWritten(timeoutMs);
    socket.waitForDisconnected(timeoutMs);
    return sent;
}
