// What the program remembers of each server (host and port) for its TLS decisions: the
// certificates the user chose to trust, which servers were reached over TLS, so that "auto"
// refuses a later plain-only offer from them, and to which ones the user let "auto" send the
// password unencrypted, and which ones "auto" found to speak TLS from the first byte on a port
// other than 993. One small file per user, readable by the user alone, in the program's
// folder beside the password key. It is read only as a regular file of at most MaxFileBytes: a
// pipe or a device put in its place can't hang the program, nor a huge file fill its memory.
//
// Lines: "pin HOST:PORT HEX-SHA-256", "tls HOST:PORT", "plain HOST:PORT" and "tls-first HOST:PORT";
// the host in lower case. A line of a kind not known is kept as it is (an older version reads a
// newer file so, and keeps what it does not know).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

class TrustStore {
public:
    explicit TrustStore(QString filePath);

    static QString fileName() { return QStringLiteral("tls-hosts"); }
    static constexpr std::int64_t MaxFileBytes = 1024 * 1024;
    // The key of a server: the host as typed, in lower case, a colon and the port.
    static QString serverKey(const QString& host, int port);

    const QString& filePath() const { return filePath_; }

    // The SHA-256 digest of the certificate pinned for the server, if any.
    std::optional<QByteArray> pinned(const QString& server) const;
    bool reachedOverTls(const QString& server) const;
    // The user answered Yes to sending the password unencrypted to the server.
    bool plainAccepted(const QString& server) const;
    // "auto" reached the server with TLS from the first byte after it had not greeted on a plain
    // line: "auto" opens TLS at once there from then on.
    bool speaksTlsFirst(const QString& server) const;

    // Whether the file, if there is one, can be read; the reason in *error when not. A file that
    // can't be read holds nothing for the questions above, and is not written over.
    bool readable(QString* error) const;

    // Each replaces the file in one step; on failure returns false with the reason in *error.
    bool pin(const QString& server, const QByteArray& sha256, QString* error);
    bool rememberTls(const QString& server, QString* error);
    bool rememberPlainAccepted(const QString& server, QString* error);
    bool rememberTlsFirst(const QString& server, QString* error);

private:
    // The file's bytes, empty when there is none; nothing, with the reason, when it can't be read.
    std::optional<QByteArray> read(QString* error) const;
    QByteArray readOrNothing() const;
    bool hasLine(const QByteArray& kind, const QString& server) const;
    // The file with the line of that kind for that server replaced by `line` (or added).
    bool replaceLine(const QByteArray& kind, const QString& server, const QByteArray& line,
                     QString* error);

    QString filePath_;
};
