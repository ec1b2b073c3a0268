/*
 * Keeps one text file of facts about servers, with a kind and a server in each line it writes.
 * Questions and updates both read the file afresh through read(), so nothing is cached in the
 * object and a change made by another instance is seen at the next call. Updates go through
 * replaceLine(), which rebuilds the whole text and swaps it in. The server argument is compared as
 * it stands, so callers have to pass what serverKey() returns.
 */
#include "session/trust_store.h"

#include "io/own_folder.h"
#include "io/regular_file.h"

#include <QList>
#include <QSaveFile>

namespace {

// Trimming also drops the carriage return of a file edited with CRLF line ends. Two spaces in a
// row give an empty field, which changes the count the callers test.
QList<QByteArray> fieldsOf(const QByteArray& line) {
    return line.trimmed().split(' ');
}

} // namespace

TrustStore::TrustStore(QString filePath) : filePath_(std::move(filePath)) {}

// " Mail.Example.org " with port 993 gives "mail.example.org:993".
QString TrustStore::serverKey(const QString& host, int port) {
    return host.trimmed().toLower() + QLatin1Char(':') + QString::number(port);
}

std::optional<QByteArray> TrustStore::read(QString* error) const {
    const RegularFileRead read = readRegularFileUpTo(filePath_, MaxFileBytes);
    switch (read.outcome) {
    case RegularFileRead::Outcome::Read:
        return QByteArray::fromStdString(read.bytes);
    case RegularFileRead::Outcome::Missing:
        // A missing file counts as an empty one, so the first update can create it.
        return QByteArray();
    case RegularFileRead::Outcome::TooLarge:
    case RegularFileRead::Outcome::Failed:
        break;
    }
    *error = read.error;
    return std::nullopt;
}

QByteArray TrustStore::readOrNothing() const {
    QString ignored;
    return read(&ignored).value_or(QByteArray());
}

bool TrustStore::readable(QString* error) const {
    return read(error).has_value();
}

std::optional<QByteArray> TrustStore::pinned(const QString& server) const {
    const QByteArray key = server.toUtf8();
    for (const QByteArray& line : readOrNothing().split('\n')) {
        const QList<QByteArray> f = fieldsOf(line);
        // Whole fields are compared, so the kind "tls" does not match a "tls-first" line.
        if (f.size() == 3 && f[0] == "pin" && f[1] == key) {
            const QByteArray digest = QByteArray::fromHex(f[2]);
            // A SHA-256 digest has 32 bytes, 64 hex digits in the file. A line of another length
            // is passed over and the search goes on.
            if (digest.size() == 32)
                return digest;
        }
    }
    return std::nullopt;
}

bool TrustStore::hasLine(const QByteArray& kind, const QString& server) const {
    const QByteArray key = server.toUtf8();
    for (const QByteArray& line : readOrNothing().split('\n')) {
        const QList<QByteArray> f = fieldsOf(line);
        if (f.size() == 2 && f[0] == kind && f[1] == key)
            return true;
    }
    return false;
}

bool TrustStore::reachedOverTls(const QString& server) const {
    return hasLine("tls", server);
}

bool TrustStore::plainAccepted(const QString& server) const {
    return hasLine("plain", server);
}

bool TrustStore::speaksTlsFirst(const QString& server) const {
    return hasLine("tls-first", server);
}

bool TrustStore::pin(const QString& server, const QByteArray& sha256, QString* error) {
    return replaceLine("pin", server, "pin " + server.toUtf8() + ' ' + sha256.toHex(), error);
}

bool TrustStore::rememberTls(const QString& server, QString* error) {
    // A fact already noted costs no rewrite; pin() has no such test, as its digest may have
    // changed.
    if (reachedOverTls(server))
        return true;
    return replaceLine("tls", server, "tls " + server.toUtf8(), error);
}

bool TrustStore::rememberPlainAccepted(const QString& server, QString* error) {
    if (plainAccepted(server))
        return true;
    return replaceLine("plain", server, "plain " + server.toUtf8(), error);
}

bool TrustStore::rememberTlsFirst(const QString& server, QString* error) {
    if (speaksTlsFirst(server))
        return true;
    return replaceLine("tls-first", server, "tls-first " + server.toUtf8(), error);
}

bool TrustStore::replaceLine(const QByteArray& kind, const QString& server, const QByteArray& line,
                             QString* error) {
    const QByteArray key = server.toUtf8();
    // What can't be read is not replaced: it may hold the user's pins, and what stands in its
    // place (a pipe, a huge file) is the user's to look at.
    const std::optional<QByteArray> before = read(error);
    if (!before)
        return false;
    QByteArray out;
    for (const QByteArray& old : before->split('\n')) {
        const QList<QByteArray> f = fieldsOf(old);
        // At least two fields, not exactly two, so that a pin line with its third field is matched
        // too. Duplicates go as well, leaving one line per kind and server.
        if (old.trimmed().isEmpty() || (f.size() >= 2 && f[0] == kind && f[1] == key))
            continue;
        out += old.trimmed() + '\n';
    }
    out += line + '\n';

    if (!makeOwnFolderFor(filePath_, error))
        return false;
    // The new text goes to a temporary file that commit() renames over the old one, so a failure
    // before that leaves the old file whole. The permissions are narrowed before the contents are
    // written.
    QSaveFile file(filePath_);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(out) != out.size() || !file.commit()) {
        *error = QStringLiteral("Cannot write \"%1\": %2").arg(filePath_, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
