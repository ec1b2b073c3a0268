// The settings file: its lines, where it is read and written, the protected password line, and a
// save that can't be completed leaving the previous file as it was.
#include "app/password_protection.h"
#include "app/settings_file.h"
#include "folder_entries.h"
#include "io/file_layer.h"
#include "session/app_error.h"
#include "session/display_text.h"

#include "bytes.h"
#include "faulty_file_layer.h"
#include "refusing_file_layer.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using Lines = settings_text::Lines;
Q_DECLARE_METATYPE(Lines)

namespace {

QList<QByteArray> linesOf(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Three folders of one test: the working directory, the executable's and the per-user one.
struct Places {
    QTemporaryDir root;
    QString work = root.filePath(QStringLiteral("work"));
    QString exe = root.filePath(QStringLiteral("bin"));
    QString config = root.filePath(QStringLiteral("config/talviren-imap-downloader"));
    QString key = root.filePath(QStringLiteral("config/talviren-imap-downloader/password.key"));
    Places() {
        QDir().mkpath(work);
        QDir().mkpath(exe);
    }
    SettingsFile::Places places() const { return {work, exe, config}; }
    QString in(const QString& dir) const { return dir + QStringLiteral("/settings.ini"); }
};

// Gives a folder made read-only back its write permission however the test ends, so that the
// temporary folders can be removed.
struct WritableAgainAtEnd {
    QString folder;
    ~WritableAgainAtEnd() { ::chmod(QFile::encodeName(folder).constData(), 0755); }
};

SettingsEntries sampleEntries() {
    return {QStringLiteral("mail.example.org"),
            QString::fromUtf8("Пользователь"),
            QString::fromUtf8("pass word Пароль №1"),
            QStringLiteral("993"),
            QStringLiteral("30000"),
            QString::fromUtf8("Входящие"),
            QStringLiteral("starttls")};
}

void compareEntries(const SettingsEntries& actual, const SettingsEntries& expected) {
    QCOMPARE(actual.host, expected.host);
    QCOMPARE(actual.user, expected.user);
    QCOMPARE(actual.password, expected.password);
    QCOMPARE(actual.port, expected.port);
    QCOMPARE(actual.blockSize, expected.blockSize);
    QCOMPARE(actual.mailbox, expected.mailbox);
    QCOMPARE(actual.security, expected.security);
}

} // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT

private slots:
    void parseLines_data();
    void parseLines();
    void composeEndsEachLineWithCrLf();
    void loadsWithDefaults_data();
    void loadsWithDefaults();
    void roundTripKeepsEveryEntryAndHidesThePassword();
    void clearPasswordLoadsAndIsProtectedAtTheNextSave();
    void lineFromAnotherKeyIsKeptUntilANewPasswordIsTyped();
    void passwordIsDroppedRatherThanSavedInTheClear();
    void loadOrder_data();
    void loadOrder();
    void missingFileLoadsNothing();
    void unreadableFileIsReported();
    void unwritableExecutableFolderFallsBack();
    void unwritableExecutableFolderFallsBackForARealUser();
    void installedProgramKeepsItsSettingsPerUser_data();
    void installedProgramKeepsItsSettingsPerUser();
    void interruptedSaveLeavesThePreviousFile_data();
    void interruptedSaveLeavesThePreviousFile();
    void saveKeepsTheFilesPermissions();
    void passwordBindingTellsEverySetApart();
    void passwordOpensOnlyForItsServerPortUserAndSecurity_data();
    void passwordOpensOnlyForItsServerPortUserAndSecurity();
    void oldFormsLoadEmptyAndAreNotWrittenAgain_data();
    void oldFormsLoadEmptyAndAreNotWrittenAgain();
    void newFileIsForTheUserAlone();
    void existingFileBecomesTheUsersAlone_data();
    void existingFileBecomesTheUsersAlone();
    void saveFollowsNoLinkPutBesideTheFile();
    void fileThatIsNoRegularFileIsRefusedWithoutWaiting_data();
    void fileThatIsNoRegularFileIsRefusedWithoutWaiting();
    void fileOverTheLimitIsRefused();
    void entriesWindows1251CannotHoldAreNotSaved_data();
    void entriesWindows1251CannotHoldAreNotSaved();
    void eighthLine_data();
    void eighthLine();
    void mailboxInAnyScriptComesBack_data();
    void mailboxInAnyScriptComesBack();
    void mailboxFromTheEighthLineOnlyAsSaved_data();
    void mailboxFromTheEighthLineOnlyAsSaved();
};

void TestSettingsFile::parseLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Lines>("lines");
    const Lines six{"h", "u", "p", "143", "20000", "INBOX"};
    QTest::newRow("CR LF") << QByteArray("h\r\nu\r\np\r\n143\r\n20000\r\nINBOX\r\n") << six;
    QTest::newRow("LF alone") << QByteArray("h\nu\np\n143\n20000\nINBOX\n") << six;
    QTest::newRow("CR alone") << QByteArray("h\ru\rp\r143\r20000\rINBOX\r") << six;
    QTest::newRow("mixed ends") << QByteArray("h\nu\r\np\r143\n20000\r\nINBOX") << six;
    QTest::newRow("sixth line without end")
        << QByteArray("h\r\nu\r\np\r\n143\r\n20000\r\nINBOX") << six;
    QTest::newRow("seventh line, the security choice")
        << QByteArray("h\r\nu\r\np\r\n143\r\n20000\r\nINBOX\r\ntls\r\n")
        << Lines{"h", "u", "p", "143", "20000", "INBOX", "tls"};
    QTest::newRow("lines after the seventh ignored")
        << QByteArray("h\r\nu\r\np\r\n143\r\n20000\r\nINBOX\r\nnone\r\nmore\r\nand more\r\n")
        << Lines{"h", "u", "p", "143", "20000", "INBOX", "none"};
    QTest::newRow("three lines") << QByteArray("h\r\nu\r\np\r\n") << Lines{"h", "u", "p"};
    QTest::newRow("empty file") << QByteArray() << Lines{};
    QTest::newRow("empty lines kept in place")
        << QByteArray("\r\n\r\n\r\n143\r\n") << Lines{"", "", "", "143"};
    QTest::newRow("CR CR is two line ends") << QByteArray("h\r\ru\r\n") << Lines{"h", "", "u"};
    QTest::newRow("LF CR is two line ends") << QByteArray("h\n\ru\r\n") << Lines{"h", "", "u"};
    QTest::newRow("spaces untouched")
        << QByteArray(" \r\n  \r\n p \r\n") << Lines{" ", "  ", " p "};
    QTest::newRow("8-bit and zero bytes")
        << QByteArray("\xCF\xE0\0x\r\n\xFF", 7) << Lines{std::string("\xCF\xE0\0x", 4), "\xFF"};
}

void TestSettingsFile::parseLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(Lines, lines);
    QCOMPARE(settings_text::parseLines(view(bytes)), lines);
}

void TestSettingsFile::composeEndsEachLineWithCrLf() {
    QCOMPARE(settings_text::composeLines({"h", "", " ", "143", "20000", "INBOX", "auto"}),
             std::string("h\r\n\r\n \r\n143\r\n20000\r\nINBOX\r\nauto\r\n"));
}

void TestSettingsFile::loadsWithDefaults_data() {
    QTest::addColumn<QByteArray>("bytes");
    // host, user, password, port, block size, mailbox, and the security choice when not "auto"
    QTest::addColumn<QStringList>("edits");
    QTest::newRow("six lines") << QByteArray("h\r\nu\r\np\r\n143\r\n30000\r\nBox\r\n")
                               << QStringList{"h", "u", "p", "143", "30000", "Box"};
    QTest::newRow("one space mailbox and block size")
        << QByteArray("h\r\nu\r\np\r\n143\r\n \r\n \r\n")
        << QStringList{"h", "u", "p", "143", "20000", "INBOX"};
    QTest::newRow("two spaces stay") << QByteArray("  \r\n  \r\n  \r\n  \r\n  \r\n  \r\n")
                                     << QStringList{"  ", "  ", "  ", "  ", "  ", "  "};
    QTest::newRow("three lines") << QByteArray("h\r\nu\r\np\r\n")
                                 << QStringList{"h", "u", "p", "", "20000", "INBOX"};
    QTest::newRow("empty file") << QByteArray() << QStringList{"", "", "", "", "20000", "INBOX"};
    QTest::newRow("LF ends") << QByteArray("h\nu\np\n143\n30000\nBox\n")
                             << QStringList{"h", "u", "p", "143", "30000", "Box"};
    QTest::newRow("block size with letters kept as it is")
        << QByteArray("h\r\nu\r\np\r\n143\r\n20k\r\nBox")
        << QStringList{"h", "u", "p", "143", "20k", "Box"};
    QTest::newRow("seventh line") << QByteArray("h\r\nu\r\np\r\n993\r\n30000\r\nBox\r\ntls\r\n")
                                  << QStringList{"h", "u", "p", "993", "30000", "Box", "tls"};
    QTest::newRow("each choice word")
        << QByteArray("h\r\nu\r\np\r\n143\r\n30000\r\nBox\r\nnone\r\n")
        << QStringList{"h", "u", "p", "143", "30000", "Box", "none"};
    QTest::newRow("unknown choice reads as auto")
        << QByteArray("h\r\nu\r\np\r\n143\r\n30000\r\nBox\r\nssl3\r\n")
        << QStringList{"h", "u", "p", "143", "30000", "Box", "auto"};
    QTest::newRow("Windows-1251 text")
        << QByteArray("\xEF\xEE\xF7\xF2\xE0\r\n")
        << QStringList{QString::fromUtf8("почта"), "", "", "", "20000", "INBOX"};
}

void TestSettingsFile::loadsWithDefaults() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, edits);
    Places p;
    writeBytes(p.in(p.work), bytes);
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    const std::optional<LoadedSettings> loaded = file.load();
    QVERIFY(loaded);
    QCOMPARE(loaded->path, p.in(p.work));
    QVERIFY(!loaded->passwordUnreadable);
    compareEntries(loaded->entries, {edits[0], edits[1], edits[2], edits[3], edits[4], edits[5],
                                     edits.value(6, QStringLiteral("auto"))});
}

void TestSettingsFile::roundTripKeepsEveryEntryAndHidesThePassword() {
    Places p;
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    const SettingsEntries entries = sampleEntries();
    file.save(entries);

    QCOMPARE(file.savePath(), p.in(p.exe));
    const QByteArray bytes = contentsOf(p.in(p.exe));
    QVERIFY(bytes.endsWith("\r\n"));
    QCOMPARE(bytes.count("\r\n"), 7);
    const QList<QByteArray> lines = linesOf(bytes);
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines[1], bytesOf(toCp1251(entries.user)) + '\r');
    QCOMPARE(lines[5], bytesOf(toCp1251(entries.mailbox)) + '\r');
    QCOMPARE(lines[6], QByteArray("starttls\r"));
    QVERIFY(lines[2].startsWith(QByteArray(settings_text::PasswordMarker.data())));
    // Neither the password nor any word of it is in the file, in either encoding.
    for (const QString& part :
         {entries.password, QStringLiteral("pass"), QString::fromUtf8("Пароль")}) {
        QVERIFY(!bytes.contains(bytesOf(toCp1251(part))));
        QVERIFY(!bytes.contains(part.toUtf8()));
    }

    // The next run: another object, the same places and key.
    SodiumPasswordProtector nextRun(p.key);
    SettingsFile again(p.places(), nextRun, FileLayer::system());
    const std::optional<LoadedSettings> loaded = again.load();
    QVERIFY(loaded);
    QVERIFY(!loaded->passwordUnreadable);
    compareEntries(loaded->entries, entries);
}

void TestSettingsFile::clearPasswordLoadsAndIsProtectedAtTheNextSave() {
    Places p;
    writeBytes(p.in(p.exe), "h\r\nu\r\nin the clear\r\n143\r\n20000\r\nINBOX\r\n");
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    const std::optional<LoadedSettings> loaded = file.load();
    QVERIFY(loaded);
    QCOMPARE(loaded->entries.password, QStringLiteral("in the clear"));

    file.save(loaded->entries);
    const QByteArray bytes = contentsOf(p.in(p.exe));
    QVERIFY(!bytes.contains("in the clear"));
    QVERIFY(linesOf(bytes)[2].startsWith(QByteArray(settings_text::PasswordMarker.data())));
    QCOMPARE(file.load()->entries.password, QStringLiteral("in the clear"));
}

void TestSettingsFile::lineFromAnotherKeyIsKeptUntilANewPasswordIsTyped() {
    Places p;
    // Another account's file: saved with a key this account does not have.
    {
        SodiumPasswordProtector theirs(p.root.filePath(QStringLiteral("their.key")));
        SettingsFile file(p.places(), theirs, FileLayer::system());
        file.save(sampleEntries());
    }
    const QByteArray theirLine = linesOf(contentsOf(p.in(p.exe)))[2];

    SodiumPasswordProtector mine(p.key);
    SettingsFile file(p.places(), mine, FileLayer::system());
    std::optional<LoadedSettings> loaded = file.load();
    QVERIFY(loaded);
    QVERIFY(loaded->passwordUnreadable);
    QCOMPARE(loaded->entries.password, QString());
    QCOMPARE(loaded->entries.user, sampleEntries().user);

    // Saved untouched: the line comes back byte for byte.
    file.save(loaded->entries);
    QCOMPARE(linesOf(contentsOf(p.in(p.exe)))[2], theirLine);
    // Still unreadable on the next start, and still kept.
    loaded = file.load();
    QVERIFY(loaded->passwordUnreadable);

    // A password typed since replaces it, protected with this account's key.
    loaded->entries.password = QStringLiteral("typed anew");
    file.save(loaded->entries);
    QVERIFY(linesOf(contentsOf(p.in(p.exe)))[2] != theirLine);
    loaded = file.load();
    QVERIFY(!loaded->passwordUnreadable);
    QCOMPARE(loaded->entries.password, QStringLiteral("typed anew"));
}

void TestSettingsFile::passwordIsDroppedRatherThanSavedInTheClear() {
    Places p;
    QDir().mkpath(p.config);
    writeBytes(p.key, QByteArray(32, 'k'));
    QCOMPARE(::chmod(QFile::encodeName(p.key).constData(), 0644), 0);
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    QVERIFY(!file.prepareProtection().isEmpty());

    SettingsEntries entries = sampleEntries();
    entries.password = QStringLiteral("never in the clear");
    file.save(entries);
    const QList<QByteArray> lines = linesOf(contentsOf(p.in(p.exe)));
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines[2], QByteArray("\r"));
    QCOMPARE(lines[3], QByteArray("993\r"));
    // The key is left as it was: it may be the only way back to passwords saved earlier.
    QCOMPARE(contentsOf(p.key), QByteArray(32, 'k'));
}

void TestSettingsFile::loadOrder_data() {
    QTest::addColumn<QStringList>("filesIn"); // among work, exe, config
    QTest::addColumn<QString>("expected");    // work, exe, config or empty
    QTest::newRow("working dir first") << QStringList{"work", "exe", "config"} << "work";
    QTest::newRow("then the save place") << QStringList{"exe", "config"} << "exe";
    QTest::newRow("then the other") << QStringList{"config"} << "config";
    QTest::newRow("none") << QStringList{} << "";
}

void TestSettingsFile::loadOrder() {
    QFETCH(QStringList, filesIn);
    QFETCH(QString, expected);
    Places p;
    QDir().mkpath(p.config);
    const QMap<QString, QString> dirs{{"work", p.work}, {"exe", p.exe}, {"config", p.config}};
    for (const QString& name : filesIn)
        writeBytes(p.in(dirs[name]), name.toUtf8() + "\r\n");
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    QCOMPARE(file.loadPath(), expected.isEmpty() ? QString() : p.in(dirs[expected]));
    const std::optional<LoadedSettings> loaded = file.load();
    QCOMPARE(loaded.has_value(), !expected.isEmpty());
    if (loaded)
        QCOMPARE(loaded->entries.host, expected);
}

void TestSettingsFile::missingFileLoadsNothing() {
    Places p;
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    QCOMPARE(file.load(), std::nullopt);
}

void TestSettingsFile::unreadableFileIsReported() {
    Places p;
    // Something named settings.ini that can't be read as a file, whoever runs the test.
    QVERIFY(QDir().mkpath(p.in(p.work)));
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    try {
        file.load();
        QFAIL("loading did not fail");
    } catch (const AppError& error) {
        QVERIFY2(error.message().startsWith(
                     QStringLiteral("Cannot open file \"%1\": ").arg(p.in(p.work))),
                 qPrintable(error.message()));
    }
}

void TestSettingsFile::unwritableExecutableFolderFallsBack() {
    Places p;
    FolderRefusingFileLayer layer(p.exe);
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, layer);
    file.save(sampleEntries());
    QVERIFY(!QFile::exists(p.in(p.exe)));
    QVERIFY(!QFile::exists(p.in(p.exe) + ".tmp"));
    QVERIFY(QFile::exists(p.in(p.config)));
    const std::optional<LoadedSettings> loaded = file.load();
    QVERIFY(loaded);
    QCOMPARE(loaded->path, p.in(p.config));
    compareEntries(loaded->entries, sampleEntries());

    // With no place at all that can be written, the save fails with the system's messages.
    FolderRefusingFileLayer nowhere(p.root.path());
    SettingsFile stuck(p.places(), protector, nowhere);
    try {
        stuck.save(sampleEntries());
        QFAIL("saving did not fail");
    } catch (const AppError& error) {
        const QStringList messages = error.message().split('\r');
        QCOMPARE(messages.size(), 2);
        QVERIFY(messages[0].contains(p.exe) && messages[0].contains(std::strerror(EACCES)));
        QVERIFY(messages[1].contains(p.config) && messages[1].contains(std::strerror(EACCES)));
    }
}

// The same with a real folder the user can't write: as root, the test runs itself again as the
// unprivileged user "nobody" (root ignores permission bits).
void TestSettingsFile::unwritableExecutableFolderFallsBackForARealUser() {
    if (::geteuid() == 0) {
        if (qEnvironmentVariableIsSet("TALVIREN_UNPRIVILEGED_CHILD"))
            QFAIL("setpriv did not drop root");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("setpriv is not installed");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TALVIREN_UNPRIVILEGED_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setWorkingDirectory(QStringLiteral("/tmp"));
        child.start(setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                              QCoreApplication::applicationFilePath(),
                              "unwritableExecutableFolderFallsBackForARealUser"});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        if (child.exitCode() == 126 || child.exitCode() == 127)
            QSKIP(qPrintable("the test program can't be run as nobody here: " + output));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.constData());
        return;
    }
    Places p;
    QDir().mkpath(p.config);
    writeBytes(p.in(p.exe), "exe\r\n");
    writeBytes(p.in(p.config), "config\r\n");
    QCOMPARE(::chmod(QFile::encodeName(p.exe).constData(), 0555), 0);
    const WritableAgainAtEnd restore{p.exe};
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    // The per-user file is the one saved to, so it is read before the one beside the program.
    QCOMPARE(file.savePath(), p.in(p.config));
    QCOMPARE(file.load()->entries.host, QStringLiteral("config"));
    file.save(sampleEntries());
    QCOMPARE(contentsOf(p.in(p.exe)), QByteArray("exe\r\n"));
    QCOMPARE(file.load()->path, p.in(p.config));
    compareEntries(file.load()->entries, sampleEntries());
    // Without a per-user file, the one beside the program still loads.
    QVERIFY(QFile::remove(p.in(p.config)));
    QCOMPARE(file.load()->entries.host, QStringLiteral("exe"));
}

// Installed, the program's folder is a system folder (bin beside share/applications holding the
// program's desktop entry): settings go to and come from the per-user folder only, even when that
// folder can be written, as it can for root. Run from its build folder, the program keeps them
// beside itself.
void TestSettingsFile::installedProgramKeepsItsSettingsPerUser_data() {
    QTest::addColumn<QString>("desktopEntry"); // under share/applications beside bin; "" for none
    QTest::addColumn<bool>("installed");
    QTest::newRow("build folder") << QString() << false;
    QTest::newRow("installed") << QStringLiteral(TALVIREN_APP_ID ".desktop") << true;
    QTest::newRow("another program's entry")
        << QStringLiteral("org.example.Other.desktop") << false;
}

void TestSettingsFile::installedProgramKeepsItsSettingsPerUser() {
    QFETCH(QString, desktopEntry);
    QFETCH(bool, installed);
    Places p;
    if (!desktopEntry.isEmpty()) {
        QVERIFY(QDir().mkpath(p.root.filePath("share/applications")));
        writeBytes(p.root.filePath("share/applications/" + desktopEntry), "[Desktop Entry]\n");
    }
    QCOMPARE(SettingsFile::isInstalledIn(p.exe), installed);
    writeBytes(p.in(p.exe), "beside the program\r\n");

    SodiumPasswordProtector protector(p.key);
    SettingsFile file(SettingsFile::placesFor(p.work, p.exe, p.config), protector,
                      FileLayer::system());
    QCOMPARE(file.savePath(), installed ? p.in(p.config) : p.in(p.exe));
    // A file left beside an installed program is not read either.
    QCOMPARE(file.loadPath(), installed ? QString() : p.in(p.exe));
    file.save(sampleEntries());
    QCOMPARE(QFile::exists(p.in(p.config)), installed);
    QCOMPARE(contentsOf(p.in(p.exe)) == QByteArray("beside the program\r\n"), installed);
    compareEntries(file.load()->entries, sampleEntries());
}

void TestSettingsFile::interruptedSaveLeavesThePreviousFile_data() {
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("failRename");
    QTest::newRow("nothing written") << qint64(0) << false;
    QTest::newRow("first line written") << qint64(10) << false;
    QTest::newRow("cut in the password line") << qint64(60) << false;
    QTest::newRow("written, rename refused") << qint64(1 << 20) << true;
}

void TestSettingsFile::interruptedSaveLeavesThePreviousFile() {
    QFETCH(qint64, budget);
    QFETCH(bool, failRename);
    Places p;
    SodiumPasswordProtector protector(p.key);
    {
        SettingsFile before(p.places(), protector, FileLayer::system());
        before.save(sampleEntries());
    }
    const QByteArray previous = contentsOf(p.in(p.exe));
    QVERIFY(previous.size() > 61);

    FaultyFileLayer layer(budget);
    layer.setFailReplace(failRename);
    // No per-user folder: the executable's is the only place.
    SettingsFile file({p.work, p.exe, QString()}, protector, layer);
    SettingsEntries changed = sampleEntries();
    changed.host = QStringLiteral("other.example.org");
    QVERIFY_THROWS_EXCEPTION(AppError, file.save(changed));
    QCOMPARE(contentsOf(p.in(p.exe)), previous);
    QCOMPARE(QDir(p.exe).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("settings.ini")});
}

void TestSettingsFile::saveKeepsTheFilesPermissions() {
    Places p;
    writeBytes(p.in(p.exe), "old\r\n");
    QVERIFY(QFile::setPermissions(p.in(p.exe), QFile::ReadOwner | QFile::WriteOwner));
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    file.save(sampleEntries());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(p.in(p.exe)).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QVERIFY(contentsOf(p.in(p.exe)).startsWith("mail.example.org\r\n"));
}

void TestSettingsFile::passwordBindingTellsEverySetApart() {
    using settings_text::passwordBinding;
    QCOMPARE(passwordBinding("mail.example.org", "993", "bob", "tls"),
             std::string("host 16:mail.example.org port 3:993 user 3:bob security 3:tls"));
    // A part of one line moved into the next (or the other way) gives other bytes.
    QVERIFY(passwordBinding("ab", "1", "c", "auto") != passwordBinding("a", "1", "bc", "auto"));
    QVERIFY(passwordBinding("a", "14", "3", "auto") != passwordBinding("a", "1", "43", "auto"));
    QVERIFY(passwordBinding("a port 1:1", "", "b", "none") !=
            passwordBinding("a", "1", "b", "none"));
    QVERIFY(passwordBinding("", "", "", "") != passwordBinding(" ", "", "", ""));
    QVERIFY(passwordBinding("h", "143", "u", "none") != passwordBinding("h", "143", "u", "auto"));
}

// A line of the file was changed after the password was saved: by hand, or by someone who would
// have the saved password sent to a listener of their own, or over a line without encryption (a
// settings.ini in the working folder is read first, so a copy put there is enough).
void TestSettingsFile::passwordOpensOnlyForItsServerPortUserAndSecurity_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("replacement"); // the line's new bytes; "-" removes the line
    QTest::addColumn<bool>("opens");
    QTest::newRow("unchanged") << 2 << QByteArray() << true;
    QTest::newRow("another host") << 0 << QByteArray("evil.example.org") << false;
    QTest::newRow("host with a trailing space") << 0 << QByteArray("mail.example.org ") << false;
    QTest::newRow("another user") << 1 << QByteArray("eve") << false;
    QTest::newRow("user emptied") << 1 << QByteArray() << false;
    QTest::newRow("another port") << 3 << QByteArray("143") << false;
    QTest::newRow("port emptied") << 3 << QByteArray() << false;
    QTest::newRow("security none") << 6 << QByteArray("none") << false;
    QTest::newRow("security tls") << 6 << QByteArray("tls") << false;
    QTest::newRow("security line removed (auto)") << 6 << QByteArray("-") << false;
    QTest::newRow("security line unknown (auto)") << 6 << QByteArray("ssl3") << false;
    // The same choice in other letters is the same choice.
    QTest::newRow("security in capitals") << 6 << QByteArray("STARTTLS") << true;
    QTest::newRow("block size changed") << 4 << QByteArray("50000") << true;
    QTest::newRow("mailbox changed") << 5 << QByteArray("Archive") << true;
}

void TestSettingsFile::passwordOpensOnlyForItsServerPortUserAndSecurity() {
    QFETCH(int, line);
    QFETCH(QByteArray, replacement);
    QFETCH(bool, opens);
    Places p;
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    file.save(sampleEntries());
    QList<QByteArray> lines = linesOf(contentsOf(p.in(p.exe)));
    QCOMPARE(lines.size(), 7);
    const QByteArray passwordLine = lines[2];
    if (line != 2) {
        if (replacement == "-")
            lines.removeAt(line);
        else
            lines[line] = replacement + '\r';
    }
    // Into the working folder, where a file is looked for first.
    writeBytes(p.in(p.work), lines.join('\n') + '\n');

    SodiumPasswordProtector nextRun(p.key);
    SettingsFile again(p.places(), nextRun, FileLayer::system());
    std::optional<LoadedSettings> loaded = again.load();
    QVERIFY(loaded);
    QCOMPARE(loaded->path, p.in(p.work));
    QCOMPARE(loaded->passwordUnreadable, !opens);
    QVERIFY(!loaded->passwordInOldForm);
    QCOMPARE(loaded->entries.password, opens ? sampleEntries().password : QString());
    if (opens)
        return;
    // As with any line that can't be opened, it is kept until a password is typed.
    again.save(loaded->entries);
    QCOMPARE(linesOf(contentsOf(again.savePath()))[2], passwordLine);
}

// Files saved by earlier versions: a line sealed with the key alone, and one sealed with the host
// and user name alone. Neither says which port and security the password was for.
void TestSettingsFile::oldFormsLoadEmptyAndAreNotWrittenAgain_data() {
    QTest::addColumn<QByteArray>("marker");
    QTest::newRow("sealed with nothing beside it") << QByteArray("TIDPW1:");
    QTest::newRow("sealed with host and user name") << QByteArray("TIDPW2:");
}

void TestSettingsFile::oldFormsLoadEmptyAndAreNotWrittenAgain() {
    QFETCH(QByteArray, marker);
    Places p;
    SodiumPasswordProtector protector(p.key);
    QCOMPARE(protector.prepare(), QString());
    const QByteArray key = contentsOf(p.key);
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    const std::string plain = toCp1251(sampleEntries().password);
    const auto* plainBytes = reinterpret_cast<const unsigned char*>(plain.data());
    QByteArray block;
    if (marker == "TIDPW1:") {
        block.resize(
            qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size()));
        auto* out = reinterpret_cast<unsigned char*>(block.data());
        randombytes_buf(out, crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, plainBytes, plain.size(), out,
                              keyBytes);
    } else {
        const std::string bound = "host 16:mail.example.org user 3:bob";
        constexpr std::size_t nonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
        block.resize(
            qsizetype(nonceBytes + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES));
        auto* out = reinterpret_cast<unsigned char*>(block.data());
        randombytes_buf(out, nonceBytes);
        crypto_aead_xchacha20poly1305_ietf_encrypt(
            out + nonceBytes, nullptr, plainBytes, plain.size(),
            reinterpret_cast<const unsigned char*>(bound.data()), bound.size(), nullptr, out,
            keyBytes);
    }
    const QByteArray oldLine = marker + block.toBase64();
    writeBytes(p.in(p.exe),
               "mail.example.org\r\nbob\r\n" + oldLine + "\r\n993\r\n20000\r\nINBOX\r\nnone\r\n");

    SettingsFile file(p.places(), protector, FileLayer::system());
    std::optional<LoadedSettings> loaded = file.load();
    QVERIFY(loaded);
    QVERIFY(loaded->passwordInOldForm);
    QVERIFY(!loaded->passwordUnreadable);
    QCOMPARE(loaded->entries.password, QString());
    QCOMPARE(loaded->entries.host, QStringLiteral("mail.example.org"));

    // Closed without a password typed: the line goes, as it can never open again.
    file.save(loaded->entries);
    QCOMPARE(linesOf(contentsOf(p.in(p.exe)))[2], QByteArray("\r"));
    loaded = file.load();
    QVERIFY(!loaded->passwordInOldForm);
    QVERIFY(!loaded->passwordUnreadable);

    // Typed once, it is sealed in the present form.
    loaded->entries.password = sampleEntries().password;
    file.save(loaded->entries);
    QVERIFY(linesOf(contentsOf(p.in(p.exe)))[2].startsWith("TIDPW3:"));
    QCOMPARE(file.load()->entries.password, sampleEntries().password);
}

void TestSettingsFile::newFileIsForTheUserAlone() {
    Places p;
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    // With no umask to narrow it, whatever mode the file is created with shows in full.
    const mode_t previousMask = ::umask(0);
    file.save(sampleEntries());
    ::umask(previousMask);
    QCOMPARE(modeOf(p.in(p.exe)), mode_t(0600));
    QCOMPARE(namesBesides(p.exe, QStringLiteral("settings.ini")), QStringList());
    compareEntries(file.load()->entries, sampleEntries());
}

void TestSettingsFile::existingFileBecomesTheUsersAlone_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("0600") << 0600;
    QTest::newRow("0640") << 0640;
    QTest::newRow("0644") << 0644;
    QTest::newRow("0666") << 0666;
    QTest::newRow("0400") << 0400;
}

// The file holds the sealed password: whatever an earlier file (a copy made with other
// permissions, say) allowed, the saved one is the user's alone.
void TestSettingsFile::existingFileBecomesTheUsersAlone() {
    QFETCH(int, mode);
    Places p;
    writeBytes(p.in(p.exe), "old\r\n");
    QCOMPARE(::chmod(QFile::encodeName(p.in(p.exe)).constData(), mode_t(mode)), 0);
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    file.save(sampleEntries());
    QCOMPARE(modeOf(p.in(p.exe)), mode_t(0600));
    QVERIFY(contentsOf(p.in(p.exe)).startsWith("mail.example.org\r\n"));
    QCOMPARE(namesBesides(p.exe, QStringLiteral("settings.ini")), QStringList());
    compareEntries(file.load()->entries, sampleEntries());
}

// Links put beside the file under the names a temporary file might take: the save writes through
// none of them.
void TestSettingsFile::saveFollowsNoLinkPutBesideTheFile() {
    Places p;
    const QString victim = p.root.filePath(QStringLiteral("victim"));
    writeBytes(victim, "not yours\n");
    QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0644), 0);
    const QString plantedName = p.in(p.exe) + QStringLiteral(".tmp");
    QVERIFY(QFile::link(victim, plantedName));

    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    file.save(sampleEntries());
    QCOMPARE(contentsOf(victim), QByteArray("not yours\n"));
    QCOMPARE(modeOf(victim), mode_t(0644));
    QVERIFY(QFileInfo(plantedName).isSymLink());
    compareEntries(file.load()->entries, sampleEntries());
    QCOMPARE(namesBesides(p.exe, QStringLiteral("settings.ini")),
             QStringList{QStringLiteral("settings.ini.tmp")});
}

void TestSettingsFile::fileThatIsNoRegularFileIsRefusedWithoutWaiting_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("character device") << QStringLiteral("device");
}

void TestSettingsFile::fileThatIsNoRegularFileIsRefusedWithoutWaiting() {
    QFETCH(QString, kind);
    Places p;
    const QByteArray path = QFile::encodeName(p.in(p.work));
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (::mknod(path.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        QSKIP("making a device node needs root");
    }
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    QCOMPARE(file.loadPath(), p.in(p.work));
    // An open that waited for a writer would end the test here instead of hanging it.
    ::alarm(20);
    QString message;
    try {
        file.load();
    } catch (const AppError& error) {
        message = error.message();
    }
    ::alarm(0);
    QCOMPARE(message, QStringLiteral("Cannot open file \"%1\": it is not a regular file (a pipe "
                                     "or a device, say)")
                          .arg(p.in(p.work)));
}

// A settings file is a few hundred bytes: one far larger is no settings file of the program's
// and is refused before it fills the memory; one at the limit still loads.
void TestSettingsFile::fileOverTheLimitIsRefused() {
    Places p;
    QByteArray bytes = "h\r\nu\r\np\r\n143\r\n20000\r\nINBOX\r\nauto\r\n";
    bytes += QByteArray(qsizetype(SettingsFile::MaxBytes) - bytes.size(), 'x');
    QCOMPARE(bytes.size(), qsizetype(64 * 1024));
    writeBytes(p.in(p.work), bytes);
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    QCOMPARE(file.load()->entries.host, QStringLiteral("h"));

    writeBytes(p.in(p.work), bytes + 'x');
    QString message;
    try {
        file.load();
    } catch (const AppError& error) {
        message = error.message();
    }
    QCOMPARE(
        message,
        QStringLiteral("Cannot read file \"%1\": it is larger than 65536 bytes").arg(p.in(p.work)));
}

// What Windows-1251 can't hold would be saved with '?' in its place: another user name, another
// password. Such an entry is saved as an empty line instead.
void TestSettingsFile::entriesWindows1251CannotHoldAreNotSaved_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("userSaved");
    QTest::addColumn<bool>("passwordSaved");
    QTest::newRow("password") << QStringLiteral("bob") << QString::fromUtf8("pass\u2713")
                              << QStringLiteral("bob") << false;
    QTest::newRow("user name") << QString::fromUtf8("bob\u4e2d") << QStringLiteral("secret")
                               << QString() << true;
    QTest::newRow("both") << QString::fromUtf8("\u00e6\u00f8") << QString::fromUtf8("\U0001F511")
                          << QString() << false;
    QTest::newRow("Cyrillic fits")
        << QString::fromUtf8("Пользователь") << QString::fromUtf8("Пароль")
        << QString::fromUtf8("Пользователь") << true;
}

void TestSettingsFile::entriesWindows1251CannotHoldAreNotSaved() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, userSaved);
    QFETCH(bool, passwordSaved);
    Places p;
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    SettingsEntries entries = sampleEntries();
    entries.user = user;
    entries.password = password;
    file.save(entries);
    const QByteArray bytes = contentsOf(p.in(p.exe));
    QVERIFY(!linesOf(bytes)[1].contains('?'));
    QCOMPARE(linesOf(bytes)[2].isEmpty() || linesOf(bytes)[2] == "\r", !passwordSaved);
    const std::optional<LoadedSettings> loaded = file.load();
    QCOMPARE(loaded->entries.user, userSaved);
    QCOMPARE(loaded->entries.password, passwordSaved ? password : QString());
    QVERIFY(!loaded->passwordUnreadable);
    QCOMPARE(loaded->entries.host, entries.host);
}

void TestSettingsFile::eighthLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("six lines") << QByteArray("h\r\nu\r\np\r\n143\r\n20000\r\nINBOX\r\n")
                               << QByteArray();
    QTest::newRow("seven lines") << QByteArray("h\r\nu\r\np\r\n143\r\n20000\r\n???\r\nauto\r\n")
                                 << QByteArray();
    QTest::newRow("eighth line")
        << QByteArray("h\r\nu\r\np\r\n143\r\n20000\r\n???\r\nauto\r\nTIDMB1:\xE6\x97\xA5\r\n")
        << QByteArray("TIDMB1:\xE6\x97\xA5");
    QTest::newRow("without its line end")
        << QByteArray("h\nu\np\n1\n2\n?\nauto\nlast") << QByteArray("last");
    QTest::newRow("ninth passed over")
        << QByteArray("h\ru\rp\r1\r2\r?\rauto\reighth\rninth\r") << QByteArray("eighth");
}

void TestSettingsFile::eighthLine() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, line);
    QCOMPARE(bytesOf(settings_text::eighthLine(view(bytes))), line);
    // The seven lines read as before, whatever follows them.
    QCOMPARE(settings_text::parseLines(view(bytes)),
             settings_text::parseLines(view(bytes.left(bytes.size() - line.size()))));
}

// A mailbox name of any script comes back after a restart, and the sixth line still holds what
// earlier versions wrote, so that they read the file as before: a name Windows-1251 holds is
// written as it always was, with no further line; any other one with '?' in place of what the
// code page lacks, and whole in UTF-8 on an eighth line, which they pass over.
void TestSettingsFile::mailboxInAnyScriptComesBack_data() {
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<QByteArray>("sixthLine");
    QTest::newRow("Cyrillic") << QString::fromUtf8("Входящие/Архив")
                              << QByteArray(
                                     "\xC2\xF5\xEE\xE4\xFF\xF9\xE8\xE5/\xC0\xF0\xF5\xE8\xE2");
    QTest::newRow("CJK") << QString::fromUtf8("受信箱/日本語")
                         << QByteArray("???"
                                       "/???");
    // A '?' for each UTF-16 unit, as earlier versions wrote it.
    QTest::newRow("emoji") << QString::fromUtf8("Фото 😀") << QByteArray("\xD4\xEE\xF2\xEE ??");
    QTest::newRow("Latin beyond the code page")
        << QString::fromUtf8("Čeština & Ελληνικά") << QByteArray("?e?tina & ????????");
}

void TestSettingsFile::mailboxInAnyScriptComesBack() {
    QFETCH(QString, mailbox);
    QFETCH(QByteArray, sixthLine);
    Places p;
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    SettingsEntries entries = sampleEntries();
    entries.mailbox = mailbox;
    file.save(entries);

    const QByteArray bytes = contentsOf(p.in(p.exe));
    const QList<QByteArray> lines = linesOf(bytes);
    QCOMPARE(lines[5], sixthLine + '\r');
    QCOMPARE(lines[6], QByteArray("starttls\r"));
    if (fitsCp1251(mailbox)) {
        QCOMPARE(lines.size(), 7);
    } else {
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines[7], "TIDMB1:" + mailbox.toUtf8() + '\r');
    }
    // An earlier version reads the six or seven lines it knows.
    QCOMPARE(bytesOf(settings_text::parseLines(view(bytes))[5]), sixthLine);

    SodiumPasswordProtector nextRun(p.key);
    SettingsFile again(p.places(), nextRun, FileLayer::system());
    const std::optional<LoadedSettings> loaded = again.load();
    QVERIFY(loaded);
    compareEntries(loaded->entries, entries);

    // Saved again unchanged, every line but the password's (sealed anew) stays as it was.
    again.save(loaded->entries);
    QList<QByteArray> savedAgain = linesOf(contentsOf(p.in(p.exe)));
    QList<QByteArray> savedFirst = lines;
    savedAgain.removeAt(2);
    savedFirst.removeAt(2);
    QCOMPARE(savedAgain, savedFirst);
}

// The eighth line is taken only as this version writes it, and only while the sixth line is still
// the one saved beside it.
void TestSettingsFile::mailboxFromTheEighthLineOnlyAsSaved_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("mailbox");
    const QByteArray head = "h\r\nu\r\n\r\n143\r\n20000\r\n";
    QTest::newRow("old file, six lines") << head + "\xCF\xEE\xF7\xF2\xE0\r\n"
                                         << QString::fromUtf8("Почта");
    QTest::newRow("old file, seven lines, question marks stay") << head + "???\r\nauto\r\n"
                                                                << QStringLiteral("???");
    QTest::newRow("eighth line as saved")
        << head + "???\r\nauto\r\nTIDMB1:\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\n"
        << QString::fromUtf8("日本語");
    QTest::newRow("eighth line with LF ends")
        << QByteArray("h\nu\n\n143\n20000\n??\nauto\nTIDMB1:\xF0\x9F\x98\x80\n")
        << QString::fromUtf8("😀");
    QTest::newRow("eighth line that fits the code page")
        << head +
               "\xCF\xEE\xF7\xF2\xE0\r\nauto\r\nTIDMB1:\xD0\x9F\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0\r\n"
        << QString::fromUtf8("Почта");
    QTest::newRow("sixth line changed since")
        << head + "Archive\r\nauto\r\nTIDMB1:\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\n"
        << QStringLiteral("Archive");
    QTest::newRow("sixth line emptied since") << head + "\r\nauto\r\nTIDMB1:\xE6\x97\xA5\r\n"
                                              << QStringLiteral("INBOX");
    QTest::newRow("no marker") << head + "?\r\nauto\r\n\xE6\x97\xA5\r\n" << QStringLiteral("?");
    QTest::newRow("marker of another form") << head + "?\r\nauto\r\nTIDMB2:\xE6\x97\xA5\r\n"
                                            << QStringLiteral("?");
    QTest::newRow("no UTF-8") << head + "??\r\nauto\r\nTIDMB1:\xE6\x97\r\n" << QStringLiteral("??");
    QTest::newRow("lone surrogate in UTF-8") << head + "?\r\nauto\r\nTIDMB1:\xED\xA0\xBD\r\n"
                                             << QStringLiteral("?");
}

void TestSettingsFile::mailboxFromTheEighthLineOnlyAsSaved() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, mailbox);
    Places p;
    writeBytes(p.in(p.work), bytes);
    SodiumPasswordProtector protector(p.key);
    SettingsFile file(p.places(), protector, FileLayer::system());
    const std::optional<LoadedSettings> loaded = file.load();
    QVERIFY(loaded);
    QCOMPARE(loaded->entries.mailbox, mailbox);
    QCOMPARE(loaded->entries.host, QStringLiteral("h"));
    QCOMPARE(loaded->entries.blockSize, QStringLiteral("20000"));
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settings_file.moc"
