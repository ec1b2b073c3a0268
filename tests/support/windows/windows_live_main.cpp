// talviren-windows-live: the Linux half of the Windows program's end-to-end test. Dovecot, curl and
// openssl don't run under Wine, so this starts a Dovecot with the demo mailbox and TLS (a
// self-signed certificate, so the program must ask about it) on 127.0.0.1, fetches with curl the
// bytes the program must write, and runs the Windows test program given on its command line with
// where to connect in its environment (the password never on a command line). Its exit code is
// the test program's.
// Usage: talviren-windows-live PROGRAM [ARGUMENTS...], e.g. wine tst_program_live.exe
#include "dovecot_fixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// A Linux path as Wine shows it to the Windows program: the root of the file system is drive Z:.
QString forWine(const QString& path) {
    return QStringLiteral("Z:") + path;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        err << "usage: talviren-windows-live PROGRAM [ARGUMENTS...]\n";
        return 2;
    }

    DovecotFixture server(DovecotFixture::sampleMailbox());
    server.enableTls(TestCertificate::SelfSigned);
    QString error;
    if (!server.start(&error)) {
        err << "Dovecot could not start: " << error << "\n";
        return 1;
    }
    QTemporaryDir dir;
    const int large = DovecotFixture::sampleLargeMessageNumber();
    const QByteArray largeBytes = server.curlFetch(large, &error);
    const QByteArray firstBytes = largeBytes.isEmpty() ? QByteArray() : server.curlFetch(1, &error);
    if (largeBytes.isEmpty() || firstBytes.isEmpty()) {
        err << "curl could not fetch the reference bytes: " << error << "\n";
        return 1;
    }
    const QString largeFile = dir.filePath(QStringLiteral("curl-large"));
    const QString firstFile = dir.filePath(QStringLiteral("curl-first"));
    if (!writeFile(largeFile, largeBytes) || !writeFile(firstFile, firstBytes)) {
        err << "The reference bytes could not be written into " << dir.path() << "\n";
        return 1;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALVIREN_LIVE_HOST"), server.host());
    env.insert(QStringLiteral("TALVIREN_LIVE_PORT"), QString::number(server.port()));
    env.insert(QStringLiteral("TALVIREN_LIVE_TLS_PORT"), QString::number(server.tlsPort()));
    env.insert(QStringLiteral("TALVIREN_LIVE_USER"), QString::fromStdString(server.user().name));
    env.insert(QStringLiteral("TALVIREN_LIVE_PASSWORD"),
               QString::fromStdString(server.user().password));
    env.insert(QStringLiteral("TALVIREN_LIVE_COUNT"), QString::number(server.messages().size()));
    env.insert(QStringLiteral("TALVIREN_LIVE_LARGE"), QString::number(large));
    env.insert(QStringLiteral("TALVIREN_LIVE_LARGE_FILE"), forWine(largeFile));
    env.insert(QStringLiteral("TALVIREN_LIVE_FIRST_FILE"), forWine(firstFile));
    env.insert(
        QStringLiteral("TALVIREN_LIVE_FINGERPRINT"),
        QString::fromLatin1(server.serverCertificate().digest(QCryptographicHash::Sha256).toHex()));

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(arguments.front(), arguments.mid(1));
    if (!program.waitForStarted(30000)) {
        err << "Could not start " << arguments.front() << ": " << program.errorString() << "\n";
        return 1;
    }
    // Bounded: the program's own test functions time out long before this.
    if (!program.waitForFinished(20 * 60 * 1000)) {
        err << arguments.front() << " did not end within 20 minutes\n";
        program.kill();
        program.waitForFinished(5000);
        return 1;
    }
    const int code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : 1;
    server.stop();
    return code;
}
