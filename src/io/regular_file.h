// Reading a small file that must be a regular file (the settings file). It is opened without
// blocking and looked at before a byte is read, so a FIFO or a device put in its place is
// refused with a reason instead of hanging the program.
#pragma once

#include <QString>
#include <optional>
#include <string>

// The file's bytes, or nothing with the reason in *error, worded "Cannot open file \"path\": ..."
// or "Cannot read file \"path\": ...".
std::optional<std::string> readRegularFile(const QString& path, QString* error);
