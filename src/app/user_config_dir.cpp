/*
 * Builds the per-user paths of two files inside one shared folder, and passes on an empty path
 * when there is no such folder.
 */
#include "app/user_config_dir.h"

#include "download/unfinished_downloads.h"
#include "session/trust_store.h"

#include <QStandardPaths>

QString userConfigDir() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/talviren-imap-downloader");
}

QString trustStorePath() {
    const QString dir = userConfigDir();
    // Without the empty test the result would be "/" and the file name, a path in the root folder.
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + TrustStore::fileName();
}

QString unfinishedDownloadsPath() {
    const QString dir = userConfigDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + UnfinishedDownloads::fileName();
}
