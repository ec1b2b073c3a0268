#include "app/user_config_dir.h"

#include <QStandardPaths>

QString userConfigDir() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/talviren-imap-downloader");
}
