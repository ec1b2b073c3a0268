// The Windows forms of the platform code, run under Wine: the password sealed with DPAPI and bound
// to what it was sealed with, the settings file's places (%APPDATA%, the installed copy), the
// settings saved and loaded through DPAPI, one running copy (the named mutex and the pipe, between
// real processes of the program), files replaced with MoveFileExW and flushed with
// FlushFileBuffers, and files that must be regular ones.
#include "app/app_info.h"
#include "app/password_protection.h"
#include "app/settings_file.h"
#include "app/single_instance.h"
#include "app/user_config_dir.h"
#include "bytes.h"
#include "io/file_identity.h"
#include "io/file_layer.h"
#include "io/regular_file.h"
#include "session/app_error.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <windows.h>

namespace {

// Gives std::string rather than QByteArray, so that QCOMPARE can set the bytes against std::string
// literals of the same type.
std::string bytesOfFile(const QString& path) {
    return contentsOf(path).toStdString();
}

// Hidden and system entries are listed too, so a temporary file left behind under such an
// attribute still shows up when a test expects exactly one name.
QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// The program as built beside the tests.
QString programPath() {
    // With TALVIREN_BINARY_DIR unset the path starts at "/src", and the existence check in
    // secondProgramEndsWhileTheFirstRuns fails with that path as its message.
    return qEnvironmentVariable("TALVIREN_BINARY_DIR") +
           QStringLiteral("/src/talviren-imap-downloader.exe");
}

// Whether a running copy of the program holds its mutex, looked at without taking it (a probe
// that took it would make the program that starts next think it is the second copy).
bool programHoldsItsMutex() {
    // This object only lends its name: tryBecomePrimary is not called on it, so the probe itself
    // does not become the primary copy.
    const std::wstring name = SingleInstance(AppInfo::Title).mutexName().toStdWString();
    // OpenMutexW opens a mutex that exists and does not create one, so a null handle is the answer
    // "no copy holds it".
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (!mutex)
        return false;
    // A named mutex lives as long as a handle to it is open. Kept open here, the probe's own
    // handle would hold the name after the program ended, and waiting for it to vanish would time
    // out.
    CloseHandle(mutex);
    return true;
}

} // namespace

class TestWindowsForms : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this once before the tests, so what it sets up holds for all of them.
    void initTestCase() { isolateUserDirs(); }

    void dpapiOpensWithTheSameBinding_data();
    void dpapiOpensWithTheSameBinding();
    void dpapiRefusesAnotherBindingOrAChangedBlock();

    void userFolderIsInAppData();
    void installedCopyKeepsSettingsInAppData();
    void settingsRoundTripThroughDpapi();
    void changedHostLineLeavesThePasswordUnread();

    void secondInstanceInOneProcessIsRefused();
    void secondInstanceRaisesTheFirst();
    void secondProgramEndsWhileTheFirstRuns();

    void replaceWholePutsTheNewBytesInPlace();
    void replaceOntoAFolderFailsWithTheSystemsReason();
    void writerFlushesAndKeepsItsLength();

    void regularFileReadsAndRefuses();
};

void TestWindowsForms::dpapiOpensWithTheSameBinding_data() {
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("binding");
    QTest::newRow("plain") << QByteArray("secret") << QByteArray("host 9:127.0.0.1 user 4:demo");
    QTest::newRow("empty binding") << QByteArray("secret") << QByteArray();
    // The length 8 is given because the literal holds a zero: six letters, the zero and "x".
    // Without it QByteArray would stop at the zero and the row would test six bytes only.
    QTest::newRow("Windows-1251 bytes and a zero")
        << QByteArray("\xcf\xe0\xf0\xee\xeb\xfc\0x", 8) << QByteArray("host 1:h user 1:\xe9");
}

void TestWindowsForms::dpapiOpensWithTheSameBinding() {
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, binding);
    PasswordProtector& protector = PasswordProtector::forThisUser();
    // An empty string from prepare() means success; otherwise QCOMPARE shows the text that came
    // back.
    QCOMPARE(protector.prepare(), QString());
    const std::optional<std::string> block = protector.protect(view(password), view(binding));
    QVERIFY(block);
    QVERIFY(block->size() > std::size_t(password.size()));
    // The password must not stand readable in the block. A password of one byte is let off, since
    // a single byte can turn up in sealed data by chance; the rows here have 6, 6 and 8 bytes, so
    // the search counts for each.
    QVERIFY(block->find(view(password)) == std::string::npos || password.size() < 2);
    const std::optional<std::string> plain = protector.unprotect(*block, view(binding));
    QVERIFY(plain);
    QCOMPARE(bytesOf(*plain), password);
}

void TestWindowsForms::dpapiRefusesAnotherBindingOrAChangedBlock() {
    PasswordProtector& protector = PasswordProtector::forThisUser();
    const std::string bound = "host 9:127.0.0.1 user 4:demo";
    const std::optional<std::string> block = protector.protect("secret", bound);
    QVERIFY(block);
    // One digit of the host differs, and that is enough to refuse the block.
    QVERIFY(!protector.unprotect(*block, "host 9:127.0.0.2 user 4:demo"));
    // An empty binding is a binding like others, as the "empty binding" row shows; it does not
    // mean "open without checking".
    QVERIFY(!protector.unprotect(*block, ""));
    // The block ends in its signature: a changed byte there is a changed block. (Wine's DPAPI,
    // unlike Windows', leaves some header bytes unsigned.)
    std::string changed = *block;
    // Flipping the lowest bit changes the byte whatever its value was; writing a fixed value could
    // happen to leave it the same.
    changed.back() = char(changed.back() ^ 0x01);
    QVERIFY(!protector.unprotect(changed, bound));
    QVERIFY(!protector.unprotect("not a block", bound));
    // Sealed twice, two different blocks: nothing to learn from equal lines in two files.
    QVERIFY(protector.protect("secret", bound) != block);
}

void TestWindowsForms::userFolderIsInAppData() {
    // The environment belongs to the whole process, so the old value is kept and put back at the
    // end for the tests that run after this one.
    const QByteArray before = qgetenv("APPDATA");
    QTemporaryDir appData;
    qputenv("APPDATA", QDir::toNativeSeparators(appData.path()).toLocal8Bit());
    const QString folder = appData.path() + QStringLiteral("/talviren-imap-downloader");
    QCOMPARE(userConfigDir(), folder);
    // The slash is part of the prefix: without it a sibling folder whose name merely begins with
    // the same words would pass.
    QVERIFY(trustStorePath().startsWith(folder + QLatin1Char('/')));
    QVERIFY(unfinishedDownloadsPath().startsWith(folder + QLatin1Char('/')));
    // With no APPDATA there is no per-user folder, and the empty string says so; no other place is
    // put in its stead.
    qunsetenv("APPDATA");
    QCOMPARE(userConfigDir(), QString());
    qputenv("APPDATA", before);
}

void TestWindowsForms::installedCopyKeepsSettingsInAppData() {
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(program));
    const QString work = root.filePath(QStringLiteral("work"));
    const QString config = root.filePath(QStringLiteral("config"));

    // The portable copy: beside the program.
    QVERIFY(!SettingsFile::isInstalledIn(program));
    SettingsFile::Places places = SettingsFile::placesFor(work, program, config);
    QCOMPARE(places.executableDir, program);

    // The installed copy: its uninstaller beside it, the per-user folder only.
    writeBytes(program + QLatin1Char('/') + AppInfo::Uninstaller, "MZ");
    // The file's presence under the uninstaller's name makes the difference: the same folder gave
    // false before it was written, and two bytes of content are enough.
    QVERIFY(SettingsFile::isInstalledIn(program));
    places = SettingsFile::placesFor(work, program, config);
    // An empty executableDir takes the program's folder out of the places, which is why savePath()
    // below falls to the config folder.
    QCOMPARE(places.executableDir, QString());
    QCOMPARE(places.userConfigDir, config);
    SettingsFile file(places, PasswordProtector::forThisUser(), FileLayer::system());
    QCOMPARE(file.savePath(), config + QStringLiteral("/settings.ini"));
}

void TestWindowsForms::settingsRoundTripThroughDpapi() {
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(program));
    // The places go in the order working folder, program folder, per-user folder. Only the program
    // folder has been made on disk.
    SettingsFile file(
        {root.filePath(QStringLiteral("work")), program, root.filePath(QStringLiteral("config"))},
        PasswordProtector::forThisUser(), FileLayer::system());
    QCOMPARE(file.savePath(), program + QStringLiteral("/settings.ini"));
    SettingsEntries entries;
    entries.host = QStringLiteral("127.0.0.1");
    entries.user = QStringLiteral("demo");
    // A space, a quote and a backslash are the characters a text format is likeliest to mangle, so
    // the password must come back from the file with all three.
    entries.password = QStringLiteral("se cret \"\\");
    entries.port = QStringLiteral("143");
    entries.blockSize = QStringLiteral("20000");
    entries.mailbox = QStringLiteral("INBOX");
    // Caught here so that a failed save reports the AppError's own message.
    try {
        file.save(entries);
    } catch (const AppError& error) {
        QFAIL(qPrintable(error.message()));
    }

    const QByteArray saved = contentsOf(file.savePath());
    // Splitting at "\n" leaves the "\r" at the end of each line and an empty last item after the
    // final line end. The size is checked before lines[2], the password's line, is read.
    const QList<QByteArray> lines = saved.split('\n');
    QVERIFY(saved.endsWith("\r\n"));
    QVERIFY(lines.size() >= 6);
    QVERIFY2(lines[2].startsWith(bytesOf(settings_text::PasswordMarker)), lines[2].constData());
    // The part searched for has no quote or backslash in it, so escaping alone could not hide a
    // password written in plain text.
    QVERIFY(!saved.contains("se cret"));
    // Saving leaves no temporary file beside the settings.
    QCOMPARE(namesIn(program), QStringList{QStringLiteral("settings.ini")});

    const std::optional<LoadedSettings> loaded = file.load();
    QVERIFY(loaded);
    QVERIFY(!loaded->passwordUnreadable);
    QCOMPARE(loaded->entries.password, entries.password);
    QCOMPARE(loaded->entries.host, entries.host);
    QCOMPARE(loaded->entries.mailbox, entries.mailbox);
}

void TestWindowsForms::changedHostLineLeavesThePasswordUnread() {
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(program));
    SettingsFile file(
        {root.filePath(QStringLiteral("work")), program, root.filePath(QStringLiteral("config"))},
        PasswordProtector::forThisUser(), FileLayer::system());
    SettingsEntries entries;
    entries.host = QStringLiteral("mail.example.org");
    entries.user = QStringLiteral("demo");
    entries.password = QStringLiteral("secret");
    file.save(entries);
    QByteArray saved = contentsOf(file.savePath());
    // Only the host changes, and to one of the same length; the sealed password is left as saved.
    // What fails on loading is therefore its binding to the host, not damage to the block.
    saved.replace("mail.example.org", "mail.example.net");
    writeBytes(file.savePath(), saved);

    const std::optional<LoadedSettings> loaded = file.load();
    QVERIFY(loaded);
    // The load as a whole still succeeds: the password alone is lost, with the flag set and the
    // field empty.
    QVERIFY(loaded->passwordUnreadable);
    QCOMPARE(loaded->entries.password, QString());
}

void TestWindowsForms::secondInstanceInOneProcessIsRefused() {
    // The process id keeps the name apart from that of another run of the tests at the same time,
    // since named mutexes are seen across processes.
    const QString name = QStringLiteral("talviren-test-%1").arg(QCoreApplication::applicationPid());
    {
        SingleInstance first(name);
        QVERIFY(first.tryBecomePrimary());
        // Windows lets the thread that owns a mutex take it again, so a refusal on this same
        // thread cannot come from waiting for the mutex; it has to come from the name being in use
        // already.
        SingleInstance second(name);
        QVERIFY(!second.tryBecomePrimary());
    }
    // The first copy ended: its mutex is gone with it.
    SingleInstance next(name);
    QVERIFY(next.tryBecomePrimary());
}

void TestWindowsForms::secondInstanceRaisesTheFirst() {
    const QString name =
        QStringLiteral("talviren-raise-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(name);
    QVERIFY(first.tryBecomePrimary());
    // The spy is connected before the request is sent, so the signal cannot be missed.
    QSignalSpy raised(&first, &SingleInstance::activationRequested);
    SingleInstance second(name);
    QVERIFY(!second.tryBecomePrimary());
    QCOMPARE(second.serverName(), first.serverName());
    // The second copy waits on the pipe for the answer; the first answers on this thread's loop,
    // so the request is sent from a copy that lives on another thread.
    bool sent = false;
    // The lambda works on this function's locals by reference; "sent" is read only after the
    // thread has finished, so the two threads do not touch it at once.
    QThread* thread = QThread::create([&] {
        SingleInstance later(name);
        sent = later.notifyPrimary(5000);
    });
    thread->start();
    // Waiting must keep this thread's event loop turning: a plain thread->wait() would block the
    // first copy's answer. The limit is longer than the 5000 given to notifyPrimary, so the
    // request gives up before this wait does.
    QVERIFY(waitFor([&] { return thread->isFinished(); }, 15000));
    // Reached only once the thread has finished, as destroying a running QThread ends the program.
    delete thread;
    QVERIFY(sent);
    QVERIFY(waitFor([&] { return raised.count() == 1; }, 5000));
}

void TestWindowsForms::secondProgramEndsWhileTheFirstRuns() {
    QVERIFY2(QFile::exists(programPath()), qPrintable(programPath()));
    // A copy already running would make "first" below the second one, and the test would judge the
    // wrong process.
    QVERIFY(!programHoldsItsMutex());
    QTemporaryDir work;
    QProcess first;
    first.setWorkingDirectory(work.path());
    first.start(programPath(), {});
    QVERIFY(first.waitForStarted(30000));
    // The first copy holds the program's mutex once it has started up.
    QVERIFY(waitFor(programHoldsItsMutex, 30000));
    // Started only after the mutex is seen; started together, either process could win and the
    // roles would be left to chance.
    QProcess second;
    second.setWorkingDirectory(work.path());
    second.start(programPath(), {});
    QVERIFY(second.waitForStarted(30000));
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    // Finding another copy running is an ordinary end for the program, not an error, hence exit
    // code 0.
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
    // kill() gives the program no chance to clean up; the system closes its handles, and the mutex
    // goes with the last of them.
    first.kill();
    QVERIFY(first.waitForFinished(30000));
    // Gone with the process that held it.
    QVERIFY(waitFor([] { return !programHoldsItsMutex(); }, 30000));
}

void TestWindowsForms::replaceWholePutsTheNewBytesInPlace() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    std::string error;
    QVERIFY2(FileLayer::system().replaceWhole(path.toStdString(), "first\r\n", &error),
             error.c_str());
    QCOMPARE(bytesOfFile(path), std::string("first\r\n"));
    // The first call had no file to replace and created it; this one meets an existing file, which
    // must be replaced in full.
    QVERIFY2(FileLayer::system().replaceWhole(path.toStdString(), "second\r\n", &error),
             error.c_str());
    QCOMPARE(bytesOfFile(path), std::string("second\r\n"));
    QCOMPARE(namesIn(dir.path()), QStringList{QStringLiteral("settings.ini")});
}

void TestWindowsForms::replaceOntoAFolderFailsWithTheSystemsReason() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("taken"));
    QVERIFY(QDir().mkpath(target));
    // The folder has a file in it, so the check at the end can tell an untouched folder from one
    // removed and made again.
    writeBytes(target + QStringLiteral("/inside"), "kept");
    std::string error;
    QVERIFY(!FileLayer::system().replaceWhole(target.toStdString(), "new", &error));
    const std::string lead = "Cannot replace file \"" + target.toStdString() + "\": ";
    // rfind(lead, 0) == 0 means "starts with lead". More than three characters must follow, so
    // that a message with an empty reason does not pass.
    QVERIFY2(error.rfind(lead, 0) == 0 && error.size() > lead.size() + 3, error.c_str());
    // The temporary file is gone, the folder as it was.
    QCOMPARE(namesIn(dir.path()), QStringList{QStringLiteral("taken")});
    QCOMPARE(contentsOf(target + QStringLiteral("/inside")), QByteArray("kept"));
}

void TestWindowsForms::writerFlushesAndKeepsItsLength() {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("message.eml")).toStdString();
    std::string error;
    std::unique_ptr<FileWriter> writer =
        FileLayer::system().open(path, FileLayer::Mode::Truncate, &error);
    QVERIFY2(writer, error.c_str());
    QVERIFY(writer->write("block one;", &error));
    QVERIFY2(writer->sync(&error), error.c_str());
    // "block one;" is 10 bytes; with "two" the file comes to 13, and the appended "!" makes 14.
    QCOMPARE(writer->length(), std::int64_t(10));
    QVERIFY(writer->stillAt(10));
    QVERIFY(writer->write("two", &error));
    QVERIFY2(writer->sync(&error), error.c_str());
    QVERIFY(writer->close(&error));
    // The length is looked up by path after closing, so it is the file's own and not the writer's
    // count.
    QCOMPARE(lookAt(path).length, std::int64_t(13));

    writer = FileLayer::system().open(path, FileLayer::Mode::Append, &error);
    QVERIFY2(writer, error.c_str());
    // A writer opened to append counts from the bytes already there, 13, not from zero.
    QCOMPARE(writer->length(), std::int64_t(13));
    QVERIFY(writer->write("!", &error) && writer->sync(&error) && writer->close(&error));
    QCOMPARE(bytesOfFile(QString::fromStdString(path)), std::string("block one;two!"));

    // Append needs an existing file and fails without one, while Truncate above created its file.
    QVERIFY(!FileLayer::system().open(dir.filePath("missing").toStdString(),
                                      FileLayer::Mode::Append, &error));
}

void TestWindowsForms::regularFileReadsAndRefuses() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list"));
    writeBytes(path, "0123456789");
    // The limit is inclusive: ten bytes pass with a limit of 10 and are TooLarge with 9.
    RegularFileRead read = readRegularFileUpTo(path, 10);
    QCOMPARE(read.outcome, RegularFileRead::Outcome::Read);
    QCOMPARE(read.bytes, std::string("0123456789"));
    QCOMPARE(readRegularFileUpTo(path, 9).outcome, RegularFileRead::Outcome::TooLarge);
    QCOMPARE(readRegularFileUpTo(dir.filePath("missing"), 9).outcome,
             RegularFileRead::Outcome::Missing);
    // A folder exists, so it is Failed with a reason and not Missing; callers can tell the two
    // apart.
    read = readRegularFileUpTo(dir.path(), 9);
    QCOMPARE(read.outcome, RegularFileRead::Outcome::Failed);
    QVERIFY2(read.error.contains(QStringLiteral("not a regular file")), qPrintable(read.error));
}

// Makes main() with an application object, which QProcess and the event loop need. The .moc file
// is included below because a class with Q_OBJECT is defined in this .cpp.
QTEST_MAIN(TestWindowsForms)
#include "tst_windows_forms.moc"
