// One running copy: real processes of the program against the lock and the local socket.
#include "app/single_instance.h"
#include "test_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {

QString programPath() {
    return qEnvironmentVariable("TALVIREN_BINARY_DIR") +
           QStringLiteral("/src/talviren-imap-downloader");
}

const QString Title = QStringLiteral("TALVIREN IMAP DOWNLOADER");

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondStartAsksTheFirstAndEnds();
    void secondProgramEndsWhileFirstRuns();
    void lockOfACrashedRunDoesNotBlock();

private:
    void startProgram(QProcess& process);
    QString runtime_;
};

void TestSingleInstance::initTestCase() {
    isolateUserDirs();
    runtime_ = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
}

void TestSingleInstance::startProgram(QProcess& process) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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

QTEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
