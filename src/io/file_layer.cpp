#include "io/file_layer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString nameOf(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string messageOf(const char* what, const std::string& path, const QFile& file) {
    return std::string(what) + " \"" + path + "\": " + file.errorString().toStdString();
}

// Hands the written bytes to the disk, so a block reported as written survives a crash.
bool syncToDisk(QFile& file) {
#ifdef _WIN32
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))) != 0;
#else
    return ::fsync(file.handle()) == 0 || errno == EINVAL;
#endif
}

// Writes all bytes; on failure says why, naming the file as `path`.
bool writeAll(QFile& file, std::string_view bytes, const std::string& path, std::string* error) {
    qint64 done = 0;
    while (done < qint64(bytes.size())) {
        const qint64 n = file.write(bytes.data() + done, qint64(bytes.size()) - done);
        if (n <= 0) {
            if (error)
                *error = messageOf("Cannot write file", path, file);
            return false;
        }
        done += n;
    }
    return true;
}

bool flushToDisk(QFile& file, const std::string& path, std::string* error) {
    if (file.flush() && syncToDisk(file))
        return true;
    if (error)
        *error = messageOf("Cannot write file", path, file);
    return false;
}

bool closeChecked(QFile& file, const std::string& path, std::string* error) {
    file.close();
    if (file.error() == QFileDevice::NoError)
        return true;
    if (error)
        *error = messageOf("Cannot close file", path, file);
    return false;
}

std::string systemMessage(const char* what, const std::string& path, int code) {
    return std::string(what) + " \"" + path + "\": " + std::strerror(code);
}

std::string notRegular(const std::string& path) {
    return "Cannot open file \"" + path + "\": it is not a regular file (a pipe or a device, say)";
}

std::string isLink(const std::string& path) {
    return "Cannot open file \"" + path +
           "\": it is a link; the program does not write through "
           "links";
}

#ifdef _WIN32

// The program's words for a name that is no regular file, going by its attributes (a link's own,
// not its target's); nothing for a regular file.
std::optional<std::string> notAFile(const std::string& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return isLink(path);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return notRegular(path);
    return std::nullopt;
}

// The handle of the file at path, opened without following a reparse point (a symbolic link or
// a junction is opened itself, and then refused), or -1 with the reason in *error. A C runtime
// file descriptor, so that QFile can take it over.
int openRegular(const std::string& path, FileLayer::Mode mode, std::string* error) {
    const std::wstring name = nameOf(path).toStdWString();
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 mode == FileLayer::Mode::Truncate ? OPEN_ALWAYS : OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A folder can't be opened as a file at all: it is said as what it is, not as the
        // access refused that Windows reports.
        const DWORD attributes = GetFileAttributesW(name.c_str());
        std::optional<std::string> what;
        if (attributes != INVALID_FILE_ATTRIBUTES)
            what = notAFile(path, attributes);
        if (error)
            *error = what ? *what
                          : "Cannot open file \"" + path + "\": " +
                                (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                                     ? std::string(std::strerror(ENOENT))
                                     : qt_error_string(int(code)).toStdString());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    std::optional<std::string> what;
    if (GetFileInformationByHandle(h, &info) == 0)
        what = notRegular(path);
    else
        what = notAFile(path, info.dwFileAttributes);
    if (!what && GetFileType(h) != FILE_TYPE_DISK)
        what = notRegular(path);
    if (what) {
        CloseHandle(h);
        if (error)
            *error = *what;
        return -1;
    }
    if (mode == FileLayer::Mode::Truncate) {
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
            CloseHandle(h);
            if (error)
                *error = "Cannot open file \"" + path + "\": it can't be emptied";
            return -1;
        }
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        if (error)
            *error = systemMessage("Cannot open file", path, errno);
    }
    return fd;
}

#else

// The descriptor of the file at path, opened without following a link and without waiting, or
// -1 with the reason in *error.
int openRegular(const std::string& path, FileLayer::Mode mode, std::string* error) {
    // O_NOFOLLOW: a link put at the path, dangling or not, is refused instead of written
    // through. O_NONBLOCK: a FIFO would otherwise wait for a reader that may never come. No
    // O_TRUNC: a device is not to be touched before it has been found to be one.
    // What stands there is looked at first, so that a device is never even opened; the open
    // below checks again, as the name may change in between.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        if (error)
            *error = S_ISLNK(named.st_mode) ? isLink(path) : notRegular(path);
        return -1;
    }
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                      (mode == FileLayer::Mode::Truncate ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) {
        const int code = errno;
        struct stat st {};
        if (code == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (error)
                *error = isLink(path);
        } else if (code == ENXIO || code == EWOULDBLOCK) {
            if (error)
                *error = notRegular(path);
        } else if (error) {
            *error = systemMessage("Cannot open file", path, code);
        }
        return -1;
    }
    const auto fail = [&](const std::string& message) {
        ::close(fd);
        if (error)
            *error = message;
        return -1;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(systemMessage("Cannot open file", path, errno));
    if (!S_ISREG(st.st_mode))
        return fail(notRegular(path));
    if (mode == FileLayer::Mode::Truncate && st.st_size > 0 && ::ftruncate(fd, 0) != 0)
        return fail(systemMessage("Cannot open file", path, errno));
    // A regular file never waits, but the writes are to block as writes do.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        return fail(systemMessage("Cannot open file", path, errno));
    return fd;
}

#endif

class SystemFileWriter final : public FileWriter {
public:
    explicit SystemFileWriter(const std::string& path) : path_(path) {}

    bool open(FileLayer::Mode mode, std::string* error) {
        const int fd = openRegular(path_, mode, error);
        if (fd < 0)
            return false;
        if (!file_.open(fd, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered,
                        QFileDevice::AutoCloseHandle)) {
            if (error)
                *error = messageOf("Cannot open file", path_, file_);
#ifdef _WIN32
            ::_close(fd);
#else
            ::close(fd);
#endif
            return false;
        }
        identity_ = identityOfHandle(fd);
        if (!identity_) {
            if (error)
                *error = "Cannot open file \"" + path_ + "\": it can't be told from other files";
            file_.close();
            return false;
        }
        return true;
    }

    bool write(std::string_view bytes, std::string* error) override {
        return writeAll(file_, bytes, path_, error);
    }

    bool sync(std::string* error) override {
        return flushToDisk(file_, path_, error);
    }

    std::int64_t length() const override {
        return file_.isOpen() ? std::int64_t(file_.size()) : -1;
    }

    bool stillAt(std::int64_t expectedLength) const override {
        if (length() != expectedLength)
            return false;
        // The name looked at without following a link: a link to this file put in its place is
        // not this file's name any more.
        const FileLook named = lookAt(path_);
        return named.kind == FileLook::Kind::Regular && named.identity == identity_ &&
               named.length == expectedLength;
    }

    std::optional<FileIdentity> identity() const override {
        return identity_;
    }

    bool readAt(std::int64_t offset, std::int64_t count, std::string* out) const override {
        if (!file_.isOpen() || offset < 0 || count < 0)
            return false;
        std::string bytes(std::size_t(count), '\0');
        std::int64_t done = 0;
        while (done < count) {
#ifdef _WIN32
            const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(file_.handle()));
            OVERLAPPED at{};
            const std::uint64_t from = std::uint64_t(offset + done);
            at.Offset = DWORD(from & 0xFFFFFFFFu);
            at.OffsetHigh = DWORD(from >> 32);
            DWORD n = 0;
            const DWORD want = DWORD(std::min<std::int64_t>(count - done, 1 << 20));
            if (!ReadFile(h, bytes.data() + done, want, &n, &at) || n == 0)
                return false;
#else
            const ssize_t n = ::pread(file_.handle(), bytes.data() + done,
                                      std::size_t(count - done), off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
#endif
            done += std::int64_t(n);
        }
        *out = std::move(bytes);
        return true;
    }

    bool truncate(std::int64_t length, std::string* error) override {
#ifdef _WIN32
        const bool done = file_.isOpen() && _chsize_s(file_.handle(), length) == 0;
#else
        const bool done = file_.isOpen() && ::ftruncate(file_.handle(), off_t(length)) == 0;
#endif
        if (!done && error)
            *error = systemMessage("Cannot shorten file", path_, errno);
        return done;
    }

    bool close(std::string* error) override {
        return closeChecked(file_, path_, error);
    }

private:
    std::string path_;
    QFile file_;
    std::optional<FileIdentity> identity_;
};

} // namespace

std::unique_ptr<FileWriter> FileLayer::open(const std::string& path, Mode mode,
                                            std::string* error) {
    auto writer = std::make_unique<SystemFileWriter>(path);
    if (!writer->open(mode, error))
        return nullptr;
    return writer;
}

bool FileLayer::writeFile(const std::string& path, std::string_view bytes, Mode mode,
                          std::string* error) {
    const std::unique_ptr<FileWriter> file = open(path, mode, error);
    return file && file->write(bytes, error) && file->sync(error) && file->close(error);
}

bool FileLayer::replace(const std::string& from, const std::string& to, std::string* error) {
#ifdef _WIN32
    const std::wstring source = nameOf(from).toStdWString();
    const std::wstring target = nameOf(to).toStdWString();
    // A rename within the folder: the old file or the new one is there at every moment, never
    // neither (ReplaceFileW swaps in steps and may leave the target under the backup's name).
    // Write-through: the call returns once the rename is on the disk.
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return true;
    const DWORD code = GetLastError();
    if (error)
        *error = "Cannot replace file \"" + to + "\": " + qt_error_string(int(code)).toStdString();
    return false;
#else
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (error)
        *error = "Cannot replace file \"" + to + "\": " + std::strerror(errno);
    return false;
#endif
}

bool FileLayer::replaceWhole(const std::string& path, std::string_view bytes, std::string* error) {
    const QString target = nameOf(path);
    const QFileInfo targetInfo(target);
    // QTemporaryFile creates the file with O_EXCL and mode 0600: a name taken meanwhile, or a
    // link put there, makes it pick another name, and nobody else can open it in the meantime.
    auto file = std::make_unique<QTemporaryFile>(targetInfo.absolutePath() + QLatin1Char('/') +
                                                 targetInfo.fileName() + QStringLiteral(".XXXXXX"));
    if (!file->open()) {
        if (error)
            *error = messageOf("Cannot create file", path + ".XXXXXX", *file);
        return false;
    }
    const QString temporaryName = file->fileName();
    const std::string temporary = QFile::encodeName(temporaryName).toStdString();
    // What is kept this way (the settings with the sealed password, the unfinished downloads)
    // is the user's own: the file stays readable by its user alone even where an earlier one, or
    // a copy put in its place, was open to others.
    if (!writeAll(*file, bytes, temporary, error) || !flushToDisk(*file, temporary, error))
        return false;
    // From here on the temporary file is removed by hand, as it is handed to replace() by name.
    file->setAutoRemove(false);
    const bool closed = closeChecked(*file, temporary, error);
    // A temporary file keeps its handle after close() until the object goes, and Windows renames
    // no file that is open.
    file.reset();
    if (!closed || !replace(temporary, path, error)) {
        QFile::remove(temporaryName);
        return false;
    }
    return true;
}

FileLayer& FileLayer::system() {
    static FileLayer layer;
    return layer;
}
