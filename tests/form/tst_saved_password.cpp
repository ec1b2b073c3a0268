// The password from start to LOGIN: a saved one goes only to the server, port and user name it was
// saved for, and over the security it was saved with (a settings.ini copied into the working
// folder with another port and "none" must not draw it out in the clear).
#include "app/password_protection.h"
#include "app/settings_binding.h"
#include "app/settings_file.h"
#include "bytes.h"
#include "form_fixture.h"
#include "io/file_layer.h"
#include "scripted_prompts.h"
#include "scripted_socket.h"
#include "session/dialogue.h"
#include "test_environment.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <vector>

namespace {

const QByteArray Greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready.\r\n";

} // namespace

class TestSavedPassword : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void sealedPasswordGoesOnlyWhereItWasSavedFor_data();
    void sealedPasswordGoesOnlyWhereItWasSavedFor();
};

void TestSavedPassword::sealedPasswordGoesOnlyWhereItWasSavedFor_data() {
    QTest::addColumn<QByteArray>("port");     // the port line of the copy
    QTest::addColumn<QByteArray>("security"); // its security line
    QTest::addColumn<bool>("loads");
    QTest::newRow("as saved") << QByteArray("993") << QByteArray("tls") << true;
    QTest::newRow("another port") << QByteArray("10143") << QByteArray("tls") << false;
    QTest::newRow("none") << QByteArray("993") << QByteArray("none") << false;
    QTest::newRow("another port and none") << QByteArray("10143") << QByteArray("none") << false;
    QTest::newRow("another port and auto") << QByteArray("143") << QByteArray("auto") << false;
}

void TestSavedPassword::sealedPasswordGoesOnlyWhereItWasSavedFor() {
    QFETCH(QByteArray, port);
    QFETCH(QByteArray, security);
    QFETCH(bool, loads);
    QTemporaryDir root;
    for (const char* sub : {"work", "program", "config", "elsewhere"})
        QVERIFY(QDir(root.path()).mkpath(sub));
    // Saved by the user for the server on 993 with TLS, in a folder of their own.
    {
        SettingsFile saved({root.filePath("elsewhere"), root.filePath("elsewhere"), QString()},
                           PasswordProtector::forThisUser(), FileLayer::system());
        saved.save({"mail.example.org", "bob", "secret", "993", "20000", "INBOX", "tls"});
    }
    // The same file, its port and security lines changed, put where the program looks first.
    QList<QByteArray> lines = contentsOf(root.filePath("elsewhere/settings.ini")).split('\n');
    QVERIFY(lines.size() >= 7);
    lines[3] = port + '\r';
    lines[6] = security + '\r';
    writeBytes(root.filePath("work/settings.ini"), lines.join('\n'));

    SettingsFile settings(
        {root.filePath("work"), root.filePath("program"), root.filePath("config")},
        PasswordProtector::forThisUser(), FileLayer::system());
    ScriptedSocket socket;
    ScriptedPrompts prompts;
    FormPorts ports;
    ports.socket = &socket;
    ports.prompts = &prompts;
    ports.settings = &settings;
    ports.trustStoreFile = root.filePath("config/tls-hosts");
    ports.unfinishedDownloadsFile = root.filePath("config/unfinished-downloads");
    TForm1 w(ports);
    QCOMPARE(w.Edit3->text(), QString::fromLatin1(port));
    QCOMPARE(w.passEdit5->text(), loads ? QStringLiteral("secret") : QString());
    QCOMPARE(prompts.log(),
             loads ? QStringList()
                   : QStringList{QStringLiteral("warning: ") + UnreadablePasswordNote});

    w.Button1->click();
    QCOMPARE(socket.port, port.toInt());
    socket.accept();
    socket.arrive(Greeting.toStdString());
    for (int i = 0; i < 2; ++i)
        w.guarded([&w] { w.dialogue().Timer2Timer(); });
    const QByteArray sent = bytesOf(socket.sent);
    QVERIFY2(sent.contains(" LOGIN \"bob\" "), sent.constData());
    QCOMPARE(sent.contains("secret"), loads);
    // Whatever goes out in the clear holds no password.
    if (socket.transport != imap::Transport::Tls)
        QVERIFY2(sent.contains(" LOGIN \"bob\" \"\"\r\n"), sent.constData());
}

QTEST_MAIN(TestSavedPassword)
#include "tst_saved_password.moc"
