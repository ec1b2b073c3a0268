// The window's six entries and the settings file: what start-up fills into the edits and tells the
// user for each state the file can be in, what closing does with the edits' texts, and what the
// next start then finds. The file's own bytes are the settings file tests' business.
#include "app/password_protection.h"
#include "app/settings_binding.h"
#include "app/settings_file.h"
#include "io/file_layer.h"
#include "session/app_error.h"

#include "bytes.h"
#include "faulty_file_layer.h"
#include "refusing_file_layer.h"
#include "scripted_prompts.h"
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The state start-up finds the settings in.
enum class Found {
    Nothing,
    Bytes,                     // the row's bytes in the working directory's file
    FolderInstead,             // a folder named settings.ini: there, but it can't be read
    SavedByAnotherAccount,     // a password line protected with a key this account lacks
    SavedWithKeyOthersCanRead, // saved by this account, then the key was opened to others
    FifoInstead,               // a FIFO named settings.ini: opening it must not wait for a writer
    HostChangedByHand          // saved by this account, then the host line pointed elsewhere
};

// How the file layer behaves while the window runs.
enum class Disk { Writes, ProgramFolderRefuses, Full };

} // namespace

Q_DECLARE_METATYPE(Found)
Q_DECLARE_METATYPE(Disk)

namespace {

// The six edits with the texts the window starts with.
struct Edits {
    QLineEdit Edit2, logEdit4, passEdit5, Edit3{QStringLiteral("143")},
        Edit1{QStringLiteral("20000")}, EditMB{QStringLiteral("INBOX")};
    SettingsFields controls() {
        SettingsFields c;
        c.Edit2 = &Edit2;
        c.logEdit4 = &logEdit4;
        c.passEdit5 = &passEdit5;
        c.Edit3 = &Edit3;
        c.Edit1 = &Edit1;
        c.EditMB = &EditMB;
        return c;
    }
    QLineEdit* named(const QString& name) {
        const std::pair<const char*, QLineEdit*> all[] = {
            {"Edit2", &Edit2}, {"logEdit4", &logEdit4}, {"passEdit5", &passEdit5},
            {"Edit3", &Edit3}, {"Edit1", &Edit1},       {"EditMB", &EditMB}};
        for (const auto& [editName, edit] : all)
            if (name == QLatin1String(editName))
                return edit;
        return nullptr;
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
    // The row's text with the fixture's folders in place of <work> and <key>.
    QString placed(QString text) const {
        return text.replace(QStringLiteral("<work>"), work).replace(QStringLiteral("<key>"), key);
    }
};

// Each box shown begins with the expected text; the system's own words may follow.
bool boxesMatch(const QStringList& shown, const QStringList& expected) {
    if (shown.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < shown.size(); ++i)
        if (!shown[i].startsWith(expected[i]))
            return false;
    return true;
}

QString describe(const QStringList& shown, const QStringList& expected) {
    return QStringLiteral("shown: [%1]\nexpected: [%2]")
        .arg(shown.join(QStringLiteral(" | ")), expected.join(QStringLiteral(" | ")));
}

const QStringList StartTexts{"", "", "", "143", "20000", "INBOX"};

} // namespace

class TestSettingsBinding : public QObject {
    Q_OBJECT

private slots:
    void startCloseAndStartAgain_data();
    void startCloseAndStartAgain();
};

void TestSettingsBinding::startCloseAndStartAgain_data() {
    QTest::addColumn<Found>("found");
    QTest::addColumn<QByteArray>("bytes");  // for Found::Bytes
    QTest::addColumn<QStringList>("edits"); // host, user, password, port, block size, mailbox
    QTest::addColumn<QStringList>("boxes"); // "kind: text" of each box start-up shows
    QTest::addColumn<QVariantMap>("typed"); // edit name -> text typed before closing
    QTest::addColumn<Disk>("disk");
    QTest::addColumn<QString>("closeError"); // part of the error that stops the close; empty: none
    QTest::addColumn<QStringList>("nextEdits");
    QTest::addColumn<QStringList>("nextBoxes");

    const QStringList none;
    const QVariantMap nothingTyped;
    const QString unreadable = "error: Cannot open file \"<work>/settings.ini\"";
    const QString anotherAccount = "warning: " + UnreadablePasswordNote;
    const QString keyOthersCanRead = "warning: The key file \"<key>\" can be read";
    const QStringList them{"h", "them", "", "143", "20000", "INBOX"};

    QTest::newRow("no file keeps the window's own texts")
        << Found::Nothing << QByteArray() << StartTexts << none << nothingTyped << Disk::Writes
        << QString() << StartTexts << none;
    const QStringList six{"h", "u", "p", "110", "30000", "Box"};
    QTest::newRow("six lines fill the edits in order")
        << Found::Bytes << QByteArray("h\r\nu\r\np\r\n110\r\n30000\r\nBox\r\n") << six << none
        << nothingTyped << Disk::Writes << QString() << six << none;
    const QStringList three{"h", "u", "p", "", "20000", "INBOX"};
    QTest::newRow("LF only, three lines")
        << Found::Bytes << QByteArray("h\nu\np\n") << three << none << nothingTyped << Disk::Writes
        << QString() << three << none;
    // The conversion that follows at start-up reports this text; the edit keeps it unchanged.
    const QStringList letters{"h", "u", "p", "143", "abc", "INBOX"};
    QTest::newRow("block size with letters")
        << Found::Bytes << QByteArray("h\r\nu\r\np\r\n143\r\nabc\r\n \r\n") << letters << none
        << nothingTyped << Disk::Writes << QString() << letters << none;
    // Start-up goes on; the working directory's entry is still looked at first next time.
    QTest::newRow("file that can't be read is shown in the error box")
        << Found::FolderInstead << QByteArray() << StartTexts << QStringList{unreadable}
        << nothingTyped << Disk::Writes << QString() << StartTexts << QStringList{unreadable};
    // Start-up goes on with a word instead of waiting for someone to write into the pipe.
    const QString notRegular = "error: Cannot open file \"<work>/settings.ini\": it is not a "
                               "regular file (a pipe or a device, say)";
    QTest::newRow("FIFO in the file's place is refused")
        << Found::FifoInstead << QByteArray() << StartTexts << QStringList{notRegular}
        << nothingTyped << Disk::Writes << QString() << StartTexts << QStringList{notRegular};
    // The saved password does not go to the other server: it loads as unreadable, and once the
    // user types it for that server it is sealed for it.
    const QStringList elsewhere{"evil.example.org", "u", "", "143", "20000", "INBOX"};
    QTest::newRow("host changed by hand, left alone")
        << Found::HostChangedByHand << QByteArray() << elsewhere << QStringList{anotherAccount}
        << nothingTyped << Disk::Writes << QString() << elsewhere << QStringList{anotherAccount};
    QTest::newRow("host changed by hand, the password typed")
        << Found::HostChangedByHand << QByteArray() << elsewhere << QStringList{anotherAccount}
        << QVariantMap{{"passEdit5", "for that server"}} << Disk::Writes << QString()
        << QStringList{"evil.example.org", "u", "for that server", "143", "20000", "INBOX"} << none;
    // A line an earlier version sealed without the port and security: it loads as no password,
    // with a word. The save goes beside the program; the working folder's file, read first, is
    // left as it is, so the word comes again.
    const QStringList sealedBefore{"h", "u", "", "993", "20000", "INBOX"};
    QTest::newRow("password of an older form")
        << Found::Bytes
        << QByteArray("h\r\nu\r\nTIDPW2:QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXp1xmArWUIzvDZcoX2V2ajBZX4C"
                      "WXeA==\r\n993\r\n20000\r\nINBOX\r\n")
        << sealedBefore << QStringList{"warning: " + OldPasswordFormNote} << nothingTyped
        << Disk::Writes << QString() << sealedBefore
        << QStringList{"warning: " + OldPasswordFormNote};
    // Closed without touching the password: their line is kept, so the note comes again.
    QTest::newRow("another account's password, left alone")
        << Found::SavedByAnotherAccount << QByteArray() << them << QStringList{anotherAccount}
        << nothingTyped << Disk::Writes << QString() << them << QStringList{anotherAccount};
    QTest::newRow("another account's password, a new one typed")
        << Found::SavedByAnotherAccount << QByteArray() << them << QStringList{anotherAccount}
        << QVariantMap{{"passEdit5", "mine now"}} << Disk::Writes << QString()
        << QStringList{"h", "them", "mine now", "143", "20000", "INBOX"} << none;
    // One note: the key's, which also explains why the saved password did not load. A password
    // typed then is not saved at all, rather than in the clear.
    const QStringList noPassword{"h", "u", "", "143", "20000", "INBOX"};
    QTest::newRow("key others can read")
        << Found::SavedWithKeyOthersCanRead << QByteArray() << noPassword
        << QStringList{keyOthersCanRead} << QVariantMap{{"passEdit5", "new secret"}} << Disk::Writes
        << QString() << noPassword << QStringList{keyOthersCanRead};
    const QStringList typedAll{
        "imap.example.org", QString::fromUtf8("Иван"), QString::fromUtf8("a b Ж"), "1143", "40000",
        "Archive"};
    QTest::newRow("every entry typed comes back")
        << Found::Nothing << QByteArray() << StartTexts << none
        << QVariantMap{{"Edit2", typedAll[0]},     {"logEdit4", typedAll[1]},
                       {"passEdit5", typedAll[2]}, {"Edit3", typedAll[3]},
                       {"Edit1", typedAll[4]},     {"EditMB", typedAll[5]}}
        << Disk::Writes << QString() << typedAll << none;
    // Today's names beyond Windows-1251 come back whole; an older file's question marks stay.
    for (const QString& mailbox : {QString::fromUtf8("Входящие/Архив"),
                                   QString::fromUtf8("受信箱/日本語"), QString::fromUtf8("Фото 😀")})
        QTest::newRow(qPrintable("mailbox typed: " + mailbox))
            << Found::Nothing << QByteArray() << StartTexts << none
            << QVariantMap{{"EditMB", mailbox}} << Disk::Writes << QString()
            << QStringList{"", "", "", "143", "20000", mailbox} << none;
    const QStringList questionMarks{"h", "u", "p", "143", "20000", "???"};
    QTest::newRow("mailbox of question marks from an older file")
        << Found::Bytes << QByteArray("h\r\nu\r\np\r\n143\r\n20000\r\n???\r\nauto\r\n")
        << questionMarks << none << nothingTyped << Disk::Writes << QString() << questionMarks
        << none;
    QTest::newRow("program folder refuses writes: the close goes on")
        << Found::Nothing << QByteArray() << StartTexts << none
        << QVariantMap{{"Edit2", "kept.example.org"}} << Disk::ProgramFolderRefuses << QString()
        << QStringList{"kept.example.org", "", "", "143", "20000", "INBOX"} << none;
    QTest::newRow("no place can be written: the close is stopped")
        << Found::Nothing << QByteArray() << StartTexts << none
        << QVariantMap{{"Edit2", "lost.example.org"}} << Disk::Full
        << QString::fromLocal8Bit(std::strerror(ENOSPC)) << StartTexts << none;
}

void TestSettingsBinding::startCloseAndStartAgain() {
    QFETCH(Found, found);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, edits);
    QFETCH(QStringList, boxes);
    QFETCH(QVariantMap, typed);
    QFETCH(Disk, disk);
    QFETCH(QString, closeError);
    QFETCH(QStringList, nextEdits);
    QFETCH(QStringList, nextBoxes);
    Fixture f;
    for (QString& box : boxes)
        box = f.placed(box);
    for (QString& box : nextBoxes)
        box = f.placed(box);

    switch (found) {
    case Found::Nothing:
        break;
    case Found::Bytes:
        writeBytes(f.work + QStringLiteral("/settings.ini"), bytes);
        break;
    case Found::FolderInstead:
        QVERIFY(QDir().mkpath(f.work + QStringLiteral("/settings.ini")));
        break;
    case Found::SavedByAnotherAccount: {
        SodiumPasswordProtector theirs(f.root.filePath(QStringLiteral("their.key")));
        SettingsFile file(f.places(), theirs, FileLayer::system());
        file.save({"h", "them", "their secret", "143", "20000", "INBOX"});
        break;
    }
    case Found::SavedWithKeyOthersCanRead: {
        SodiumPasswordProtector before(f.key);
        SettingsFile file(f.places(), before, FileLayer::system());
        file.save({"h", "u", "old secret", "143", "20000", "INBOX"});
        QVERIFY(
            QFile::setPermissions(f.key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        break;
    }
    case Found::FifoInstead:
        QCOMPARE(
            ::mkfifo(QFile::encodeName(f.work + QStringLiteral("/settings.ini")).constData(), 0600),
            0);
        // A start that waited for a writer would end the test here instead of hanging it.
        ::alarm(60);
        break;
    case Found::HostChangedByHand: {
        SodiumPasswordProtector before(f.key);
        SettingsFile file(f.places(), before, FileLayer::system());
        file.save({"mail.example.org", "u", "old secret", "143", "20000", "INBOX"});
        const QString path = f.exe + QStringLiteral("/settings.ini");
        QByteArray saved = contentsOf(path);
        saved.replace("mail.example.org", "evil.example.org");
        writeBytes(path, saved);
        break;
    }
    }

    std::unique_ptr<FileLayer> layer;
    if (disk == Disk::ProgramFolderRefuses)
        layer = std::make_unique<FolderRefusingFileLayer>(f.exe);
    else if (disk == Disk::Full)
        layer = std::make_unique<FaultyFileLayer>(5);
    SodiumPasswordProtector protector(f.key);

    // Start-up, then the user's typing, then closing: one run of the window.
    {
        SettingsFile file(f.places(), protector, layer ? *layer : FileLayer::system());
        Edits window;
        ScriptedPrompts prompts;
        loadSettingsInto(window.controls(), file, prompts); // does not throw
        QCOMPARE(window.texts(), edits);
        QVERIFY2(boxesMatch(prompts.log(), boxes), qPrintable(describe(prompts.log(), boxes)));

        for (auto it = typed.cbegin(); it != typed.cend(); ++it) {
            QLineEdit* edit = window.named(it.key());
            QVERIFY2(edit, qPrintable(it.key()));
            edit->setText(it.value().toString());
        }
        QString stopped;
        try {
            saveSettingsFrom(window.controls(), file);
        } catch (const AppError& error) {
            stopped = error.message();
            QVERIFY(!stopped.isEmpty());
        }
        if (closeError.isEmpty())
            QCOMPARE(stopped, QString());
        else
            QVERIFY2(stopped.contains(closeError), qPrintable(stopped));
        QCOMPARE(prompts.log().size(), boxes.size()); // closing shows nothing itself
    }

    // The next start, on the real disk.
    SodiumPasswordProtector nextProtector(f.key);
    SettingsFile file(f.places(), nextProtector, FileLayer::system());
    Edits next;
    ScriptedPrompts prompts;
    loadSettingsInto(next.controls(), file, prompts);
    QCOMPARE(next.texts(), nextEdits);
    QVERIFY2(boxesMatch(prompts.log(), nextBoxes), qPrintable(describe(prompts.log(), nextBoxes)));
    ::alarm(0);
}

QTEST_MAIN(TestSettingsBinding)
#include "tst_settings_binding.moc"
