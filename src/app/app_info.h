// The program's name, as window title, lock name and About text, its web page and its icon.
#pragma once

#include <QIcon>
#include <QString>

namespace AppInfo {
inline const QString Title = QStringLiteral("TALVIREN IMAP DOWNLOADER");
inline const QString Version = QStringLiteral("Version 0.33");
inline const QString Date = QStringLiteral("5 August 2005");
inline const QString WebPage = QStringLiteral("http://www.talviren.com/imapdownloader/");
// The name of the desktop entry, the icon and the AppStream metadata (TALVIREN_APP_ID in CMake).
inline const QString Id = QStringLiteral(TALVIREN_APP_ID);
// The icon the desktop shows for the program, in the sizes installed into the icon theme.
inline QIcon icon() {
    QIcon icon;
    for (const int size : {48, 128})
        icon.addFile(QStringLiteral(":/icons/%1/%2.png").arg(size).arg(Id), QSize(size, size));
    return icon;
}
} // namespace AppInfo
