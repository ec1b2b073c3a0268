// The program's folder in the user's configuration directory, where it keeps what it remembers
// (pinned certificates, unfinished downloads).
#pragma once

#include <QString>

// Makes the folder of `filePath` when it is missing, readable by the user alone. False, with the
// reason in *error, when it can't be made.
bool makeOwnFolderFor(const QString& filePath, QString* error);
