// The program's folder in the user's configuration directory, shared by the settings file (its
// per-user place) and the password protection (its key file).
#pragma once

#include <QString>

// XDG_CONFIG_HOME/talviren-imap-downloader, or ~/.config/talviren-imap-downloader; empty when the
// system names no configuration directory.
QString userConfigDir();
