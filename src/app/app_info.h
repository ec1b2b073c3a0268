// The program's name, as window title, lock name and About text, and its web page.
#pragma once

#include <QString>

namespace AppInfo {
inline const QString title = QStringLiteral("TALVIREN IMAP DOWNLOADER");
inline const QString version = QStringLiteral("Version 0.33");
inline const QString date = QStringLiteral("5 August 2005");
inline const QString webPage = QStringLiteral("http://www.talviren.com/imapdownloader/");
} // namespace AppInfo
