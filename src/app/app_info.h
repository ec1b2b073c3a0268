// The program's name, as window title, lock name and About text, and its web page.
#pragma once

#include <QString>

namespace AppInfo {
inline const QString Title = QStringLiteral("TALVIREN IMAP DOWNLOADER");
inline const QString Version = QStringLiteral("Version 0.33");
inline const QString Date = QStringLiteral("5 August 2005");
inline const QString WebPage = QStringLiteral("http://www.talviren.com/imapdownloader/");
} // namespace AppInfo
