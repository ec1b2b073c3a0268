// The connection the tool uses: each entry from its option, else from the window's saved entries,
// else the window's default; and where the password comes from.
#pragma once

#include "cli/options.h"
#include "store/settings_file.h"

#include <QString>
#include <optional>

namespace cli {

struct ChosenEntries {
    QString host;
    QString port;
    QString user;
    QString mailbox;
    QString security; // auto, tls, starttls, none
    QString blockSize;
    // The saved password, when the server, port, user and security are those it was saved for.
    std::optional<QString> savedPassword;
};

ChosenEntries chooseEntries(const Options& options, const std::optional<SettingsEntries>& saved);

} // namespace cli
