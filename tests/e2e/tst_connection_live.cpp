// The connection on the real socket against servers on 127.0.0.1: the scripted line server for
// connect, read, a server that closes and a refused connection, and the real Dovecot for the
// greeting. The window's timers run; every wait is bounded.
#include "dovecot_fixture.h"
#include "live_form.h"
#include "scripted_server.h"
#include "session/client_socket.h"
#include "session/dialogue.h"
#include "session/screen.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {

const QByteArray Greeting = "* OK IMAP4rev1 test server ready\r\n";

// Stops Timer2 as soon as the connection's handler has started it: the dialogue then acts on
// nothing that arrives.
void holdDialogue(LiveForm& f) {
    TForm1* form = f.form.get();
    QObject::connect(&form->socket(), &ClientSocket::connected, form,
                     [form] { form->dialogue().hold(); });
}

} // namespace

class TestConnectionLive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void greetingLandsInReplyBuffer();
    void serverCloses();
    void refusedConnection();
    void hostNameIsLookedUp();
    void closingOnlineSendsLogout();
    void dovecotGreetingAndLogin();
};

void TestConnectionLive::greetingLandsInReplyBuffer() {
    ScriptedServer server;
    server.setScript({ScriptedServer::send(Greeting), ScriptedServer::silent()});
    LiveForm f;
    // Hold the dialogue from the moment it starts, so the greeting stays where the read handler
    // put it.
    holdDialogue(f);
    f.connectTo("127.0.0.1", server.port(), "u", "p");
    QVERIFY(waitFor([&] { return f.form->Label1->text() == "connected"; }, 10000));
    QVERIFY(waitFor([&] { return !f.form->dialogue().reply().empty(); }, 10000));
    QCOMPARE(QByteArray::fromStdString(f.form->dialogue().reply()), Greeting);
    QCOMPARE(f.form->dialogue().step(), Dialogue::Step::AwaitGreeting);
    QVERIFY(f.form->Button2->isEnabled());
    QVERIFY(!f.form->Button1->isEnabled());
}

void TestConnectionLive::serverCloses() {
    ScriptedServer server;
    server.setScript({ScriptedServer::send(Greeting), ScriptedServer::close()});
    LiveForm f;
    f.connectTo("127.0.0.1", server.port(), "u", "p");
    QVERIFY(waitFor([&] { return f.form->Label1->text() == "DISCONNECTED"; }, 10000));
    QCOMPARE(f.form->dialogue().step(), Dialogue::Step::Idle);
    QVERIFY(f.form->Button1->isEnabled());
    QVERIFY(!f.form->Button2->isEnabled());
    QVERIFY(f.prompts.shown.isEmpty());
}

void TestConnectionLive::refusedConnection() {
    ScriptedServer server;
    const quint16 port = server.port();
    server.stopListening();
    LiveForm f;
    f.connectTo("127.0.0.1", port, "u", "p");
    // The system's cause goes with the words: the attempt reached the host, and nothing listened.
    QVERIFY(waitFor([&] { return f.form->Label1->text() == "Can't connect: connection refused"; },
                    10000));
    QCOMPARE(f.form->dialogue().step(), Dialogue::Step::Idle);
    QVERIFY(f.form->Button1->isEnabled());
    QVERIFY(!f.form->Button2->isEnabled());
    // The socket's own error report is suppressed: no box.
    QTest::qWait(200);
    QVERIFY(f.prompts.shown.isEmpty());
}

void TestConnectionLive::hostNameIsLookedUp() {
    ScriptedServer server;
    server.setScript({ScriptedServer::send(Greeting), ScriptedServer::silent()});
    LiveForm f;
    QStringList labels;
    ClientSocket& socket = f.form->socket();
    for (auto signal : {&ClientSocket::lookup, &ClientSocket::connecting, &ClientSocket::connected})
        connect(&socket, signal, this, [&] { labels << f.form->Label1->text(); });
    f.connectTo("localhost", server.port(), "u", "p");
    QCOMPARE(labels, QStringList{"DNS lookingup..."}); // the name is resolved in the background
    QVERIFY(waitFor([&] { return labels.size() == 3; }, 10000));
    QCOMPARE(labels, (QStringList{"DNS lookingup...", "connecting...", "connected"}));
}

void TestConnectionLive::closingOnlineSendsLogout() {
    ScriptedServer server;
    server.setScript({ScriptedServer::send(Greeting), ScriptedServer::silent()});
    LiveForm f;
    holdDialogue(f);
    f.connectTo("127.0.0.1", server.port(), "u", "p");
    QVERIFY(waitFor([&] { return f.form->Label1->text() == "connected"; }, 10000));
    f.prompts.yesNoAnswers << true;
    QVERIFY(f.form->formclose());
    QVERIFY(waitFor([&] { return !server.receivedLines().isEmpty(); }, 10000));
    QCOMPARE(server.receivedLines(), QList<QByteArray>{"bb2 LOGOUT"});
    QVERIFY(waitFor([&] { return !server.hasClient(); }, 10000));
}

void TestConnectionLive::dovecotGreetingAndLogin() {
    DovecotFixture dovecot({{"Subject: hi\r\n\r\nbody\r\n", false}});
    QString error;
    QVERIFY2(dovecot.start(&error), qPrintable(error));
    LiveForm f;
    f.connectTo(dovecot.host(), dovecot.port(), "demo", "secret");
    QVERIFY(waitFor([&] { return f.form->Label1->text() == "connected"; }, 10000));
    f.form->dialogue().hold();
    QVERIFY(waitFor([&] { return f.form->dialogue().reply().find("\r\n") != std::string::npos; },
                    10000));
    QVERIFY(f.form->dialogue().reply().rfind("* OK ", 0) == 0);
    f.form->dialogue().begin();
    QVERIFY(f.waitListed());
    QCOMPARE(f.form->Label1->text(), QString("messages: 1"));
}

QTEST_MAIN(TestConnectionLive)
#include "tst_connection_live.moc"
