// talviren-demo-server: a private Dovecot on 127.0.0.1 with the demo mailbox, so a new user can try
// the program at once. Prints where to connect and runs until Ctrl-C or SIGTERM, then stops the
// server and removes its files. An optional argument picks the port (default: a free one).
#include "dovecot_fixture.h"

#include <QCoreApplication>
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
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() > 1 || (arguments.size() == 1 && arguments.front().startsWith('-'))) {
        err << "usage: talviren-demo-server [PORT]\n";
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
    QString error;
    if (!server.start(&error, port)) {
        err << "The demo server could not start: " << error << "\n";
        return 1;
    }
    const DovecotUser& user = server.user();
    out << "Demo IMAP server running (Dovecot on the loopback interface).\n"
        << "  host:     " << server.host() << "\n"
        << "  port:     " << server.port() << "\n"
        << "  user:     " << QString::fromStdString(user.name) << "\n"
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
