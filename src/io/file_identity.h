// Which file a name stands for, as the system tells files apart: the device and the inode, on
// Windows the volume's serial number and the file's index. A download notes the identity of its
// file and goes on only in that same file: another file put under the name, or a link put in its
// place, is not it, whatever its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct FileIdentity {
    std::uint64_t device = 0; // st_dev; the volume serial number on Windows
    std::uint64_t index = 0;  // st_ino; the file index on Windows
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file open behind a C runtime file descriptor (QFile::handle()); nothing
// when the system can't tell.
std::optional<FileIdentity> identityOfHandle(int handle);

// What stands at a path, looked at without following a link and without opening it for reading
// or writing (a FIFO is never waited on).
struct FileLook {
    enum class Kind {
        Missing, // nothing of that name
        Regular, // a regular file, not a link
        Other,   // a link, a directory, a FIFO, a device, or a name that can't be looked at
    };
    Kind kind = Kind::Other;
    std::int64_t length = -1;             // with Regular only
    std::optional<FileIdentity> identity; // with Regular only
};

FileLook lookAt(const std::string& path);
