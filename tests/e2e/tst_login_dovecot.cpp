// A password with Cyrillic letters against a real Dovecot, which compares the bytes it is given
// with the Windows-1251 bytes in its passwd file: sent as a literal, straight after its size where
// LITERAL+ is offered (Dovecot offers it in its greeting) and after Dovecot's go-ahead otherwise;
// a wrong one is refused as any wrong password is.
#include "dovecot_fixture.h"
#include "live_form.h"
#include "session/client_socket.h"
#include "session/dialogue.h"
#include "session/screen.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {

// "Пароль" as typed and as Windows-1251 bytes.
const QString Typed = QStringLiteral("Пароль");
const DovecotUser Dima{"dima", "\xCF\xE0\xF0\xEE\xEB\xFC"};

} // namespace

class TestLoginDovecot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { dovecot_.reset(); }
    void cyrillicPassword_data();
    void cyrillicPassword();
    void wrongCyrillicPassword();

private:
    std::unique_ptr<DovecotFixture> dovecot_;
};

void TestLoginDovecot::initTestCase() {
    isolateUserDirs();
    dovecot_ = std::make_unique<DovecotFixture>(
        std::vector<TestMessage>{{"Subject: hi\r\n\r\nbody\r\n", false}},
        std::vector<DovecotUser>{Dima});
    QString error;
    QVERIFY2(dovecot_->start(&error), qPrintable(error));
}

void TestLoginDovecot::cyrillicPassword_data() {
    QTest::addColumn<bool>("literalPlus");
    QTest::newRow("LITERAL+, as Dovecot offers it") << true;
    // The greeting's LITERAL+ is taken out of what the program read, so it waits for the
    // server's go-ahead as with a server that does not offer it.
    QTest::newRow("after Dovecot's go-ahead") << false;
}

void TestLoginDovecot::cyrillicPassword() {
    QFETCH(bool, literalPlus);
    LiveForm f;
    TForm1* form = f.form.get();
    // The dialogue is held once the line is up, until the greeting is in.
    QObject::connect(&form->socket(), &ClientSocket::connected, form,
                     [form] { form->dialogue().hold(); });
    std::string read; // every read of the session, as it came
    QObject::connect(&form->socket(), &ClientSocket::readyRead, form,
                     [&] { read += form->session().lastChunk; });
    f.connectTo(dovecot_->host(), dovecot_->port(), "dima", Typed);
    std::string& greeting = form->session().replyBuffer;
    QVERIFY(waitFor([&] { return greeting.find("\r\n") != std::string::npos; }, 10000));
    const std::size_t offered = greeting.find(" LITERAL+");
    QVERIFY2(offered != std::string::npos, greeting.c_str());
    if (!literalPlus)
        greeting.erase(offered, 9);
    form->dialogue().begin();
    QVERIFY2(f.waitListed(), qPrintable(dovecot_->log()));
    QCOMPARE(form->Label1->text(), QString("messages: 1"));
    QCOMPARE(f.prompts.log(), QStringList());
    // Dovecot asked for the literal exactly when the program waited for it.
    QCOMPARE(read.find("\r\n+ ") != std::string::npos, !literalPlus);
}

void TestLoginDovecot::wrongCyrillicPassword() {
    LiveForm f;
    f.connectTo(dovecot_->host(), dovecot_->port(), "dima", QStringLiteral("Парол"));
    QVERIFY(waitFor([&] { return f.prompts.count("warning") == 1; }, 20000));
    QCOMPARE(f.prompts.log(), QStringList{"warning: Login and/or password incorrect"});
    QCOMPARE(f.form->session().sessionState, SessionState::Offline);
    QVERIFY(f.form->Button1->isEnabled());
    for (const ScriptedPrompts::Shown& shown : f.prompts.shown)
        QVERIFY(!shown.text.contains(Typed));
}

QTEST_MAIN(TestLoginDovecot)
#include "tst_login_dovecot.moc"
