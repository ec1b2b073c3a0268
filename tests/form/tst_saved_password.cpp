// The password from start to LOGIN: a saved one goes only to the server, port and user name it was
// saved for, and over the security it was saved with (a settings.ini copied into the working
// folder with another port and "none" must not draw it out in the clear); and the bytes of the
// password the program makes on the way are wiped once they have served.
#include "app/password_protection.h"
#include "app/settings_binding.h"
#include "app/settings_file.h"
#include "bytes.h"
#include "form_fixture.h"
#include "io/file_layer.h"
#include "release_watch.h"
#include "scripted_prompts.h"
#include "scripted_socket.h"
#include "session/dialogue.h"
#include "test_environment.h"
#include "text/secure_bytes.h"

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

using Release = ReleaseWatch::Release;
std::vector<Release>& releases = ReleaseWatch::releases();

} // namespace

class TestSavedPassword : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void sealedPasswordGoesOnlyWhereItWasSavedFor_data();
    void sealedPasswordGoesOnlyWhereItWasSavedFor();
    void loginLineIsWipedOnceSent_data();
    void loginLineIsWipedOnceSent();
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

// The LOGIN line and its turns are held in wiped memory: each block is given back zeroed once it
// has gone out, while the password itself stays (wiped memory too) for the program's own tries
// until the user disconnects.
void TestSavedPassword::loginLineIsWipedOnceSent_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QList<QByteArray>>("lines"); // the lines that carry the password, as sent
    QTest::newRow("quoted") << QStringLiteral("se cret")
                            << QList<QByteArray>{"bb2 LOGIN \"bob\" \"se cret\"\r\n"};
    // "Пароль": the literal's own turn carries it.
    QTest::newRow("literal") << QStringLiteral("Пароль")
                             << QList<QByteArray>{"bb2 LOGIN \"bob\" {6}\r\n",
                                                  "\xCF\xE0\xF0\xEE\xEB\xFC\r\n"};
}

void TestSavedPassword::loginLineIsWipedOnceSent() {
    QFETCH(QString, password);
    QFETCH(QList<QByteArray>, lines);
    FormFixture f;
    TForm1& w = *f.form;
    w.Edit2->setText("127.0.0.1");
    w.logEdit4->setText("bob");
    w.passEdit5->setText(password);
    w.ComboBox1->setCurrentIndex(3); // none
    const ReleaseWatch watching;
    f.connectAndAccept();
    f.socket.arrive(Greeting.toStdString());
    for (qsizetype i = 1; i < lines.size(); ++i)
        f.socket.arrive("+ go ahead\r\n");
    QCOMPARE(bytesOf(f.socket.sent), lines.join());

    // Each line was put together in a block of its own length, given back zeroed once sent.
    for (const QByteArray& line : lines) {
        const bool found = std::any_of(releases.begin(), releases.end(), [&](const Release& r) {
            return r.capacity == std::size_t(line.size()) && r.wiped;
        });
        QVERIFY2(found, line.constData());
    }
    QVERIFY(ReleaseWatch::allWiped());

    // Logged in: the password stays for the program's own tries at a lost line.
    f.socket.arrive("bb2 OK Logged in\r\n");
    QVERIFY(!w.connection().lineLogin().password.empty());
    // The user's disconnect ends any need of it.
    const std::size_t before = releases.size();
    w.Button2->click();
    QVERIFY(w.connection().lineLogin().password.empty());
    QVERIFY(releases.size() > before);
    QVERIFY(ReleaseWatch::allWiped());
}

QTEST_MAIN(TestSavedPassword)
#include "tst_saved_password.moc"
