#include "session/trust_store.h"

#include "io/own_folder.h"

#include <QFile>
#include <QList>
#include <QSaveFile>

namespace {

QList<QByteArray> fieldsOf(const QByteArray& line) {
    return line.trimmed().split(' ');
}

} // namespace

TrustStore::TrustStore(QString filePath) : filePath_(std::move(filePath)) {}

QString TrustStore::serverKey(const QString& host, int port) {
    return host.trimmed().toLower() + QLatin1Char(':') + QString::number(port);
}

QByteArray TrustStore::read() const {
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::optional<QByteArray> TrustStore::pinned(const QString& server) const {
    const QByteArray key = server.toUtf8();
    for (const QByteArray& line : read().split('\n')) {
        const QList<QByteArray> f = fieldsOf(line);
        if (f.size() == 3 && f[0] == "pin" && f[1] == key) {
            const QByteArray digest = QByteArray::fromHex(f[2]);
            if (digest.size() == 32)
                return digest;
        }
    }
    return std::nullopt;
}

bool TrustStore::reachedOverTls(const QString& server) const {
    const QByteArray key = server.toUtf8();
    for (const QByteArray& line : read().split('\n')) {
        const QList<QByteArray> f = fieldsOf(line);
        if (f.size() == 2 && f[0] == "tls" && f[1] == key)
            return true;
    }
    return false;
}

bool TrustStore::pin(const QString& server, const QByteArray& sha256, QString* error) {
    return replaceLine("pin", server, "pin " + server.toUtf8() + ' ' + sha256.toHex(), error);
}

bool TrustStore::rememberTls(const QString& server, QString* error) {
    if (reachedOverTls(server))
        return true;
    return replaceLine("tls", server, "tls " + server.toUtf8(), error);
}

bool TrustStore::replaceLine(const QByteArray& kind, const QString& server, const QByteArray& line,
                             QString* error) {
    const QByteArray key = server.toUtf8();
    QByteArray out;
    for (const QByteArray& old : read().split('\n')) {
        const QList<QByteArray> f = fieldsOf(old);
        if (old.trimmed().isEmpty() || (f.size() >= 2 && f[0] == kind && f[1] == key))
            continue;
        out += old.trimmed() + '\n';
    }
    out += line + '\n';

    if (!makeOwnFolderFor(filePath_, error))
        return false;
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
