// What a download is bound to from its start on, and what is remembered of it between runs of the
// program: the running download and the stored record are the same fields.
#pragma once

#include "io/file_identity.h"

#include <cstdint>
#include <optional>
#include <string>

struct DownloadJob {
    bool valid = false;
    std::int64_t messageNumber = 0; // as the list showed it; follows the UID after a new listing
    std::uint64_t uid = 0;          // 0: the server gave none, blocks go by number
    std::uint64_t uidValidity = 0;  // of the mailbox when the download began; up to 2^32 - 1
    std::int64_t size = 0;          // S, as the list gave it when the download began
    std::string sizeText;           // S as the status line shows it (decimal digits)
    std::string path;               // the target file, bytes as the file system takes them
    // Which file the path named when the download began: it goes on in that file alone. Nothing
    // in a record of an older version of the program.
    std::optional<FileIdentity> file;
    std::int32_t blockSize = 0; // B
    // Where the message lives: the server (host as typed, lower case, ':' and port), the login
    // (bytes as sent, Windows-1251) and the mailbox (UTF-8) of the session the download began
    // in. A download goes on only in that same place.
    std::string server;
    std::string user;
    std::string mailbox;
    bool operator==(const DownloadJob&) const = default;
};

// A download that stopped before its end, as remembered between runs: its job, and how many of
// the message's bytes its file held then (0 to size).
struct UnfinishedDownload : DownloadJob {
    std::int64_t bytesOnDisk = 0;
    bool operator==(const UnfinishedDownload&) const = default;
};
