// LOGIN as it reads on the wire when the user name or password goes beyond ASCII: the Windows-1251
// bytes go as a literal, announced by its size and sent once the server asks for it with "+", or
// straight after its size where the server offers LITERAL+. ASCII entries keep their quoted form,
// a refusal instead of "+" ends the session as any refused login does, and the password shows in
// no box.
#include "bytes.h"
#include "form_fixture.h"
#include "session/dialogue.h"
#include "test_environment.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {

// "Пароль" and "дима" as typed, and the Windows-1251 bytes they go out as.
const QString CyrillicPassword = QStringLiteral("Пароль");
const QByteArray CyrillicPasswordBytes("\xCF\xE0\xF0\xEE\xEB\xFC");
const QString CyrillicUser = QStringLiteral("дима");
const QByteArray CyrillicUserBytes("\xE4\xE8\xEC\xE0");

const QByteArray Plain = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Dovecot ready.\r\n";
const QByteArray LiteralPlus = "* OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] Dovecot ready.\r\n";
const QByteArray NoCapabilities = "* OK Dovecot ready.\r\n";

struct Wire : FormFixture {
    Wire(const QString& user, const QString& password) {
        form->Edit2->setText("127.0.0.1");
        form->logEdit4->setText(user);
        form->passEdit5->setText(password);
    }
    // Bytes arrive in one read; the ticks that follow must add nothing.
    QByteArray exchange(const QByteArray& server) {
        socket.arrive(server.toStdString());
        for (int i = 0; i < 2; ++i)
            form->guarded([this] { form->dialogue().Timer2Timer(); });
        return bytesOf(socket.takeSent());
    }
    Dialogue::Step state() { return form->dialogue().step(); }
    // Whether the password, typed or as sent, shows in any box or on the window.
    bool passwordShown(const QString& password, const QByteArray& bytes) const {
        QStringList texts{form->Label1->text(), form->windowTitle()};
        for (const ScriptedPrompts::Shown& s : prompts.shown)
            texts << s.title << s.text;
        for (const QString& text : texts)
            if (text.contains(password) || text.toLatin1().contains(bytes))
                return true;
        return false;
    }
};

} // namespace

class TestLogin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void turnsOnTheWire_data();
    void turnsOnTheWire();
    void refusedInsteadOfContinuation_data();
    void refusedInsteadOfContinuation();
};

// Each row is the exchange from the greeting to the accepted login, alternately what the server
// sends and exactly what the program sends in answer (nothing: it waits).
void TestLogin::turnsOnTheWire_data() {
    using WireTurns = QList<QByteArray>;
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<WireTurns>("exchange");
    const QByteArray& pw = CyrillicPasswordBytes;
    QTest::newRow("ASCII stays quoted")
        << "bob"
        << "p a\"ss\\w"
        << WireTurns{Plain, "bb2 LOGIN \"bob\" \"p a\\\"ss\\\\w\"\r\n", "bb2 OK Logged in\r\n",
                     "bb3 SELECT \"INBOX\"\r\n"};
    QTest::newRow("ASCII stays quoted where LITERAL+ is offered")
        << "bob"
        << "secret"
        << WireTurns{LiteralPlus, "bb2 LOGIN \"bob\" \"secret\"\r\n", "bb2 OK Logged in\r\n",
                     "bb3 SELECT \"INBOX\"\r\n"};
    QTest::newRow("Cyrillic password after the server's go-ahead")
        << "bob" << CyrillicPassword
        << WireTurns{Plain,       "bb2 LOGIN \"bob\" {6}\r\n", "+ OK\r\n",
                     pw + "\r\n", "bb2 OK Logged in\r\n",      "bb3 SELECT \"INBOX\"\r\n"};
    QTest::newRow("go-ahead in pieces, after an untagged line")
        << "bob" << CyrillicPassword
        << WireTurns{
               Plain,       "bb2 LOGIN \"bob\" {6}\r\n", "* OK still here\r\n+ Rea", "", "dy\r\n",
               pw + "\r\n", "bb2 OK Logged in\r\n",      "bb3 SELECT \"INBOX\"\r\n"};
    QTest::newRow("Cyrillic user and password: a go-ahead for each")
        << CyrillicUser << CyrillicPassword
        << WireTurns{Plain,
                     "bb2 LOGIN {4}\r\n",
                     "+ OK\r\n",
                     CyrillicUserBytes + " {6}\r\n",
                     "+ OK\r\n",
                     pw + "\r\n",
                     "bb2 OK Logged in\r\n",
                     "bb3 SELECT \"INBOX\"\r\n"};
    QTest::newRow("Cyrillic user, ASCII password")
        << CyrillicUser << "a\"b"
        << WireTurns{Plain,
                     "bb2 LOGIN {4}\r\n",
                     "+ OK\r\n",
                     CyrillicUserBytes + " \"a\\\"b\"\r\n",
                     "bb2 OK Logged in\r\n",
                     "bb3 SELECT \"INBOX\"\r\n"};
    QTest::newRow("LITERAL+ in the greeting: no waiting")
        << CyrillicUser << CyrillicPassword
        << WireTurns{LiteralPlus,
                     "bb2 LOGIN {4+}\r\n" + CyrillicUserBytes + " {6+}\r\n" + pw + "\r\n",
                     "bb2 OK Logged in\r\n", "bb3 SELECT \"INBOX\"\r\n"};
    QTest::newRow("LITERAL+ named in the answer to CAPABILITY")
        << "bob" << CyrillicPassword
        << WireTurns{NoCapabilities,
                     "bb2 CAPABILITY\r\n",
                     "* CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN\r\nbb2 OK done\r\n",
                     "bb3 LOGIN \"bob\" {6+}\r\n" + pw + "\r\n",
                     "bb3 OK Logged in\r\n",
                     "bb4 SELECT \"INBOX\"\r\n"};
    QTest::newRow("a go-ahead too many sends nothing more")
        << "bob" << CyrillicPassword
        << WireTurns{Plain,
                     "bb2 LOGIN \"bob\" {6}\r\n",
                     "+ OK\r\n",
                     pw + "\r\n",
                     "+ OK\r\n",
                     "",
                     "bb2 OK Logged in\r\n",
                     "bb3 SELECT \"INBOX\"\r\n"};
}

void TestLogin::turnsOnTheWire() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QList<QByteArray>, exchange);
    Wire w(user, password);
    w.connectAndAccept();
    for (qsizetype i = 0; i + 1 < exchange.size(); i += 2) {
        const QByteArray sent = w.exchange(exchange[i]);
        QVERIFY2(sent == exchange[i + 1],
                 qPrintable(QStringLiteral("turn %1: %2")
                                .arg(i / 2)
                                .arg(firstDifference(sent, exchange[i + 1]))));
    }
    QCOMPARE(w.state(), Dialogue::Step::SelectSent);
    QCOMPARE(w.prompts.log(), QStringList());
}

// A server that takes no literal here answers its size with a tagged NO or BAD: the login is
// refused as any other, and the password's bytes never leave.
void TestLogin::refusedInsteadOfContinuation_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("NO") << QByteArray("bb2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    QTest::newRow("BAD") << QByteArray("bb2 BAD Error in IMAP command LOGIN: 8bit data\r\n");
}

void TestLogin::refusedInsteadOfContinuation() {
    QFETCH(QByteArray, answer);
    Wire w("bob", CyrillicPassword);
    w.connectAndAccept();
    QCOMPARE(w.exchange(Plain), QByteArray("bb2 LOGIN \"bob\" {6}\r\n"));
    QCOMPARE(w.exchange(answer), QByteArray());
    QCOMPARE(w.state(), Dialogue::Step::Idle);
    QVERIFY(!w.socket.isOpen());
    QVERIFY(!w.form->Timer2->isActive());
    QCOMPARE(w.prompts.log(), QStringList{"warning: Login and/or password incorrect"});
    // A go-ahead that comes late finds the session over.
    QCOMPARE(w.exchange("+ OK\r\n"), QByteArray());
    QVERIFY(!w.passwordShown(CyrillicPassword, CyrillicPasswordBytes));

    // The next connect logs in afresh.
    w.connectAndAccept();
    QCOMPARE(w.exchange(Plain), QByteArray("bb3 LOGIN \"bob\" {6}\r\n"));
    QCOMPARE(w.exchange("+ OK\r\n"), CyrillicPasswordBytes + "\r\n");
}

QTEST_MAIN(TestLogin)
#include "tst_login.moc"
