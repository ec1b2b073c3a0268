// The program's name, as window title, lock name and About text, its web page and the id its
// installed files are named by. Qt Core only: the settings file uses it too.
#pragma once

#include <QString>

namespace AppInfo {
inline const QString Title = QStringLiteral("TALVIREN IMAP DOWNLOADER");
inline const QString Version = QStringLiteral("Version 0.33");
inline const QString Date = QStringLiteral("5 August 2005");
inline const QString WebPage = QStringLiteral("http://www.talviren.com/imapdownloader/");
// The name of the desktop entry, the icon and the AppStream metadata (TALVIREN_APP_ID in CMake).
inline const QString Id = QStringLiteral(TALVIREN_APP_ID);
// The Windows installer's uninstaller, put beside the program: its presence marks an installed
// copy (scripts/windows writes the installer with this name).
inline const QString Uninstaller = QStringLiteral("uninstall.exe");
} // namespace AppInfo
