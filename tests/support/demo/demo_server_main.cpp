// talviren-demo-server: a private Dovecot on 127.0.0.1 with the demo mailbox, so a new user can try
// the program at once. Prints where to connect and runs until Ctrl-C or SIGTERM, then stops the
// server and removes its files. An optional argument picks the port (default: a free one).
// With --tls the port speaks TLS from the first byte, with a self-signed certificate made for
// this run, whose SHA-256 fingerprint is printed to compare with the program's question; the
// plain port beside it offers STARTTLS with the same certificate.
#include "dovecot_fixture.h"
#include "session/certificate_check.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTextStream>
#include <QTimer>

#include <csignal>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int) {
    stopRequested = 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    quint16 port = 0;
    QStringList arguments = app.arguments().mid(1);
    const bool tls = arguments.removeAll(QStringLiteral("--tls")) > 0;
    if (arguments.size() > 1 || (arguments.size() == 1 && arguments.front().startsWith('-'))) {
        err << "usage: talviren-demo-server [--tls] [PORT]\n";
        return 2;
    }
    if (arguments.size() == 1) {
        bool ok = false;
        const uint value = arguments.front().toUInt(&ok);
        if (!ok || value == 0 || value > 65535) {
            err << "not a port number: " << arguments.front() << "\n";
            return 2;
        }
        port = static_cast<quint16>(value);
    }

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    std::signal(SIGHUP, requestStop);

    DovecotFixture server(DovecotFixture::sampleMailbox());
    if (tls)
        server.enableTls(TestCertificate::SelfSigned, port);
    QString error;
    if (!server.start(&error, tls ? quint16(0) : port)) {
        err << "The demo server could not start: " << error << "\n";
        return 1;
    }
    const DovecotUser& user = server.user();
    out << "Demo IMAP server running (Dovecot on the loopback interface).\n"
        << "  host:     " << server.host() << "\n";
    if (tls) {
        const QByteArray sha256 = server.serverCertificate().digest(QCryptographicHash::Sha256);
        out << "  port:     " << server.tlsPort()
            << "  (TLS from the first byte: security \"SSL/TLS\" or \"auto\")\n"
            << "            " << server.port() << "  (STARTTLS)\n"
            << "  certificate: self-signed, made for this run; the program asks whether to\n"
            << "  trust it. Its SHA-256 fingerprint, to compare with the question:\n"
            << "    " << CertificateCheck::fingerprint(sha256) << "\n";
    } else {
        out << "  port:     " << server.port() << "  (no TLS: security \"none\" or \"auto\")\n";
    }
    out << "  user:     " << QString::fromStdString(user.name) << "\n"
        << "  password: " << QString::fromStdString(user.password) << "\n"
        << "  mailbox:  INBOX (" << server.messages().size() << " messages)\n"
        << "Press Ctrl-C to stop it.\n";
    out.flush();

    // The signal handler only sets a flag; a short timer turns it into an orderly stop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (stopRequested) {
            app.quit();
        } else if (!server.isRunning()) {
            err << "The demo server stopped unexpectedly:\n" << server.log() << "\n";
            app.exit(1);
        }
    });
    poll.start(200);
    const int result = app.exec();
    server.stop();
    if (result == 0)
        out << "Demo server stopped.\n";
    return result;
}
