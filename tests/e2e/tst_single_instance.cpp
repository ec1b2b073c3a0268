// One running copy: real processes of the program against the lock and the local socket, and the
// places another local user could prepare to block the program or answer for it.
#include "app/single_instance.h"
#include "test_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString programPath() {
    return qEnvironmentVariable("TALVIREN_BINARY_DIR") +
           QStringLiteral("/src/talviren-imap-downloader");
}

const QString Title = QStringLiteral("TALVIREN IMAP DOWNLOADER");

struct Entry {
    bool exists = false;
    bool isLink = false;
    bool isDir = false;
    uid_t owner = 0;
    mode_t mode = 0;
};

Entry entryAt(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, S_ISLNK(st.st_mode), S_ISDIR(st.st_mode), st.st_uid, st.st_mode & 07777};
}

// A session without a runtime folder (XDG_RUNTIME_DIR unset), its temporary folder (TMPDIR) a
// fresh one of the test's own; the environment is put back at the end.
struct WithoutRuntimeFolder {
    QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QByteArray tmp = qgetenv("TMPDIR");
    bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    QTemporaryDir temp;
    WithoutRuntimeFolder() {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
    }
    ~WithoutRuntimeFolder() {
        qputenv("XDG_RUNTIME_DIR", runtime);
        if (hadTmp)
            qputenv("TMPDIR", tmp);
        else
            qunsetenv("TMPDIR");
    }
    QString shared(const QString& name) const { return temp.filePath(name); }
    QString privateFolder() const {
        return temp.filePath(QStringLiteral("talviren-imap-downloader-%1").arg(::geteuid()));
    }
};

// Takes the lock at path as another running copy would, for as long as it lives.
struct HeldLock {
    int fd = -1;
    explicit HeldLock(const QString& path) {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~HeldLock() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondStartAsksTheFirstAndEnds();
    void secondProgramEndsWhileFirstRuns();
    void lockOfACrashedRunDoesNotBlock();
    void withoutRuntimeFolderAPrivateFolderIsUsed();
    void programWithoutRuntimeFolderStaysOneCopy();
    void privateFolderThatCanNotBeTrustedIsNotUsed_data();
    void privateFolderThatCanNotBeTrustedIsNotUsed();
    void lockFileThatIsNotTheUsersOwnIsNotUsed_data();
    void lockFileThatIsNotTheUsersOwnIsNotUsed();

private:
    void startProgram(QProcess& process, const QProcessEnvironment& env = {});
    QString runtime_;
};

void TestSingleInstance::initTestCase() {
    isolateUserDirs();
    runtime_ = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
}

void TestSingleInstance::startProgram(QProcess& process, const QProcessEnvironment& given) {
    QProcessEnvironment env = given.isEmpty() ? QProcessEnvironment::systemEnvironment() : given;
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(programPath(), {});
    QVERIFY(process.waitForStarted(10000));
}

void TestSingleInstance::secondStartAsksTheFirstAndEnds() {
    SingleInstance first(Title, runtime_);
    QVERIFY(first.tryBecomePrimary());
    QSignalSpy asked(&first, &SingleInstance::activationRequested);

    QProcess second;
    startProgram(second);
    // The second copy ends on its own, with no window, after asking the first to come forward.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 1, 5000);
}

void TestSingleInstance::secondProgramEndsWhileFirstRuns() {
    QProcess first;
    startProgram(first);
    const QString socketPath = QDir(runtime_).filePath(Title + ".socket");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath), 30000);

    QProcess second;
    startProgram(second);
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    first.terminate();
    if (!first.waitForFinished(10000))
        first.kill();
    first.waitForFinished(5000);
}

void TestSingleInstance::lockOfACrashedRunDoesNotBlock() {
    QProcess crashed;
    startProgram(crashed);
    const QString socketPath = QDir(runtime_).filePath(Title + ".socket");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath), 30000);
    ::kill(pid_t(crashed.processId()), SIGKILL);
    QVERIFY(crashed.waitForFinished(10000));
    // The lock file and the socket file are still there, but nobody holds them.
    QVERIFY(QFileInfo::exists(QDir(runtime_).filePath(Title + ".lock")));

    SingleInstance next(Title, runtime_);
    QVERIFY(next.tryBecomePrimary());
    QSignalSpy asked(&next, &SingleInstance::activationRequested);
    QProcess later;
    startProgram(later);
    QTRY_VERIFY_WITH_TIMEOUT(later.state() == QProcess::NotRunning, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 1, 5000);
}

// Qt's own stand-in for a missing runtime folder is a name in the shared temporary folder; when
// another user took that name first, the lock used to fall back to the temporary folder itself,
// where anyone can hold a lock of the same name. The program's own folder is private instead.
void TestSingleInstance::withoutRuntimeFolderAPrivateFolderIsUsed() {
    WithoutRuntimeFolder session;
    const QString qtStandIn = session.shared(
        QStringLiteral("runtime-") + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
    QVERIFY(QDir().mkpath(qtStandIn));
    QVERIFY(QFile::setPermissions(qtStandIn, QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther));
    HeldLock other(session.shared(Title + ".lock"));
    QVERIFY(other.fd >= 0);

    SingleInstance instance(Title);
    QVERIFY(instance.tryBecomePrimary());
    const Entry folder = entryAt(session.privateFolder());
    QVERIFY(folder.exists && folder.isDir && !folder.isLink);
    QCOMPARE(folder.owner, ::geteuid());
    QCOMPARE(folder.mode, mode_t(0700));
    QCOMPARE(instance.serverName(), session.privateFolder() + "/" + Title + ".socket");
    QVERIFY(QFileInfo::exists(session.privateFolder() + "/" + Title + ".lock"));
    QVERIFY(QFileInfo::exists(instance.serverName()));

    // A second copy of this user finds the lock there.
    SingleInstance second(Title);
    QVERIFY(!second.tryBecomePrimary());
}

void TestSingleInstance::programWithoutRuntimeFolderStaysOneCopy() {
    WithoutRuntimeFolder session;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", session.temp.path());
    QProcess first;
    startProgram(first, env);
    const QString socketPath = session.privateFolder() + "/" + Title + ".socket";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath), 30000);
    QCOMPARE(entryAt(session.privateFolder()).mode, mode_t(0700));

    QProcess second;
    startProgram(second, env);
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    first.terminate();
    if (!first.waitForFinished(10000))
        first.kill();
    first.waitForFinished(5000);
}

// Someone made the program's folder before it did: it is not used, so nothing there can hold the
// lock or answer at the socket; the program runs as a copy of its own instead.
void TestSingleInstance::privateFolderThatCanNotBeTrustedIsNotUsed_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("open to others") << QStringLiteral("open");
    QTest::newRow("a link to a folder") << QStringLiteral("link");
    QTest::newRow("a file") << QStringLiteral("file");
    QTest::newRow("another user's") << QStringLiteral("owner");
}

void TestSingleInstance::privateFolderThatCanNotBeTrustedIsNotUsed() {
    QFETCH(QString, kind);
    WithoutRuntimeFolder session;
    const QString planted = session.privateFolder();
    const QString elsewhere = session.shared(QStringLiteral("elsewhere"));
    const QByteArray path = QFile::encodeName(planted);
    if (kind == "open") {
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
        QCOMPARE(::chmod(path.constData(), 0777), 0);
    } else if (kind == "link") {
        QCOMPARE(::mkdir(QFile::encodeName(elsewhere).constData(), 0700), 0);
        QVERIFY(QFile::link(elsewhere, planted));
    } else if (kind == "file") {
        QFile file(planted);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        if (::geteuid() != 0)
            QSKIP("giving the folder to another user needs root");
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
        QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
    }

    QCOMPARE(SingleInstance::privateRuntimeDir(), QString());
    SingleInstance instance(Title);
    QVERIFY(instance.tryBecomePrimary());
    for (const QString& folder : {planted, elsewhere})
        if (entryAt(folder).isDir)
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                            QDir::NoDotAndDotDot),
                     QStringList());
    QVERIFY(!QFileInfo::exists(session.shared(Title + ".lock")));
}

void TestSingleInstance::lockFileThatIsNotTheUsersOwnIsNotUsed_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to another file") << QStringLiteral("link");
    QTest::newRow("another user's, held") << QStringLiteral("owner");
}

void TestSingleInstance::lockFileThatIsNotTheUsersOwnIsNotUsed() {
    QFETCH(QString, kind);
    QTemporaryDir runtime;
    const QString lockPath = runtime.filePath(Title + ".lock");
    const QString victim = runtime.filePath(QStringLiteral("victim"));
    std::unique_ptr<HeldLock> other;
    if (kind == "link") {
        QVERIFY(QFile::link(victim, lockPath));
    } else {
        if (::geteuid() != 0)
            QSKIP("giving the lock file to another user needs root");
        other = std::make_unique<HeldLock>(lockPath);
        QVERIFY(other->fd >= 0);
        QCOMPARE(::fchown(other->fd, 65534, 65534), 0);
    }

    SingleInstance instance(Title, runtime.path());
    // Not blocked by it, and not listening beside it either.
    QVERIFY(instance.tryBecomePrimary());
    QVERIFY(!QFileInfo::exists(instance.serverName()));
    QVERIFY(!entryAt(victim).exists);
}

QTEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
