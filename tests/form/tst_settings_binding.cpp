// The window's six entries and the settings file: what start-up loads into them, what it tells
// the user, and what closing saves.
#include "app/password_protection.h"
#include "app/settings_binding.h"
#include "app/settings_file.h"
#include "io/file_layer.h"
#include "session/app_error.h"
#include "session/controls.h"
#include "session/prompts.h"

#include "bytes.h"
#include "faulty_file_layer.h"
#include "refusing_file_layer.h"
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

// Records every box shown; the binding asks no questions.
class RecordingPrompts : public Prompts {
public:
    QStringList shown; // "warning: ...", "error: ..."
    void warning(const QString& text) override { shown << "warning: " + text; }
    void information(const QString& text) override { shown << "information: " + text; }
    void plain(const QString&, const QString& text) override { shown << "plain: " + text; }
    bool yesNo(const QString& text) override {
        shown << "yesNo: " + text;
        return false;
    }
    bool yesCancel(const QString& text) override {
        shown << "yesCancel: " + text;
        return false;
    }
    std::optional<QString> inputBox(const QString&, const QString& prompt,
                                    const QString&) override {
        shown << "inputBox: " + prompt;
        return std::nullopt;
    }
    std::optional<SaveChoice> saveDialog(const QString& title, const QStringList&,
                                         const QString&) override {
        shown << "saveDialog: " + title;
        return std::nullopt;
    }
    void errorBox(const QString& text) override { shown << "error: " + text; }
};

// The six edits with the texts of the window's design.
struct Edits {
    QLineEdit Edit2, logEdit4, passEdit5, Edit3{QStringLiteral("143")},
        Edit1{QStringLiteral("20000")}, EditMB{QStringLiteral("INBOX")};
    Controls controls() {
        Controls c;
        c.Edit2 = &Edit2;
        c.logEdit4 = &logEdit4;
        c.passEdit5 = &passEdit5;
        c.Edit3 = &Edit3;
        c.Edit1 = &Edit1;
        c.EditMB = &EditMB;
        return c;
    }
    QStringList texts() const {
        return {Edit2.text(), logEdit4.text(), passEdit5.text(),
                Edit3.text(), Edit1.text(),    EditMB.text()};
    }
};

struct Fixture {
    QTemporaryDir root;
    QString work = root.filePath(QStringLiteral("work"));
    QString exe = root.filePath(QStringLiteral("bin"));
    QString config = root.filePath(QStringLiteral("config/talviren"));
    QString key = config + QStringLiteral("/password.key");
    Fixture() {
        QDir().mkpath(work);
        QDir().mkpath(exe);
    }
    SettingsFile::Places places() const { return {work, exe, config}; }
    QString exeFile() const { return exe + QStringLiteral("/settings.ini"); }
};

QByteArray passwordLineOf(const QString& path) {
    return contentsOf(path).split('\n').value(2);
}

} // namespace

class TestSettingsBinding : public QObject {
    Q_OBJECT

private slots:
    void closingThenStartingAgainRestoresTheEntries();
    void loadFillsTheEditsInOrder_data();
    void loadFillsTheEditsInOrder();
    void unreadableFileIsShownAndStartUpGoesOn();
    void passwordOfAnotherAccountIsToldOnceAndKept();
    void untrustedKeyIsToldOnceAndNoPasswordIsSaved();
    void unwritableExecutableFolderStillLetsTheWindowClose();
    void saveThatFailsEverywhereKeepsTheWindowOpen();
};

void TestSettingsBinding::closingThenStartingAgainRestoresTheEntries() {
    Fixture f;
    SodiumPasswordProtector protector(f.key);
    {
        Edits window;
        SettingsFile file(f.places(), protector, FileLayer::system());
        RecordingPrompts prompts;
        loadSettingsInto(window.controls(), file, prompts);
        QCOMPARE(prompts.shown, QStringList());
        window.Edit2.setText(QStringLiteral("imap.example.org"));
        window.logEdit4.setText(QString::fromUtf8("Иван"));
        window.passEdit5.setText(QString::fromUtf8("a b Ж"));
        window.Edit3.setText(QStringLiteral("1143"));
        window.Edit1.setText(QStringLiteral("40000"));
        window.EditMB.setText(QStringLiteral("Archive"));
        saveSettingsFrom(window.controls(), file);
    }
    QVERIFY(!contentsOf(f.exeFile()).contains("a b"));
    Edits next;
    SettingsFile file(f.places(), protector, FileLayer::system());
    RecordingPrompts prompts;
    loadSettingsInto(next.controls(), file, prompts);
    QCOMPARE(prompts.shown, QStringList());
    QCOMPARE(next.texts(), (QStringList{"imap.example.org", QString::fromUtf8("Иван"),
                                        QString::fromUtf8("a b Ж"), "1143", "40000", "Archive"}));
}

void TestSettingsBinding::loadFillsTheEditsInOrder_data() {
    QTest::addColumn<QByteArray>("file"); // empty: no file at all
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("no file keeps the design texts")
        << QByteArray() << QStringList{"", "", "", "143", "20000", "INBOX"};
    QTest::newRow("six lines") << QByteArray("h\r\nu\r\np\r\n110\r\n30000\r\nBox\r\n")
                               << QStringList{"h", "u", "p", "110", "30000", "Box"};
    QTest::newRow("LF only, three lines")
        << QByteArray("h\nu\np\n") << QStringList{"h", "u", "p", "", "20000", "INBOX"};
    // The conversion that follows at start-up reports this text; the edit keeps it unchanged.
    QTest::newRow("block size with letters") << QByteArray("h\r\nu\r\np\r\n143\r\nabc\r\n \r\n")
                                             << QStringList{"h", "u", "p", "143", "abc", "INBOX"};
}

void TestSettingsBinding::loadFillsTheEditsInOrder() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, texts);
    Fixture f;
    if (!file.isEmpty())
        writeBytes(f.work + QStringLiteral("/settings.ini"), file);
    SodiumPasswordProtector protector(f.key);
    SettingsFile settings(f.places(), protector, FileLayer::system());
    Edits window;
    RecordingPrompts prompts;
    loadSettingsInto(window.controls(), settings, prompts);
    QCOMPARE(window.texts(), texts);
    QCOMPARE(prompts.shown, QStringList());
}

void TestSettingsBinding::unreadableFileIsShownAndStartUpGoesOn() {
    Fixture f;
    // A folder where the file should be: it exists, but can't be read as a file.
    QVERIFY(QDir().mkpath(f.work + QStringLiteral("/settings.ini")));
    SodiumPasswordProtector protector(f.key);
    SettingsFile settings(f.places(), protector, FileLayer::system());
    Edits window;
    RecordingPrompts prompts;
    loadSettingsInto(window.controls(), settings, prompts); // does not throw
    QCOMPARE(prompts.shown.size(), 1);
    QVERIFY2(prompts.shown[0].startsWith("error: Cannot open file \"" + f.work),
             qPrintable(prompts.shown[0]));
    QCOMPARE(window.texts(), (QStringList{"", "", "", "143", "20000", "INBOX"}));
}

void TestSettingsBinding::passwordOfAnotherAccountIsToldOnceAndKept() {
    Fixture f;
    {
        SodiumPasswordProtector theirs(f.root.filePath(QStringLiteral("their.key")));
        SettingsFile file(f.places(), theirs, FileLayer::system());
        file.save({"h", "them", "their secret", "143", "20000", "INBOX"});
    }
    const QByteArray theirLine = passwordLineOf(f.exeFile());
    SodiumPasswordProtector mine(f.key);

    // Closed without touching the password: their line stays as it was.
    {
        Edits window;
        SettingsFile file(f.places(), mine, FileLayer::system());
        RecordingPrompts prompts;
        loadSettingsInto(window.controls(), file, prompts);
        QCOMPARE(prompts.shown, QStringList{"warning: " + unreadablePasswordNote});
        QCOMPARE(window.passEdit5.text(), QString());
        QCOMPARE(window.logEdit4.text(), QStringLiteral("them"));
        saveSettingsFrom(window.controls(), file);
        QCOMPARE(passwordLineOf(f.exeFile()), theirLine);
    }
    // A password typed in its place is saved, readable by this account.
    {
        Edits window;
        SettingsFile file(f.places(), mine, FileLayer::system());
        RecordingPrompts prompts;
        loadSettingsInto(window.controls(), file, prompts);
        QCOMPARE(prompts.shown.size(), 1);
        window.passEdit5.setText(QStringLiteral("mine now"));
        saveSettingsFrom(window.controls(), file);
        QVERIFY(passwordLineOf(f.exeFile()) != theirLine);
    }
    Edits window;
    SettingsFile file(f.places(), mine, FileLayer::system());
    RecordingPrompts prompts;
    loadSettingsInto(window.controls(), file, prompts);
    QCOMPARE(prompts.shown, QStringList());
    QCOMPARE(window.passEdit5.text(), QStringLiteral("mine now"));
}

void TestSettingsBinding::untrustedKeyIsToldOnceAndNoPasswordIsSaved() {
    Fixture f;
    {
        SodiumPasswordProtector before(f.key);
        SettingsFile file(f.places(), before, FileLayer::system());
        file.save({"h", "u", "old secret", "143", "20000", "INBOX"});
    }
    QVERIFY(QFile::setPermissions(f.key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    const QByteArray key = contentsOf(f.key);

    SodiumPasswordProtector protector(f.key);
    SettingsFile file(f.places(), protector, FileLayer::system());
    Edits window;
    RecordingPrompts prompts;
    loadSettingsInto(window.controls(), file, prompts);
    // One note: the key's, which also explains why the saved password did not load.
    QCOMPARE(prompts.shown.size(), 1);
    QVERIFY2(prompts.shown[0].startsWith("warning: The key file \"" + f.key + "\" can be read"),
             qPrintable(prompts.shown[0]));
    QCOMPARE(window.passEdit5.text(), QString());

    window.passEdit5.setText(QStringLiteral("new secret"));
    saveSettingsFrom(window.controls(), file);
    const QByteArray saved = contentsOf(f.exeFile());
    QVERIFY(!saved.contains("new secret"));
    QCOMPARE(passwordLineOf(f.exeFile()), QByteArray("\r"));
    QCOMPARE(contentsOf(f.key), key);
}

void TestSettingsBinding::unwritableExecutableFolderStillLetsTheWindowClose() {
    Fixture f;
    FolderRefusingFileLayer layer(f.exe);
    SodiumPasswordProtector protector(f.key);
    SettingsFile file(f.places(), protector, layer);
    Edits window;
    window.Edit2.setText(QStringLiteral("kept.example.org"));
    saveSettingsFrom(window.controls(), file); // no AppError: the close goes on
    QVERIFY(
        contentsOf(f.config + QStringLiteral("/settings.ini")).startsWith("kept.example.org\r\n"));
}

void TestSettingsBinding::saveThatFailsEverywhereKeepsTheWindowOpen() {
    Fixture f;
    writeBytes(f.exeFile(), "previous\r\n");
    FaultyFileLayer full(5);
    SodiumPasswordProtector protector(f.key);
    SettingsFile file(f.places(), protector, full);
    Edits window;
    window.Edit2.setText(QStringLiteral("lost.example.org"));
    try {
        saveSettingsFrom(window.controls(), file);
        QFAIL("the save did not fail");
    } catch (const AppError& error) {
        QVERIFY2(error.message().contains(std::strerror(ENOSPC)), qPrintable(error.message()));
    }
    QCOMPARE(contentsOf(f.exeFile()), QByteArray("previous\r\n"));
}

QTEST_MAIN(TestSettingsBinding)
#include "tst_settings_binding.moc"
