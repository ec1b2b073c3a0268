// The Windows program end to end, under Wine: the main window on the real program path (Winsock,
// Schannel, Windows files) against a Dovecot on 127.0.0.1 that talviren-windows-live starts on the
// Linux side, which also hands over curl's bytes. A listing, a download equal to curl's bytes, a
// download whose line is cut and then resumed, and TLS with a self-signed certificate that the
// user trusts at the certificate question. The command-line tool beside it does the same from a
// terminal: its listing, a download, one taken up from a cut file, a file of other bytes left
// alone, and the certificate refused and then trusted with --trust.
#include "bytes.h"
#include "cli/exit_codes.h"
#include "cut_proxy.h"
#include "live_form.h"
#include "session/certificate_check.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSslSocket>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using imap::SecurityMode;

namespace {

constexpr int Block = 20000;

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

bool lineLost(LiveForm& f) {
    return f.form->dialogue().step() == Dialogue::Step::Idle && f.form->Button1->isEnabled();
}

struct ToolRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TestProgramLive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void schannelIsTheTlsBackend();
    void listing();
    void downloadEqualsCurl();
    void cutDownloadResumed();
    void tlsCertificateTrustedAtTheQuestion();
    void toolListsAndGets();
    void toolTakesUpACutFile();
    void toolRefusesThenTrustsTheCertificate();

private:
    // talviren-imap-get.exe from this build, the password in its environment as a script gives it.
    ToolRun tool(const QStringList& arguments);
    QStringList toolConnection(quint16 port, const QString& security = QStringLiteral("none")) {
        return {
            QStringLiteral("--host"), host_, QStringLiteral("--port"),     QString::number(port),
            QStringLiteral("--user"), user_, QStringLiteral("--security"), security};
    }
    void connectPlain(LiveForm& f, quint16 port) { f.connectTo(host_, port, user_, password_); }

    QString host_, user_, password_;
    quint16 port_ = 0, tlsPort_ = 0;
    int count_ = 0, large_ = 0;
    QByteArray largeBytes_, firstBytes_;
    QByteArray fingerprint_;
};

void TestProgramLive::initTestCase() {
    if (env("TALVIREN_LIVE_PORT").isEmpty())
        QSKIP("No server given: run this through talviren-windows-live (scripts/windows).");
    isolateUserDirs();
    host_ = env("TALVIREN_LIVE_HOST");
    port_ = quint16(env("TALVIREN_LIVE_PORT").toUInt());
    tlsPort_ = quint16(env("TALVIREN_LIVE_TLS_PORT").toUInt());
    user_ = env("TALVIREN_LIVE_USER");
    password_ = env("TALVIREN_LIVE_PASSWORD");
    count_ = env("TALVIREN_LIVE_COUNT").toInt();
    large_ = env("TALVIREN_LIVE_LARGE").toInt();
    largeBytes_ = contentsOf(env("TALVIREN_LIVE_LARGE_FILE"));
    firstBytes_ = contentsOf(env("TALVIREN_LIVE_FIRST_FILE"));
    fingerprint_ = QByteArray::fromHex(env("TALVIREN_LIVE_FINGERPRINT").toLatin1());
    QVERIFY(port_ > 0 && tlsPort_ > 0 && count_ >= large_ && large_ > 0);
    QVERIFY(largeBytes_.size() > 10 * Block);
    QVERIFY(!firstBytes_.isEmpty());
}

// TLS goes through the system's own library; no OpenSSL is shipped.
void TestProgramLive::schannelIsTheTlsBackend() {
    QCOMPARE(QSslSocket::activeBackend(), QStringLiteral("schannel"));
    QVERIFY(QSslSocket::supportsSsl());
}

void TestProgramLive::listing() {
    LiveForm f;
    connectPlain(f, port_);
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    QCOMPARE(f.form->mailListView1->model()->rowCount(), count_);
    QVERIFY(f.prompts.shown.isEmpty());
}

void TestProgramLive::downloadEqualsCurl() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("message.eml"));
    LiveForm f;
    connectPlain(f, port_);
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    f.startDownload(large_, path, Block);
    QVERIFY2(f.waitDownloadEnded(300000), qPrintable(f.prompts.log().join('\n')));
    const QByteArray saved = fileBytes(path);
    QVERIFY2(saved == largeBytes_, qPrintable(firstDifference(saved, largeBytes_)));
    const QString size = QString::number(largeBytes_.size());
    QCOMPARE(f.form->Label1->text(), size + QStringLiteral(" of ") + size);
}

// A proxy in this process drops the line a third of the way into the message; the user ends the
// program's own tries, connects again and presses Resume, and the file ends equal to curl's bytes.
void TestProgramLive::cutDownloadResumed() {
    CutProxy proxy(host_, port_);
    QVERIFY(proxy.isListening());
    proxy.cutAtOffset(largeBytes_.size() / 3);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("message.eml"));
    LiveForm f;
    connectPlain(f, proxy.port());
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    f.startDownload(large_, path, Block);
    QVERIFY2(waitFor([&] { return lineLost(f) || f.completions() > 0; }, 300000),
             qPrintable(f.prompts.log().join('\n')));
    QCOMPARE(f.completions(), 0);
    QCOMPARE(proxy.cutCount(), 1);
    // Whole blocks only, some of them: what the next connection takes up from.
    const qint64 onDisk = QFileInfo(path).size();
    QVERIFY2(onDisk > 0 && onDisk % Block == 0 && onDisk < largeBytes_.size(),
             qPrintable(QStringLiteral("%1 bytes in the file").arg(onDisk)));

    // The user ends the program's own tries, connects again later and presses Resume.
    f.endTries();
    proxy.disarm();
    connectPlain(f, proxy.port());
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    QVERIFY(f.form->Button5->isEnabled());
    f.form->Button5->click();
    QVERIFY2(f.waitDownloadEnded(300000), qPrintable(f.prompts.log().join('\n')));
    QCOMPARE(f.completions(), 1);
    QCOMPARE(proxy.cutCount(), 1);
    const QByteArray saved = fileBytes(path);
    QVERIFY2(saved == largeBytes_, qPrintable(firstDifference(saved, largeBytes_)));
}

void TestProgramLive::tlsCertificateTrustedAtTheQuestion() {
    LiveForm f;
    f.setSecurity(SecurityMode::Tls);
    f.prompts.yesNoAnswers << true;
    connectPlain(f, tlsPort_);
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.prompts.shown.first().kind, QStringLiteral("yesNo"));
    const QString question = f.prompts.shown.first().text;
    for (const QString& part :
         {QStringLiteral("Server: %1, port %2").arg(host_).arg(tlsPort_),
          QStringLiteral("The certificate of this server can't be checked:"),
          QStringLiteral("SHA-256: ") + CertificateCheck::fingerprint(fingerprint_),
          QStringLiteral("Trust this certificate for this server?")})
        QVERIFY2(question.contains(part), qPrintable(question + "\n lacks: " + part));
    QCOMPARE(f.form->mailListView1->model()->rowCount(), count_);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("first.eml"));
    f.prompts.clear();
    f.startDownload(1, path, Block);
    QVERIFY2(f.waitDownloadEnded(60000), qPrintable(f.prompts.log().join('\n')));
    QCOMPARE(fileBytes(path), firstBytes_);

    // Trusted once: the next connection asks nothing.
    f.form->Button2->click();
    f.prompts.clear();
    connectPlain(f, tlsPort_);
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join('\n')));
    QVERIFY(f.prompts.shown.isEmpty());
}

ToolRun TestProgramLive::tool(const QStringList& arguments) {
    ToolRun run;
    const QString exe = QCoreApplication::applicationDirPath() +
                        QStringLiteral("/../src/cli/talviren-imap-get.exe");
    if (!QFileInfo::exists(exe)) {
        run.err = "no " + exe.toUtf8();
        return run;
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TALVIREN_PASSWORD"), password_);
    process.setProcessEnvironment(environment);
    process.start(exe, arguments);
    if (!process.waitForStarted(30000) || !process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished(5000);
        run.err = "did not start or end: " + process.errorString().toUtf8();
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

void TestProgramLive::toolListsAndGets() {
    const ToolRun listed = tool(QStringList{QStringLiteral("--list"), QStringLiteral("--tsv")} +
                                toolConnection(port_));
    QVERIFY2(listed.code == cli::Done, listed.err.constData());
    const QStringList lines = QString::fromUtf8(listed.out).split(QLatin1Char('\n'));
    // The heading, a line a message and the end of the last one (CR LF or LF alike).
    QCOMPARE(lines.size(), count_ + 2);
    // The first message's subject, Windows-1251 on the server, in UTF-8 here.
    QVERIFY2(lines[1].startsWith(QStringLiteral("1\t1\t")) &&
                 lines[1].trimmed().endsWith(QStringLiteral("Привет из демо-сервера")),
             qPrintable(lines[1]));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tool.eml"));
    const ToolRun got =
        tool(QStringList{QStringLiteral("--get"), QString::number(large_), QStringLiteral("-o"),
                         path, QStringLiteral("--block"), QString::number(Block)} +
             toolConnection(port_));
    QVERIFY2(got.code == cli::Done, got.err.constData());
    QVERIFY2(got.err.isEmpty(), got.err.constData());
    const QByteArray saved = fileBytes(path);
    QVERIFY2(saved == largeBytes_, qPrintable(firstDifference(saved, largeBytes_)));
}

void TestProgramLive::toolTakesUpACutFile() {
    QTemporaryDir dir;
    // The start of the message, as a cut run leaves it: taken up from its length.
    const QString cut = dir.filePath(QStringLiteral("cut.eml"));
    {
        QFile file(cut);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(largeBytes_.left(7 * Block)), qint64(7 * Block));
    }
    const QStringList get = {QStringLiteral("--get"), QString::number(large_),
                             QStringLiteral("--block"), QString::number(Block),
                             QStringLiteral("-o")};
    const ToolRun taken = tool(get + QStringList{cut} + toolConnection(port_));
    QVERIFY2(taken.code == cli::Done, taken.err.constData());
    const QByteArray saved = fileBytes(cut);
    QVERIFY2(saved == largeBytes_, qPrintable(firstDifference(saved, largeBytes_)));

    // Bytes of another message: left as they are, with its own exit code.
    const QString other = dir.filePath(QStringLiteral("other.eml"));
    const QByteArray otherBytes(3 * Block, 'x');
    {
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(otherBytes), otherBytes.size());
    }
    const ToolRun refused = tool(get + QStringList{other} + toolConnection(port_));
    QVERIFY2(refused.code == cli::NotThisFile, refused.err.constData());
    QCOMPARE(fileBytes(other), otherBytes);
}

void TestProgramLive::toolRefusesThenTrustsTheCertificate() {
    // Schannel does not know the test's certificate, nor has the tool met it yet.
    const QStringList list = QStringList{QStringLiteral("--list"), QStringLiteral("--tsv")} +
                             toolConnection(tlsPort_, QStringLiteral("tls"));
    const ToolRun refused = tool(list);
    QVERIFY2(refused.code == cli::CertRefused, refused.err.constData());
    const QString said = QString::fromUtf8(refused.err);
    QVERIFY2(said.contains(QString::fromLatin1(fingerprint_.toHex()), Qt::CaseInsensitive) ||
                 said.contains(CertificateCheck::fingerprint(fingerprint_)),
             qPrintable(said));
    const ToolRun trusted = tool(
        list + QStringList{QStringLiteral("--trust"), QString::fromLatin1(fingerprint_.toHex())});
    QVERIFY2(trusted.code == cli::Done, trusted.err.constData());
    QCOMPARE(QString::fromUtf8(trusted.out).count(QLatin1Char('\n')), count_ + 1);
    // Pinned for that host and port: the next run needs no --trust.
    const ToolRun again = tool(list);
    QVERIFY2(again.code == cli::Done, again.err.constData());
}

QTEST_MAIN(TestProgramLive)
#include "tst_program_live.moc"
