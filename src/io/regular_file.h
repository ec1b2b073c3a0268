// Reading a small file that must be a regular file (the settings file, the list of unfinished
// downloads). It is opened without blocking and looked at before a byte is read, so a FIFO or a
// device put in its place is refused with a reason instead of hanging the program.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

// The file's bytes, or nothing with the reason in *error, worded "Cannot open file \"path\": ..."
// or "Cannot read file \"path\": ...".
std::optional<std::string> readRegularFile(const QString& path, QString* error);

// What a read with a size limit found: the bytes, or why there are none. A file that is missing
// or too large is told apart from one that can't be read, as callers treat those as holding
// nothing rather than as a failure.
struct RegularFileRead {
    enum class Outcome { Read, Missing, TooLarge, Failed };
    Outcome outcome = Outcome::Failed;
    std::string bytes; // with Read only
    QString error;     // worded as readRegularFile's, whatever the outcome but Read
};

// Reads at most maxBytes bytes (and one more to see that there are more); a longer file is
// TooLarge and is not read further.
RegularFileRead readRegularFileUpTo(const QString& path, std::int64_t maxBytes);
