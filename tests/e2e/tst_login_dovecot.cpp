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
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// "Пароль" as typed and as Windows-1251 bytes.
const QString Typed = QStringLiteral("Пароль");
const DovecotUser Dima{"dima", "\xCF\xE0\xF0\xEE\xEB\xFC"};

// Dovecot as a server that does not offer LITERAL+: a proxy on 127.0.0.1 that takes the word out
// of the greeting and passes every other byte on as it is.
class GreetingWithoutLiteralPlus {
public:
    GreetingWithoutLiteralPlus(const QString& host, quint16 port) {
        QObject::connect(&listener_, &QTcpServer::newConnection, &listener_, [this, host, port] {
            QTcpSocket* client = listener_.nextPendingConnection();
            auto* server = new QTcpSocket(client);
            auto greeting = std::make_shared<QByteArray>();
            auto greeted = std::make_shared<bool>(false);
            QObject::connect(client, &QTcpSocket::readyRead, server,
                             [client, server] { server->write(client->readAll()); });
            QObject::connect(server, &QTcpSocket::readyRead, client,
                             [client, server, greeting, greeted] {
                                 if (*greeted) {
                                     client->write(server->readAll());
                                     return;
                                 }
                                 *greeting += server->readAll();
                                 const qsizetype end = greeting->indexOf("\r\n");
                                 if (end < 0)
                                     return;
                                 *greeted = true;
                                 QByteArray line = greeting->left(end);
                                 line.replace(" LITERAL+", "");
                                 client->write(line + greeting->mid(end));
                             });
            QObject::connect(server, &QTcpSocket::disconnected, client,
                             &QTcpSocket::disconnectFromHost);
            QObject::connect(client, &QTcpSocket::disconnected, server,
                             &QTcpSocket::disconnectFromHost);
            server->connectToHost(host, port);
        });
        listener_.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return listener_.serverPort(); }

private:
    QTcpServer listener_;
};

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
    // The greeting's LITERAL+ is taken out on its way to the program, so it waits for the
    // server's go-ahead as with a server that does not offer it.
    QTest::newRow("after Dovecot's go-ahead") << false;
}

void TestLoginDovecot::cyrillicPassword() {
    QFETCH(bool, literalPlus);
    GreetingWithoutLiteralPlus proxy(dovecot_->host(), dovecot_->port());
    QVERIFY(proxy.port() != 0);
    LiveForm f;
    TForm1* form = f.form.get();
    std::string read; // every read of the session, as it came
    form->connection().onRead = [&](std::string_view bytes) { read += bytes; };
    std::string greeting; // the first line the program read
    QObject::connect(&form->socket(), &ClientSocket::readyRead, form, [&] {
        if (greeting.empty() && read.find("\r\n") != std::string::npos)
            greeting = read.substr(0, read.find("\r\n"));
    });
    f.connectTo(dovecot_->host(), literalPlus ? dovecot_->port() : proxy.port(), "dima", Typed);
    QVERIFY2(f.waitListed(), qPrintable(dovecot_->log()));
    // The program read the word in the greeting, or did not.
    QCOMPARE(greeting.find(" LITERAL+") != std::string::npos, literalPlus);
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
    QCOMPARE(f.form->dialogue().step(), Dialogue::Step::Idle);
    QVERIFY(f.form->Button1->isEnabled());
    for (const ScriptedPrompts::Shown& shown : f.prompts.shown)
        QVERIFY(!shown.text.contains(Typed));
}

QTEST_MAIN(TestLoginDovecot)
#include "tst_login_dovecot.moc"
