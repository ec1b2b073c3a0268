// A private Dovecot per fixture: configuration, users, mailbox, start, stop, and curl as the
// reference client. See dovecot_fixture.h.
#include "dovecot_fixture.h"
#include "wait_for.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <cerrno>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>

#include <unicode/ucnv.h>
#endif

namespace {

// Runs a throwaway Dovecot server for tests: start() checks the users, picks ports and lets
// startOnce() build a directory under /tmp with certificates, configuration, password file and
// Maildir messages before it launches the master and waits for its ports. The process and the
// directory live and end together in stop(), which start() also calls first, so each start begins
// from the users, messages and mailboxes held in memory. The curl methods then read or change mail
// through the running server as an independent client. The rest supplies the sample mailbox and a
// scope that makes Qt trust given authorities.
constexpr int StartTimeoutMs = 10000;
constexpr int StopTimeoutMs = 5000;
constexpr int CurlTimeoutMs = 30000;
// Tries for a chosen port: the port is free when picked but not reserved, so another process can
// take it before Dovecot binds it.
constexpr int PortAttempts = 4;
constexpr int OpensslTimeoutMs = 30000;

// Looks in PATH first, then in the system directories: dovecot usually lies in /usr/sbin, which an
// ordinary user's PATH often leaves out. An empty result means not found, and the callers turn it
// into a message naming the package.
QString findProgram(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(
            name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin"),
                   QStringLiteral("/bin")});
    return path;
}

// A loopback port nobody listens on at this moment. Another process may still take it before
// Dovecot binds it; start() then tries again with a new one.
quint16 freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel to pick a free port; getsockname() below then tells which one it
    // gave.
    address.sin_port = 0;
    quint16 port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    // Still 0 when bind or getsockname failed; startOnce() reports a plain port of 0 as "no free
    // loopback port".
    return port;
}

// Tells whether someone listens on the port, not who: startOnce() therefore also looks for the
// server's own log line. The connection is closed at once without a byte sent.
bool portAccepts(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A loopback connect is answered at once: accepted or refused.
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// The name becomes a directory under mail/ and the first field of a passwd line, so '/' and ':'
// must stay out, and "." or ".." would lead to another directory. Capital letters are refused too:
// "demo-1" passes, "Demo" doesn't.
bool validUserName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// A colon would end the password field in the passwd file and a line break would end the entry.
// The ban on line breaks is also what curlQuoted() relies on.
bool validPassword(const std::string& password) {
    return password.find_first_of(":\r\n") == std::string::npos && !password.empty();
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
    QFile file(path);
    // The flush brings a write error, such as a full disk, to light here; left to the closing of
    // the file, it would go unnoticed and the caller would take the file as written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Needed because the files are made by the user running the tests, while the configuration has
// mail handled as nobody:nogroup. Giving a file to another user takes root rights, hence the hint
// in the message.
bool changeOwner(const QString& path, uid_t uid, gid_t gid, QString* error) {
    if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0) {
        *error = QStringLiteral("cannot give %1 to user nobody (the test server needs root): %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// curl's configuration syntax: a double-quoted value escapes only backslash and quote here (the
// users' texts hold no line breaks).
QByteArray curlQuoted(const std::string& text) {
    QByteArray out = "\"";
    // For example, the text a"b\c comes out as "a\"b\\c", and curl reads the original back.
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A file that is missing or can't be opened reads as empty. log() depends on that: startOnce()
// asks for the log before Dovecot has created it.
QString readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Runs the openssl command in `dir`; false with its complaint in *error.
bool runOpenssl(const QString& dir, const QStringList& arguments, QString* error) {
    const QString openssl = findProgram(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        *error = QStringLiteral("openssl not found (install openssl)");
        return false;
    }
    QProcess process;
    // The callers pass bare file names such as server.key; they resolve against this directory,
    // and so do the paths in ca.cnf.
    process.setWorkingDirectory(dir);
    // openssl writes its complaints to standard error; merged, they are part of what readAll()
    // returns for the message below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(openssl, arguments);
    if (!process.waitForFinished(OpensslTimeoutMs)) {
        process.kill();
        // Waits for the killed process to be gone, so that the QProcess isn't destroyed with its
        // child still running.
        process.waitForFinished(StopTimeoutMs);
        *error = QStringLiteral("openssl %1 did not finish").arg(arguments.join(' '));
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.join(' '), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// A fresh EC key (quick to make) and its certificate request for `name`, with `more` of the
// subject ("/O=..." and so on) behind the common name.
QStringList keyAndRequest(const QString& key, const QString& request, const QString& name,
                          const QString& more = {}) {
    // Without -x509 this makes a signing request; makeCertificates() appends -x509 to get a
    // self-signed certificate from the same arguments, and `request` then names the certificate
    // file. -nodes leaves the key unencrypted, since nobody is there to type a passphrase.
    return {QStringLiteral("req"),
            QStringLiteral("-newkey"),
            QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-nodes"),
            QStringLiteral("-keyout"),
            key,
            QStringLiteral("-out"),
            request,
            QStringLiteral("-subj"),
            QStringLiteral("/CN=") + name + more};
}

} // namespace

DovecotFixture::DovecotFixture(std::vector<TestMessage> messages, std::vector<DovecotUser> users)
    : messages_(std::move(messages)), users_(std::move(users)) {}

// Stops the server before the members go, so the master has ended by the time its directory is
// removed.
DovecotFixture::~DovecotFixture() {
    stop();
}

QString DovecotFixture::dir() const {
    return dir_ ? dir_->path() : QString();
}

// Asks the process itself, so a server that died on its own counts as not running although master_
// still exists until stop().
bool DovecotFixture::isRunning() const {
    return master_ && master_->state() != QProcess::NotRunning;
}

// Reads the whole file anew at each call. The log lives in the fixture's directory, so it is empty
// before a start and again after stop(); take it before stopping.
QString DovecotFixture::log() const {
    return dir_ ? readAll(dir_->filePath(QStringLiteral("run/dovecot.log"))) : QString();
}

bool DovecotFixture::start(QString* error, quint16 port) {
    QString ignored;
    if (!error)
        error = &ignored;
    // A second start() is a restart: the old server ends and its directory goes, with all flags
    // and deletions made in it. Passwords changed by setPassword() are kept, because they are in
    // users_.
    stop();
    if (users_.empty()) {
        *error = QStringLiteral("the test server needs at least one user");
        return false;
    }
    // Checked before anything is created, because these values go unescaped into file names and
    // the passwd file.
    for (const DovecotUser& user : users_) {
        if (!validUserName(user.name) || !validPassword(user.password)) {
            *error = QStringLiteral("unusable test user name or password for '%1'")
                         .arg(QString::fromStdString(user.name));
            return false;
        }
    }
    // A fixed port is tried once; a chosen one again with a new port when someone took it first.
    const int attempts = port == 0 ? PortAttempts : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        bool portTaken = false;
        // Each try gets its own port and a new directory. The failure text, log included, is
        // already copied into *error, so the stop() that follows may delete the log file.
        if (startOnce(error, port == 0 ? freeLoopbackPort() : port, &portTaken))
            return true;
        stop();
        // Only a port already in use is worth another try; a missing program or a bad
        // configuration would fail the same way again.
        if (!portTaken)
            break;
    }
    return false;
}

bool DovecotFixture::startOnce(QString* error, quint16 port, bool* portTaken) {
    const QString dovecot = findProgram(QStringLiteral("dovecot"));
    if (dovecot.isEmpty()) {
        *error = QStringLiteral("dovecot not found (install dovecot-imapd)");
        return false;
    }
    if (port == 0) {
        *error = QStringLiteral("no free loopback port");
        return false;
    }
    // Under /tmp, not the temporary directory of the environment: uid nobody must reach the mail.
    dir_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/talviren-dovecot-XXXXXX"));
    if (!dir_->isValid()) {
        *error = QStringLiteral("cannot make a directory for the test server: %1")
                     .arg(dir_->errorString());
        dir_.reset();
        return false;
    }
    // Both port numbers must be settled before writeFiles(), which writes them into the
    // configuration.
    port_ = port;
    if (tls_) {
        tlsPort_ = fixedTlsPort_;
        // With no fixed TLS port this draws a free one. It also draws again when the number equals
        // the plain port, because the two listeners can't share one address and port.
        while (tlsPort_ == 0 || tlsPort_ == port_)
            tlsPort_ = freeLoopbackPort();
        // The certificates come before the server starts, as its configuration tells it to read
        // tls/server.pem and tls/server.key.
        if (!makeCertificates(error))
            return false;
    }
    if (!writeFiles(error))
        return false;

    master_ = std::make_unique<QProcess>();
    master_->setProgram(dovecot);
    // -F keeps the master in the foreground. Otherwise it would detach, the QProcess would see its
    // child end at once, and neither isRunning() nor stop() would reach the real server.
    master_->setArguments({QStringLiteral("-F"), QStringLiteral("-c"),
                           dir_->filePath(QStringLiteral("dovecot.conf"))});
    master_->setProcessChannelMode(QProcess::MergedChannels);
#ifdef __linux__
    // The server goes when its parent goes, even on a crash.
    master_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    master_->start();
    if (!master_->waitForStarted(StartTimeoutMs)) {
        *error = QStringLiteral("cannot start dovecot: %1").arg(master_->errorString());
        return false;
    }
    const QDeadlineTimer deadline(StartTimeoutMs);
    // Each round tests for success first, then waits up to 20 ms for an early end. With TLS both
    // ports must answer, so a caller can connect to either as soon as start() returns true.
    while (!deadline.hasExpired()) {
        // The master logs "starting up" once it holds its listeners; the log line tells our
        // server from someone else who took the port in the meantime.
        if (log().contains(QStringLiteral("starting up")) && portAccepts(port_) &&
            (!tls_ || portAccepts(tlsPort_)))
            return true;
        // Also the bounded pause between two tries; it notices at once when the master ends.
        if (master_->waitForFinished(20) || master_->state() == QProcess::NotRunning) {
            const QString output = QString::fromLocal8Bit(master_->readAll());
            const QString serverLog = log();
            *portTaken = output.contains(QStringLiteral("in use")) ||
                         serverLog.contains(QStringLiteral("in use"));
            // The master writes its complaint to both; the log is the fuller one.
            *error = QStringLiteral("dovecot ended at start-up on port %1:\n%2")
                         .arg(port_)
                         .arg(serverLog.isEmpty() ? output : serverLog);
            return false;
        }
    }
    *error = QStringLiteral("dovecot did not listen on port %1 within %2 s:\n%3")
                 .arg(port_)
                 .arg(StartTimeoutMs / 1000)
                 .arg(log());
    return false;
}

bool DovecotFixture::writeFiles(QString* error) {
    const QString base = dir_->path();
    // QTemporaryDir makes its directory accessible to its owner alone. Opened to mode 755, it lets
    // nobody pass through to the mail below.
    if (!QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                         QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                         QFileDevice::ExeOther)) {
        *error = QStringLiteral("cannot open %1 to user nobody").arg(base);
        return false;
    }
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    if (!nobody || !nogroup) {
        *error = QStringLiteral("user nobody or group nogroup missing");
        return false;
    }
    // The library keeps these records in storage of its own that later lookups may overwrite, so
    // just the two numbers are kept.
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nogroup->gr_gid;

    // Dovecot opens its log before it makes base_dir.
    if (!QDir().mkpath(dir_->filePath(QStringLiteral("run")))) {
        *error = QStringLiteral("cannot make %1/run").arg(base);
        return false;
    }
    // The path in the file system's own encoding, as Dovecot takes the bytes of the configuration
    // literally.
    const QByteArray dirBytes = QFile::encodeName(base);
    QByteArray config;
    // The paths here must match the rest of the class: run/dovecot.log is what log() reads, passwd
    // is what setPassword() replaces, and mail/%u is where the messages are written below. A
    // listener with port 0 is switched off, which is how the imaps listener is left out without
    // TLS.
    config += "protocols = imap\n"
              "listen = 127.0.0.1\n"
              "base_dir = " +
              dirBytes +
              "/run\n"
              "state_dir = " +
              dirBytes +
              "/run/state\n"
              "log_path = " +
              dirBytes +
              "/run/dovecot.log\n"
              "disable_plaintext_auth = no\n"
              "auth_mechanisms = plain login\n"
              // Tests of a wrong password should not wait the usual two seconds.
              "auth_failure_delay = 0\n"
              // No remembered logins: a password changed in the file counts from the next login.
              "auth_cache_size = 0\n"
              "mail_location = maildir:" +
              dirBytes +
              "/mail/%u\n"
              // '/' between the levels of a mailbox name, as most servers list them; on the disk
              // Maildir++ keeps '.' between them.
              "namespace inbox {\n"
              "  inbox = yes\n"
              "  separator = /\n"
              "}\n"
              "passdb {\n"
              "  driver = passwd-file\n"
              "  args = " +
              dirBytes +
              "/passwd\n"
              "}\n"
              "userdb {\n"
              "  driver = static\n"
              "  args = uid=nobody gid=nogroup home=" +
              dirBytes +
              "/mail/%u\n"
              "}\n"
              "service imap-login {\n"
              "  inet_listener imap {\n"
              "    address = 127.0.0.1\n"
              "    port = " +
              QByteArray::number(port_) +
              "\n"
              "  }\n"
              "  inet_listener imaps {\n" +
              (tls_ ? "    address = 127.0.0.1\n    port = " + QByteArray::number(tlsPort_) +
                          "\n    ssl = yes\n"
                    : QByteArray("    port = 0\n")) +
              "  }\n"
              "}\n"
              // Without the penalty service, earlier failures from 127.0.0.1 don't hold up later
              // logins by seconds.
              "service anvil {\n"
              "  unix_listener anvil-auth-penalty {\n"
              "    mode = 0\n"
              "  }\n"
              "}\n";
    // The '<' before a path tells Dovecot to take the setting's value from that file; without it
    // the path itself would be taken for the certificate or key.
    if (tls_)
        config += "ssl = yes\n"
                  "ssl_min_protocol = TLSv1.2\n"
                  "ssl_cert = <" +
                  dirBytes + "/tls/server.pem\nssl_key = <" + dirBytes + "/tls/server.key\n";
    else
        config += "ssl = no\n";
    // imap_zlib offers the COMPRESS extension to clients and builds on the zlib plugin, so both
    // are loaded. "$mail_plugins" keeps what is already set: inside protocol imap the list becomes
    // zlib and imap_zlib.
    if (compression_)
        config += "mail_plugins = $mail_plugins zlib\n"
                  "protocol imap {\n"
                  "  mail_plugins = $mail_plugins imap_zlib\n"
                  "}\n";
    if (!writeFile(dir_->filePath(QStringLiteral("dovecot.conf")), config, error))
        return false;

    if (!writeFile(dir_->filePath(QStringLiteral("passwd")), passwdFile(), error))
        return false;

    // Mail before the first login: Dovecot builds its index then. File name order is message
    // order, hence the fixed-width counter at the front.
    const QString mailRoot = dir_->filePath(QStringLiteral("mail"));
    QDir().mkpath(mailRoot);
    if (!changeOwner(mailRoot, uid, gid, error))
        return false;
    for (const DovecotUser& user : users_) {
        const QString home = mailRoot + QLatin1Char('/') + QString::fromStdString(user.name);
        // Each user gets a full copy of the same messages in a Maildir of their own, so flags and
        // deletions of one user don't show for another.
        if (!writeMessages(home, messages_, uid, gid, error))
            return false;
        for (const ExtraMailbox& mailbox : mailboxes_) {
            const QStringList levels = mailbox.name.split(QLatin1Char('/'));
            QByteArray folder;
            for (const QString& level : levels) {
                // On the disk '.' separates the levels, so a level "a.b" would be read back as two
                // levels, "a" and "b". An empty level, as in "a//b", would give two dots in a row.
                if (level.isEmpty() || level.contains(QLatin1Char('.'))) {
                    *error = QStringLiteral("mailbox name \"%1\" has an empty level or a '.'")
                                 .arg(mailbox.name);
                    return false;
                }
                // "Work/2025" becomes ".Work.2025", one flat directory. Each level is encoded
                // first, because the server reads the directory's name as the mailbox name in its
                // IMAP form.
                folder += '.' + listedName(level);
            }
            // Maildir++: a folder ".level1.level2" beside the inbox's own cur, new and tmp.
            const QString path = home + QLatin1Char('/') + QFile::decodeName(folder);
            if (!writeMessages(path, mailbox.messages, uid, gid, error))
                return false;
        }
    }
    return true;
}

bool DovecotFixture::writeMessages(const QString& folder, const std::vector<TestMessage>& messages,
                                   uid_t uid, gid_t gid, QString* error) {
    // The empty entry comes first, so the folder itself also goes to nobody: Dovecot creates its
    // index files there. The three subdirectories are what makes a directory a Maildir.
    for (const char* sub : {"", "/cur", "/new", "/tmp"}) {
        const QString path = folder + QLatin1String(sub);
        if (!QDir().mkpath(path)) {
            *error = QStringLiteral("cannot make %1").arg(path);
            return false;
        }
        if (!changeOwner(path, uid, gid, error))
            return false;
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const TestMessage& message = messages[i];
        // The first message, 500 bytes and already read, is named
        // "1000000000.M1P1.talviren,S=500:2,S"; unread, the name ends at ":2,". S= gives the size
        // in bytes and must match the file, and the letter after "2," is the Maildir flag for
        // seen.
        const QString name = QStringLiteral("%1.M%2P1.talviren,S=%3:2,%4")
                                 .arg(1000000000 + i)
                                 .arg(i + 1)
                                 .arg(message.raw.size())
                                 .arg(message.unread ? QString() : QStringLiteral("S"));
        // Files go into cur, not new, because flags in a name count only there.
        const QString path = folder + QStringLiteral("/cur/") + name;
        if (!writeFile(path, QByteArray::fromStdString(message.raw), error) ||
            !changeOwner(path, uid, gid, error))
            return false;
    }
    return true;
}

// Takes effect at the next start(), which writes the folder for every user; a server already
// running doesn't get it. The name is checked then too.
void DovecotFixture::addMailbox(const QString& name, std::vector<TestMessage> messages) {
    mailboxes_.push_back({name, std::move(messages)});
}

// Gives the name in IMAP's modified UTF-7, where plain ASCII stays and '&' opens an encoded run:
// "A&B" becomes "A&-B" and "Été" becomes "&AMk-t&AOk-". writeFiles() uses it for directory names
// and curlFetchFrom() for URLs. A failing conversion ends the program.
QByteArray DovecotFixture::listedName(const QString& name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("IMAP-mailbox-name", &status);
    if (U_FAILURE(status))
        qFatal("ICU has no IMAP-mailbox-name converter: %s", u_errorName(status));
    QByteArray out;
    const QStringList levels = name.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < levels.size(); ++i) {
        // Each level on its own, as the server encodes them: no shift runs on over a '/'.
        const QString& level = levels[i];
        // Room for the worst case: a lone non-ASCII character takes five bytes ('&', three
        // letters, '-'), and the extra 8 covers short names. "Été" has 3 units, so 20 bytes for a
        // result of 11. A result that didn't fit would be reported as a failure, not cut short.
        QByteArray encoded(level.size() * 4 + 8, '\0');
        // ICU functions do nothing when the status passed in already holds a failure, so each call
        // starts from a clear one.
        status = U_ZERO_ERROR;
        const int32_t length = ucnv_fromUChars(converter, encoded.data(), int32_t(encoded.size()),
                                               reinterpret_cast<const UChar*>(level.utf16()),
                                               int32_t(level.size()), &status);
        if (U_FAILURE(status))
            qFatal("ICU could not encode a mailbox name: %s", u_errorName(status));
        if (i > 0)
            out += '/';
        out += encoded.left(length);
    }
    ucnv_close(converter);
    return out;
}

QByteArray DovecotFixture::passwdFile() const {
    // {PLAIN} keeps the password byte for byte: spaces, quotes and backslashes included.
    QByteArray passwd;
    for (const DovecotUser& user : users_)
        passwd += QByteArray::fromStdString(user.name) + ":{PLAIN}" +
                  QByteArray::fromStdString(user.password) + "\n";
    return passwd;
}

bool DovecotFixture::setPassword(const std::string& userName, const std::string& newPassword,
                                 QString* error) {
    QString ignored;
    if (!error)
        error = &ignored;
    // The search needs an exact match. Every check comes before the first change, so a refused
    // call leaves both the list and the file as they were.
    const auto user = std::find_if(users_.begin(), users_.end(),
                                   [&](const DovecotUser& u) { return u.name == userName; });
    if (user == users_.end()) {
        *error = QStringLiteral("no test user '%1'").arg(QString::fromStdString(userName));
        return false;
    }
    if (!validPassword(newPassword)) {
        *error =
            QStringLiteral("unusable test password for '%1'").arg(QString::fromStdString(userName));
        return false;
    }
    const std::string oldPassword = user->password;
    // Changed in the list first, because passwdFile() builds the whole file from users_; the old
    // value is put back if the write fails, so that memory and disk agree.
    user->password = newPassword;
    // With no server directory there is no file to replace; the next start() writes the new
    // password.
    if (!dir_)
        return true;

    // Dovecot reads the file again when its modification second or its size differs from the copy
    // it holds, so the new file's second is made to differ from the old one's.
    const QString path = dir_->filePath(QStringLiteral("passwd"));
    const QDateTime before = QFileInfo(path).lastModified();
    QDateTime stamp = QDateTime::currentDateTime();
    // If the old file was written in second 100 and the clock still says 100, the new file is
    // stamped 101. A clock that went backwards is covered the same way.
    if (before.isValid() && stamp.toSecsSinceEpoch() <= before.toSecsSinceEpoch())
        stamp = QDateTime::fromSecsSinceEpoch(before.toSecsSinceEpoch() + 1);
    const QByteArray bytes = passwdFile();
    // The new content goes to a temporary file that commit() renames over the old one, so a login
    // meanwhile reads either the old file or the new one whole.
    QSaveFile file(path);
    const bool written =
        file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() &&
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ReadGroup | QFileDevice::ReadOther) &&
        file.setFileTime(stamp, QFileDevice::FileModificationTime) && file.commit();
    if (!written) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        file.cancelWriting();
        user->password = oldPassword;
        return false;
    }
    // Dovecot looks at the file at most once a second (by the second of the clock when a lookup
    // comes): a login within the second of the change might still meet the old copy. Any login
    // after the next second begins looks again.
    const qint64 changed = QDateTime::currentSecsSinceEpoch();
    // Blocks until the clock shows a new second, which takes at most one; 1500 ms leaves some
    // margin. When the call returns, a login with the new password is due to work and one with the
    // old password to fail.
    waitFor([changed] { return QDateTime::currentSecsSinceEpoch() > changed; }, 1500);
    return true;
}

// May be called at any time, also twice or after a failed start. Users, messages, mailboxes and
// the TLS choice stay, so start() can follow; dir(), log() and the ports are empty or 0 until
// then.
void DovecotFixture::stop() {
    if (master_) {
        if (master_->state() != QProcess::NotRunning) {
            // SIGTERM lets the master end its child processes in order. One that hasn't ended
            // after 5 s is killed and waited for again, so that the directory isn't removed under
            // a server still writing to it.
            master_->terminate();
            if (!master_->waitForFinished(StopTimeoutMs)) {
                master_->kill();
                master_->waitForFinished(StopTimeoutMs);
            }
        }
        master_.reset();
    }
    dir_.reset(); // removes the directory
    port_ = 0;
    tlsPort_ = 0;
}

// Only records the choice, so it must come before start(): certificates and listener are made
// there. A port of 0 means a free one at each start.
void DovecotFixture::enableTls(TestCertificate certificate, quint16 tlsPort) {
    tls_ = true;
    fixedTlsPort_ = tlsPort;
    certificate_ = certificate;
}

// The file a client must trust to accept the server: the server's own certificate when it signed
// itself, otherwise the test authority's. Empty without TLS or before a start, as the files exist
// only in the server's directory.
QString DovecotFixture::authorityFile() const {
    if (!dir_ || !tls_)
        return {};
    return dir_->filePath(certificate_ == TestCertificate::SelfSigned ||
                                  certificate_ == TestCertificate::ForgedNames
                              ? QStringLiteral("tls/server.pem")
                              : QStringLiteral("tls/ca.pem"));
}

QList<QSslCertificate> DovecotFixture::authority() const {
    return QSslCertificate::fromPath(authorityFile());
}

// Read from the disk, so it belongs to the current start: each start makes new keys and
// certificates. A null certificate comes back when there is none, as without TLS or after stop().
QSslCertificate DovecotFixture::serverCertificate() const {
    const QList<QSslCertificate> found =
        dir_ ? QSslCertificate::fromPath(dir_->filePath(QStringLiteral("tls/server.pem")))
             : QList<QSslCertificate>{};
    return found.isEmpty() ? QSslCertificate() : found.first();
}

bool DovecotFixture::makeCertificates(QString* error) {
    const QString dir = dir_->filePath(QStringLiteral("tls"));
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot make %1").arg(dir);
        return false;
    }
    const bool goodName = certificate_ != TestCertificate::WrongName;
    const QString name =
        goodName ? QStringLiteral("127.0.0.1") : QStringLiteral("mail.example.org");
    const QByteArray names = goodName ? "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                      : "subjectAltName=DNS:mail.example.org\n";
    // x509 and ca, used further down, take the certificate's extensions from this file and not
    // from the request. The self-signed case passes the same line through -addext, trimmed of its
    // line break.
    if (!writeFile(dir + QStringLiteral("/ext"), names, error))
        return false;

    // The names go to openssl as one argument, no shell between: the line breaks stay bytes of
    // the certificate.
    const QString forged = QStringLiteral("/O=Acme\n") + ForgedCertificateLines[0] +
                           QStringLiteral("/OU=\n") + ForgedCertificateLines[1] +
                           QStringLiteral("/OU=\r\n") + ForgedCertificateLines[2];
    // One run is enough here: with -x509 the key signs its own certificate, and server.pem is both
    // what the server shows and what authorityFile() names.
    if (certificate_ == TestCertificate::SelfSigned || certificate_ == TestCertificate::ForgedNames)
        return runOpenssl(
            dir,
            keyAndRequest(QStringLiteral("server.key"), QStringLiteral("server.pem"), name,
                          certificate_ == TestCertificate::ForgedNames ? forged : QString()) +
                QStringList{QStringLiteral("-x509"), QStringLiteral("-days"), QStringLiteral("30"),
                            QStringLiteral("-addext"), QString::fromLatin1(names.trimmed())},
            error);

    // Two keys for the signed cases: first the authority with its self-signed ca.pem, then the
    // server's key with a request. The request is signed by one of the two ways below;
    // authorityFile() then returns ca.pem.
    if (!runOpenssl(
            dir,
            keyAndRequest(QStringLiteral("ca.key"), QStringLiteral("ca.pem"),
                          QStringLiteral("Talviren Test CA")) +
                QStringList{QStringLiteral("-x509"), QStringLiteral("-days"), QStringLiteral("30")},
            error) ||
        !runOpenssl(dir,
                    keyAndRequest(QStringLiteral("server.key"), QStringLiteral("server.csr"), name),
                    error))
        return false;
    // Valid for 30 days from now. WrongName comes this way too, since it differs only in the names
    // already chosen.
    if (certificate_ != TestCertificate::Expired)
        return runOpenssl(
            dir,
            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
             QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
             QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
             QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
             QStringLiteral("30"), QStringLiteral("-extfile"), QStringLiteral("ext")},
            error);
    // Dates in the past need "openssl ca" and its small database.
    const QByteArray config = "[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\n"
                              "new_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
                              "policy = any\n[any]\ncommonName = supplied\n";
    // "openssl ca" needs its records to exist beforehand: an empty index means nothing issued yet,
    // and serial holds the next number in hexadecimal. The policy asks for no more than a common
    // name, which the request has.
    if (!writeFile(dir + QStringLiteral("/ca.cnf"), config, error) ||
        !writeFile(dir + QStringLiteral("/index.txt"), {}, error) ||
        !writeFile(dir + QStringLiteral("/serial"), "1000\n", error))
        return false;
    // -batch answers the questions the command would otherwise ask at the terminal. The
    // certificate ran from 1 January to 1 February 2020, so its signature and names are right and
    // only its dates fail.
    return runOpenssl(dir,
                      {QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"),
                       QStringLiteral("ca.cnf"), QStringLiteral("-cert"), QStringLiteral("ca.pem"),
                       QStringLiteral("-keyfile"), QStringLiteral("ca.key"), QStringLiteral("-in"),
                       QStringLiteral("server.csr"), QStringLiteral("-out"),
                       QStringLiteral("server.pem"), QStringLiteral("-notext"),
                       QStringLiteral("-startdate"), QStringLiteral("20200101000000Z"),
                       QStringLiteral("-enddate"), QStringLiteral("20200201000000Z"),
                       QStringLiteral("-extfile"), QStringLiteral("ext")},
                      error);
}

// Works from outside the program under test, like another client of the same mailbox. The messages
// behind the deleted one move up: after deleting number 2 of 7, the former number 3 is number 2.
bool DovecotFixture::deleteMessage(int sequenceNumber, const DovecotUser& user,
                                   QString* error) const {
    const QString url = QStringLiteral("imap://%1:%2/INBOX").arg(host()).arg(port_);
    QByteArray out;
    // The two commands run in separate curl sessions; the \Deleted flag is stored with the
    // message, so the second finds it. EXPUNGE isn't sent when the first failed, and it removes
    // every message so flagged, not just this one.
    return runCurl({url, QStringLiteral("-X"),
                    QStringLiteral("STORE %1 +FLAGS (\\Deleted)").arg(sequenceNumber)},
                   user, &out, error) &&
           runCurl({url, QStringLiteral("-X"), QStringLiteral("EXPUNGE")}, user, &out, error);
}

// Common path of all curl methods. True means curl ended with code 0 and *out holds its standard
// output; on any failure *out is empty and *error says why, with a null `error` allowed.
bool DovecotFixture::runCurl(const QStringList& arguments, const DovecotUser& user, QByteArray* out,
                             QString* error) const {
    QString ignored;
    if (!error)
        error = &ignored;
    out->clear();
    if (!isRunning()) {
        *error = QStringLiteral("the test server is not running");
        return false;
    }
    const QString curl = findProgram(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        *error = QStringLiteral("curl not found (install curl)");
        return false;
    }
    QProcess process;
    // "-K -": the credentials come as a configuration on standard input.
    process.start(curl, QStringList{QStringLiteral("-s"), QStringLiteral("-S"),
                                    QStringLiteral("-K"), QStringLiteral("-")} +
                            arguments);
    if (!process.waitForStarted(CurlTimeoutMs)) {
        *error = QStringLiteral("cannot start curl: %1").arg(process.errorString());
        return false;
    }
    // curl splits the value at the first colon, which is the right one because validUserName()
    // lets no colon into a name.
    process.write("user = " + curlQuoted(user.name + ":" + user.password) + "\n");
    // curl reads its configuration to the end of input, so without closing the channel it would
    // wait for more and never connect.
    process.closeWriteChannel();
    if (!process.waitForFinished(CurlTimeoutMs)) {
        process.kill();
        process.waitForFinished(StopTimeoutMs);
        *error = QStringLiteral("curl did not finish within %1 s").arg(CurlTimeoutMs / 1000);
        return false;
    }
    *out = process.readAllStandardOutput();
    // Partial output is dropped together with the error, so a broken transfer can't be mistaken
    // for a short message.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("curl failed (%1): %2")
                     .arg(process.exitCode())
                     .arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        out->clear();
        return false;
    }
    return true;
}

// MAILINDEX in the URL is the sequence number, counted from 1. The result is the message as the
// server sends it, to compare with servedForm(); it is empty on failure.
QByteArray DovecotFixture::curlFetch(int sequenceNumber, const DovecotUser& user,
                                     QString* error) const {
    return curlFetchThrough(port_, sequenceNumber, user, error);
}

// Lets the fetch go through a proxy on the loopback interface by giving the proxy's port. The
// fixture's own server must still be running, as runCurl() checks that first.
QByteArray DovecotFixture::curlFetchThrough(quint16 port, int sequenceNumber,
                                            const DovecotUser& user, QString* error) const {
    const QString url =
        QStringLiteral("imap://%1:%2/INBOX;MAILINDEX=%3").arg(host()).arg(port).arg(sequenceNumber);
    QByteArray out;
    runCurl({url}, user, &out, error);
    return out;
}

QByteArray DovecotFixture::curlFetchTls(int sequenceNumber, bool startTls, QString* error) const {
    const QString url = QStringLiteral("%1://%2:%3/INBOX;MAILINDEX=%4")
                            .arg(startTls ? QStringLiteral("imap") : QStringLiteral("imaps"))
                            .arg(host())
                            .arg(startTls ? port_ : tlsPort_)
                            .arg(sequenceNumber);
    // curl checks the certificate against this file and against the host in the URL, so a wrong
    // name or an expired certificate ends in an error and an empty result.
    QStringList arguments{QStringLiteral("--cacert"), authorityFile(), url};
    if (startTls)
        arguments.prepend(QStringLiteral("--ssl-reqd"));
    QByteArray out;
    runCurl(arguments, user(), &out, error);
    return out;
}

QByteArray DovecotFixture::curlFetchFrom(const QString& mailbox, int sequenceNumber,
                                         QString* error) const {
    // Put together in one step: a name's "%2B" must not be taken for a place to fill.
    const QString url = QStringLiteral("imap://%1:%2/%3;MAILINDEX=%4")
                            .arg(host(), QString::number(port_),
                                 QString::fromLatin1(QUrl::toPercentEncoding(
                                     QString::fromLatin1(listedName(mailbox)))),
                                 QString::number(sequenceNumber));
    QByteArray out;
    runCurl({url}, user(), &out, error);
    return out;
}

bool DovecotFixture::curlFetchToFile(quint16 port, int sequenceNumber, const DovecotUser& user,
                                     const QString& path, QString* error) const {
    const QString url =
        QStringLiteral("imap://%1:%2/INBOX;MAILINDEX=%3").arg(host()).arg(port).arg(sequenceNumber);
    QByteArray out;
    // With -o curl writes the message to `path` itself, so `out` stays empty and the result is the
    // return value alone.
    return runCurl({url, QStringLiteral("-o"), path}, user, &out, error);
}

// Three answers: seen, not seen, or no value when the question failed, so a caller can tell an
// unread message from a broken connection. Asking for FLAGS doesn't mark the message as seen,
// unlike reading its body.
std::optional<bool> DovecotFixture::isSeen(int sequenceNumber, const DovecotUser& user,
                                           QString* error) const {
    QString ignored;
    if (!error)
        error = &ignored;
    const QString url = QStringLiteral("imap://%1:%2/INBOX").arg(host()).arg(port_);
    QByteArray out;
    if (!runCurl({url, QStringLiteral("-X"), QStringLiteral("FETCH %1 FLAGS").arg(sequenceNumber)},
                 user, &out, error))
        return std::nullopt;
    // curl prints the untagged reply: "* N FETCH (FLAGS (...))".
    const QByteArray expected = "* " + QByteArray::number(sequenceNumber) + " FETCH (";
    if (!out.startsWith(expected) || !out.contains("FLAGS (")) {
        *error = QStringLiteral("unexpected answer to FETCH FLAGS: %1")
                     .arg(QString::fromLatin1(out.trimmed()));
        return std::nullopt;
    }
    return out.contains("\\Seen");
}

// IMAP can't carry a NUL byte in a message, and the server sends 0x80 in its place. Tests compare
// downloads with this form, not with the raw text; the length stays the same.
QByteArray DovecotFixture::servedForm(const std::string& raw) {
    QByteArray served = QByteArray::fromStdString(raw);
    served.replace('\0', '\x80');
    return served;
}

namespace {

// The last line gets its CR LF too, and an empty string gives the blank line that ends a header. A
// list ending in "" is therefore a complete header, ready for a body to be added.
std::string crlfLines(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (const std::string_view line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// Every byte value once in order (CR and LF as the line end), then lines from a fixed generator
// until the body reaches its size; a CR or LF from the generator becomes a CR LF pair.
std::string everyByteBody(std::size_t size) {
    std::string body;
    body.reserve(size + 2);
    // Adds 254 values; with the CR LF after the loop all 256 have occurred.
    for (int value = 0; value < 256; ++value)
        if (value != '\r' && value != '\n')
            body += static_cast<char>(value);
    body += "\r\n";
    // The fixed start value makes the body the same on each run. It must not be 0, as shifts and
    // XOR would then give 0 for ever.
    std::uint32_t state = 2463534242u;
    while (body.size() < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The top eight bits of the state give the next byte.
        const auto byte = static_cast<unsigned char>(state >> 24);
        if (byte == '\r' || byte == '\n')
            body += "\r\n";
        else
            body += static_cast<char>(byte);
    }
    // Ends the body with a full line. The loop may overshoot by one byte through a pair and this
    // adds up to two, so for 3145728 the result has at most 3145730 bytes, within the space
    // reserved; a size below 256 still gives 256 bytes.
    if (body.compare(body.size() - 2, 2, "\r\n") != 0)
        body += "\r\n";
    return body;
}

} // namespace

// The position in sampleMailbox(), counted from 1 as IMAP does. A message added before the big
// one, or a change of order, must be followed here.
int DovecotFixture::sampleLargeMessageNumber() {
    return 7;
}

// The order of the list is the order in the mailbox, and the flag after each text says whether the
// message is unread. Header texts are kept in their encoded form, so the source of the messages
// stays pure ASCII apart from the last body.
std::vector<TestMessage> DovecotFixture::sampleMailbox() {
    std::vector<TestMessage> box;
    // "Привет из демо-сервера" from "Иван Петров", Windows-1251 quoted-printable.
    box.push_back(
        {crlfLines({"Date: Mon, 3 Mar 2025 09:15:00 +0300",
                    "From: =?windows-1251?Q?=C8=E2=E0=ED=20=CF=E5=F2=F0=EE=E2?= "
                    "<ivan.petrov@example.ru>",
                    "To: demo@example.org",
                    "Subject: =?windows-1251?Q?=CF=F0=E8=E2=E5=F2=20=E8=E7=20=E4=E5=EC=EE-=F1=E5="
                    "F0=E2=E5=F0=E0?=",
                    "Message-ID: <demo-1@example.ru>", "MIME-Version: 1.0",
                    "Content-Type: text/plain; charset=us-ascii", "",
                    "Welcome to the demo mailbox of TALVIREN IMAP DOWNLOADER.",
                    "Select a message and press download to save it byte for byte."}),
         false});
    // "Отчёт за март" to "Анна Смирнова", Windows-1251 Base64.
    box.push_back(
        {crlfLines(
             {"Date: Tue, 4 Mar 2025 17:40:12 +0300", "From: Anna Smirnova <anna@example.ru>",
              "To: =?windows-1251?B?wO3t4CDR7Ojw7e7i4A==?= <anna@example.ru>",
              "Subject: =?windows-1251?B?zvL3uPIg5+Ag7ODw8g==?=", "Message-ID: <demo-2@example.ru>",
              "MIME-Version: 1.0", "Content-Type: text/plain; charset=us-ascii", "",
              "The March report is attached in spirit.", "Still unread."}),
         true});
    // "Встреча в пятницу" from "Ольга", KOI8-R Base64.
    box.push_back(
        {crlfLines(
             {"Date: Wed, 5 Mar 2025 08:02:45 +0300",
              "From: =?koi8-r?B?78zYx8E=?= <olga@example.ru>", "To: demo@example.org",
              "Subject: =?koi8-r?B?99PU0sXewSDXINDR1M7Jw9U=?=", "Message-ID: <demo-3@example.ru>",
              "MIME-Version: 1.0", "Content-Type: text/plain; charset=us-ascii", "",
              "Friday at ten, the usual room."}),
         true});
    // UTF-8 quoted-printable: shown with only its wrapper removed.
    box.push_back(
        {crlfLines({"Date: Thu, 6 Mar 2025 12:30:00 +0100",
                    "From: =?utf-8?Q?Ren=C3=A9e?= <renee@example.fr>", "To: demo@example.org",
                    "Subject: =?utf-8?Q?Caf=C3=A9_menu?=", "Message-ID: <demo-4@example.fr>",
                    "MIME-Version: 1.0", "Content-Type: text/plain; charset=us-ascii", "",
                    "Soup of the day: borscht."}),
         false});
    box.push_back(
        {crlfLines({"Date: Fri, 7 Mar 2025 10:00:00 +0000",
                    "From: Demo Server <postmaster@example.org>", "To: demo@example.org",
                    "Subject: Hello from the demo server", "Message-ID: <demo-5@example.org>",
                    "MIME-Version: 1.0", "Content-Type: text/plain; charset=us-ascii", "",
                    "A plain ASCII message.", "", "-- ", "postmaster"}),
         false});
    // Two Windows-1251 Base64 words: "Счёт" and "№ 42".
    box.push_back(
        {crlfLines({"Date: Sat, 8 Mar 2025 14:21:09 +0300", "From: Billing <billing@example.ru>",
                    "To: demo@example.org",
                    "Subject: =?windows-1251?B?0fe48g==?= =?windows-1251?B?uSA0Mg==?=",
                    "Message-ID: <demo-6@example.ru>", "MIME-Version: 1.0",
                    "Content-Type: text/plain; charset=us-ascii", "", "Invoice number 42."}),
         true});
    // About 3 MB holding every byte value: for trying block downloads and byte-exact saving.
    box.push_back({crlfLines({"Date: Sun, 9 Mar 2025 20:00:00 +0000",
                              "From: Demo Server <postmaster@example.org>", "To: demo@example.org",
                              "Subject: Every byte value, 3 MB", "Message-ID: <demo-7@example.org>",
                              "MIME-Version: 1.0", "Content-Type: application/octet-stream",
                              "Content-Transfer-Encoding: binary", ""}) +
                       everyByteBody(3 * 1024 * 1024),
                   true});
    return box;
}

// Changes the default for the whole process: sockets that take the default configuration while the
// scope lives also trust these authorities, and the ones trusted before stay in the list.
TrustedAuthorityScope::TrustedAuthorityScope(const QList<QSslCertificate>& authorities)
    : before_(QSslConfiguration::defaultConfiguration()) {
    QSslConfiguration trusting = before_;
    trusting.addCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(trusting);
}

// Puts back the configuration saved by the constructor, so nested scopes must end in reverse
// order. Any other change made to the default in between is lost.
TrustedAuthorityScope::~TrustedAuthorityScope() {
    QSslConfiguration::setDefaultConfiguration(before_);
}
