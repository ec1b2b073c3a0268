// What the program remembers of each server (host and port) for its TLS decisions: the
// certificates the user chose to trust, and which servers were reached over TLS, so that "auto"
// refuses a later plain-only offer from them. One small file per user, readable by the user
// alone, in the program's folder beside the password key.
//
// Lines: "pin HOST:PORT HEX-SHA-256" and "tls HOST:PORT"; the host in lower case.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class TrustStore {
public:
    explicit TrustStore(QString filePath);

    static QString fileName() { return QStringLiteral("tls-hosts"); }
    // The key of a server: the host as typed, in lower case, a colon and the port.
    static QString serverKey(const QString& host, int port);

    const QString& filePath() const { return filePath_; }

    // The SHA-256 digest of the certificate pinned for the server, if any.
    std::optional<QByteArray> pinned(const QString& server) const;
    bool reachedOverTls(const QString& server) const;

    // Each replaces the file in one step; on failure returns false with the reason in *error.
    bool pin(const QString& server, const QByteArray& sha256, QString* error);
    bool rememberTls(const QString& server, QString* error);

private:
    QByteArray read() const;
    // The file with the line of that kind for that server replaced by `line` (or added).
    bool replaceLine(const QByteArray& kind, const QString& server, const QByteArray& line,
                     QString* error);

    QString filePath_;
};
