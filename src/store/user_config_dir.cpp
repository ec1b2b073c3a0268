#include "store/user_config_dir.h"

#include "download/unfinished_downloads.h"
#include "session/trust_store.h"

#include <QDir>
#include <QStandardPaths>

QString userConfigDir() {
#ifdef _WIN32
    // %APPDATA%, the user's roaming folder: Qt's generic configuration folder on Windows is the
    // local one, which does not follow the user to another machine.
    const QString base = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
#else
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
    return base.isEmpty() ? QString() : base + QStringLiteral("/talviren-imap-downloader");
}

QString trustStorePath() {
    const QString dir = userConfigDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + TrustStore::fileName();
}

QString unfinishedDownloadsPath() {
    const QString dir = userConfigDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + UnfinishedDownloads::fileName();
}
