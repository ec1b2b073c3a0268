// Every file write of the program goes through this small layer, so that a test can make it fail
// after a chosen number of bytes (a full disk, a vanished file) even when running as root.
#pragma once

#include "io/file_identity.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// One file held open while a download appends its blocks to it: no path lookup per block, and
// the length is read from the open file itself. What is checked of the file (that it is a
// regular file, which file it is, how its last bytes read) is checked through this same handle,
// and a block written only in part is taken back through it: never by the path, which another
// program may have pointed at another file meanwhile.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    // Writes all bytes at the end of the file. On failure returns false and says why in *error;
    // the bytes written before the failure may stay in the file, as with a real full disk.
    virtual bool write(std::string_view bytes, std::string* error) = 0;
    // Hands what was written to the disk.
    virtual bool sync(std::string* error) = 0;
    // The open file's length, or -1 when it can't be read.
    virtual std::int64_t length() const = 0;
    // Closes the file; false when the system reports an error on closing.
    virtual bool close(std::string* error) = 0;
    // Whether the path the file was opened under still names this same file, with the given
    // length: false once another program has moved, replaced or changed it.
    virtual bool stillAt(std::int64_t expectedLength) const = 0;
    // Which file this is; nothing when the system can't tell.
    virtual std::optional<FileIdentity> identity() const = 0;
    // The count bytes of the open file from offset on; false when they can't all be read.
    virtual bool readAt(std::int64_t offset, std::int64_t count, std::string* out) const = 0;
    // Shortens the open file to length bytes (a block that was written only in part is taken
    // back). False, with the reason in *error, when the system refuses.
    virtual bool truncate(std::int64_t length, std::string* error) = 0;
};

class FileLayer {
public:
    enum class Mode { Truncate, Append };

    virtual ~FileLayer() = default;

    // Opens path for reading and for writing at its end: created readable and writable by the
    // user alone when missing for Truncate, and emptied when it is there; it must exist for
    // Append. The path is opened without following a link and without waiting (a FIFO would wait
    // for a reader), and must then be a regular file: a link, a FIFO, a device or a directory is
    // refused before a byte is written or the file is emptied. Returns nothing on failure and says
    // why in *error.
    virtual std::unique_ptr<FileWriter> open(const std::string& path, Mode mode,
                                             std::string* error);

    // Opens path (created when missing for Truncate; must exist for Append), writes all bytes,
    // flushes them to the disk and closes. On failure returns false and says why in *error; the
    // bytes written before the failure may stay in the file, as with a real full disk. Goes
    // through open(), so a layer that changes how files are opened changes this too.
    bool writeFile(const std::string& path, std::string_view bytes, Mode mode, std::string* error);
    // Replaces to with from in one step (both in the same directory).
    virtual bool replace(const std::string& from, const std::string& to, std::string* error);
    // Puts bytes at path in one step: a temporary file of a unique name in the same folder,
    // created readable and writable by the user alone (never through a link), written, flushed to
    // the disk and then put in place with replace(), so the file at path is the user's alone
    // whatever the one it replaces allowed. On failure the temporary file is removed and the old
    // file is as it was.
    virtual bool replaceWhole(const std::string& path, std::string_view bytes, std::string* error);

    // The layer the program uses.
    static FileLayer& system();
};
