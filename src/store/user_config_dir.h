// The program's folder in the user's configuration directory, shared by the settings file (its
// per-user place), the password protection (its key file) and what the program remembers of
// servers for TLS (pinned certificates, servers reached over TLS) and of downloads that stopped
// before their end.
#pragma once

#include <QString>

// XDG_CONFIG_HOME/talviren-imap-downloader, or ~/.config/talviren-imap-downloader; on Windows
// %APPDATA%\talviren-imap-downloader. Empty when the system names no configuration directory.
QString userConfigDir();

// The file of pinned certificates and servers reached over TLS, beside the password key.
QString trustStorePath();

// The list of downloads that stopped before their end, in the same folder.
QString unfinishedDownloadsPath();
