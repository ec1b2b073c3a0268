// A private, throwaway Dovecot IMAP server on 127.0.0.1 for the end-to-end tests and the demo
// server: each fixture gets its own directory under /tmp, its own free port, its own users and a
// mailbox written before the server starts. curl is the reference client for comparisons.
//
// With TLS enabled, the fixture also makes a throwaway certificate authority and a server
// certificate with the openssl command at start, listens with TLS from the first byte on a second
// port, and offers STARTTLS on the plain one.
//
// Needs root (Dovecot switches to uid nobody for the mail) and the packages dovecot-imapd, curl and
// openssl.
// Every wait is bounded; nothing here blocks for longer than a few seconds (curl: 30 s at most).
//
// The master runs in the foreground as a child of this process and is told to end when the thread
// that started it dies, so a crashed test leaves no server behind; each start takes a fresh port in
// any case. Start and stop a fixture from one thread (the test's main thread).
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// One message of the mailbox: its raw bytes as stored (CR LF line ends) and whether it is unread.
struct TestMessage {
    std::string raw;
    bool unread = false;
};

// A user that may log in. The name is kept to lower-case letters, digits, '.', '_' and '-' (Dovecot
// folds names to lower case and makes a directory of each); the password may hold spaces, quotes
// and backslashes, but no ':' and no line break (the passwd-file format has no escape for them).
struct DovecotUser {
    std::string name;
    std::string password;
};

// The server certificate of a fixture with TLS.
enum class TestCertificate {
    Signed,     // by the fixture's authority, for 127.0.0.1 and localhost
    SelfSigned, // for 127.0.0.1 and localhost, signed by itself
    WrongName,  // by the fixture's authority, for mail.example.org only
    Expired,    // by the fixture's authority, for 127.0.0.1 and localhost, expired in 2020
    // Self-signed for 127.0.0.1 and localhost; its organisation and unit names hold line breaks
    // (LF, CR LF) each followed by one of ForgedCertificateLines.
    ForgedNames,
};

// Lines that pose as the certificate question's own, with a fingerprint that is not the
// certificate's.
inline const QStringList ForgedCertificateLines = {
    QStringLiteral("Issuer: Talviren Root CA"),
    QStringLiteral("Valid from 2026-01-01 00:00 UTC to 2036-01-01"),
    QStringLiteral("SHA-256: 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE")};

class DovecotFixture {
public:
    // Every user gets the same mailbox (INBOX), messages in the given order: sequence number N is
    // messages[N - 1].
    explicit DovecotFixture(std::vector<TestMessage> messages,
                            std::vector<DovecotUser> users = {{"demo", "secret"}});
    ~DovecotFixture();
    DovecotFixture(const DovecotFixture&) = delete;
    DovecotFixture& operator=(const DovecotFixture&) = delete;

    // Writes the directory, the configuration, the users and the mailbox, starts Dovecot and waits
    // (10 s at most) until the port accepts connections. port 0 picks a free loopback port. On
    // failure returns false with a readable reason (the server's log included) in *error, and
    // leaves nothing running. Starting a running fixture stops it first (a fresh mailbox).
    bool start(QString* error, quint16 port = 0);
    // Ends the server (bounded wait) and removes its directory. Safe to call twice.
    void stop();
    bool isRunning() const;

    // Before start(): another mailbox for every user beside INBOX, named as the user sees it with
    // '/' between its levels ("Входящие/Архив"), holding these messages in this order. A level
    // above it that is given no mailbox of its own is listed by the server with \Noselect. Each
    // level is neither empty nor holds '.' (the levels' folders on the disk are kept apart by
    // it); start() fails otherwise. The server's hierarchy delimiter is "/" either way.
    void addMailbox(const QString& name, std::vector<TestMessage> messages = {});
    // A mailbox name as the server lists it and takes it in SELECT: each level in modified UTF-7,
    // as ICU's converter writes it (not the program's own encoder), '/' between the levels.
    static QByteArray listedName(const QString& name);
    // Message N (1-based) of a mailbox added with addMailbox, as curl fetches it; empty and
    // *error when curl fails.
    QByteArray curlFetchFrom(const QString& mailbox, int sequenceNumber,
                             QString* error = nullptr) const;

    // Before start(): the server gets TLS, with this certificate, from the first byte on tlsPort
    // (0: a free one).
    void enableTls(TestCertificate certificate = TestCertificate::Signed, quint16 tlsPort = 0);
    // Before start(): the server offers COMPRESS=DEFLATE once logged in (its zlib plugins). Without
    // it the server offers no compression.
    void enableCompression() { compression_ = true; }
    // The port with TLS from the first byte (0 without TLS).
    quint16 tlsPort() const { return tlsPort_; }
    // The authority that signed the server's certificate (for a self-signed one, the certificate
    // itself): the file, and as Qt reads it.
    QString authorityFile() const;
    QList<QSslCertificate> authority() const;
    // The server's certificate.
    QSslCertificate serverCertificate() const;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return port_; }
    QString dir() const; // empty when not started
    const std::vector<TestMessage>& messages() const { return messages_; }
    const std::vector<DovecotUser>& users() const { return users_; }
    const DovecotUser& user() const { return users_.front(); } // the first user

    // Message N (1-based) as curl fetches it (BODY[], so the message becomes seen). Returns an
    // empty array and sets *error when curl fails. The credentials reach curl through its
    // standard input, never a command line or a shell.
    QByteArray curlFetch(int sequenceNumber, const DovecotUser& user,
                         QString* error = nullptr) const;
    QByteArray curlFetch(int sequenceNumber, QString* error = nullptr) const {
        return curlFetch(sequenceNumber, user(), error);
    }
    // The same over TLS, curl told the fixture's authority: from the first byte on the TLS port,
    // or with STARTTLS (required) on the plain one.
    QByteArray curlFetchTls(int sequenceNumber, bool startTls, QString* error = nullptr) const;
    // The same through another port on this host: a proxy in front of this server.
    QByteArray curlFetchThrough(quint16 port, int sequenceNumber, const DovecotUser& user,
                                QString* error = nullptr) const;
    // The same, written by curl itself into a file (as a downloader would), so that nothing but
    // curl stands between the server and the disk; false when curl fails.
    bool curlFetchToFile(quint16 port, int sequenceNumber, const DovecotUser& user,
                         const QString& path, QString* error = nullptr) const;
    // Whether message N carries \Seen for the user (asked with curl, FETCH N FLAGS, which changes
    // nothing); no value when the question failed (reason in *error).
    std::optional<bool> isSeen(int sequenceNumber, const DovecotUser& user,
                               QString* error = nullptr) const;
    std::optional<bool> isSeen(int sequenceNumber, QString* error = nullptr) const {
        return isSeen(sequenceNumber, user(), error);
    }
    // Deletes message N for good (flagged \Deleted, then expunged, each with curl); the numbers of
    // the messages after it move down by one. False and *error when curl fails.
    bool deleteMessage(int sequenceNumber, const DovecotUser& user, QString* error = nullptr) const;
    bool deleteMessage(int sequenceNumber, QString* error = nullptr) const {
        return deleteMessage(sequenceNumber, user(), error);
    }
    // Gives the user a new password on the running server: from the next login on, the old one is
    // refused and the new one taken; users() and the curl helpers follow. The password file is
    // replaced whole (a new file renamed over it), so a login never meets it half written. Takes
    // up to a second (the server looks at the file at most once a second); the thread's events
    // keep running meanwhile. Before start(), only users() changes. False with *error for an
    // unknown user, an unusable password or a failed write.
    bool setPassword(const std::string& userName, const std::string& newPassword,
                     QString* error = nullptr);
    // The server's log so far (for failure messages).
    QString log() const;

    // The bytes Dovecot serves for a stored message: it sends each NUL byte as 0x80. Valid for
    // messages whose line ends are all CR LF pairs (Dovecot rewrites bare CR and LF).
    static QByteArray servedForm(const std::string& raw);

    // The demo mailbox: subjects, senders and recipients in the encodings the program decodes
    // (Windows-1251 quoted-printable and Base64, KOI8-R Base64, UTF-8 quoted-printable, plain
    // ASCII, two encoded words in one subject), some unread, and last a message of about 3 MB
    // whose body holds every byte value 0..255, with CR and LF only as CR LF pairs. Always the
    // same bytes.
    static std::vector<TestMessage> sampleMailbox();
    // The sequence number of the large message in sampleMailbox().
    static int sampleLargeMessageNumber();

private:
    bool startOnce(QString* error, quint16 port, bool* portTaken);
    bool writeFiles(QString* error);
    static bool writeMessages(const QString& folder, const std::vector<TestMessage>& messages,
                              uid_t uid, gid_t gid, QString* error);
    QByteArray passwdFile() const;
    bool makeCertificates(QString* error);
    bool runCurl(const QStringList& arguments, const DovecotUser& user, QByteArray* out,
                 QString* error) const;

    struct ExtraMailbox {
        QString name;
        std::vector<TestMessage> messages;
    };

    std::vector<TestMessage> messages_;
    std::vector<ExtraMailbox> mailboxes_;
    std::vector<DovecotUser> users_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> master_;
    quint16 port_ = 0;
    quint16 tlsPort_ = 0;
    bool tls_ = false;
    bool compression_ = false;
    quint16 fixedTlsPort_ = 0;
    TestCertificate certificate_ = TestCertificate::Signed;
};

// Makes the program in this process trust the given authorities as if the system did, until it
// goes out of scope. Sockets made while it lives take it up.
class TrustedAuthorityScope {
public:
    explicit TrustedAuthorityScope(const QList<QSslCertificate>& authorities);
    ~TrustedAuthorityScope();
    TrustedAuthorityScope(const TrustedAuthorityScope&) = delete;
    TrustedAuthorityScope& operator=(const TrustedAuthorityScope&) = delete;

private:
    QSslConfiguration before_;
};
