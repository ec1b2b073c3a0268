#include "io/file_layer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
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

class SystemFileWriter final : public FileWriter {
public:
    explicit SystemFileWriter(const std::string& path) : path_(path), file_(nameOf(path)) {}

    bool open(FileLayer::Mode mode, std::string* error) {
        if (mode == FileLayer::Mode::Append && !file_.exists()) {
            if (error)
                *error = "Cannot open file \"" + path_ + "\": " + std::strerror(ENOENT);
            return false;
        }
        const QIODevice::OpenMode how = mode == FileLayer::Mode::Truncate
                                            ? QIODevice::WriteOnly | QIODevice::Truncate
                                            : QIODevice::WriteOnly | QIODevice::Append;
        if (!file_.open(how | QIODevice::Unbuffered)) {
            if (error)
                *error = messageOf("Cannot open file", path_, file_);
            return false;
        }
        return true;
    }

    bool write(std::string_view bytes, std::string* error) override {
        return writeAll(file_, bytes, path_, error);
    }

    bool sync(std::string* error) override { return flushToDisk(file_, path_, error); }

    std::int64_t length() const override {
        return file_.isOpen() ? std::int64_t(file_.size()) : -1;
    }

    bool stillAt(std::int64_t expectedLength) const override {
        if (length() != expectedLength)
            return false;
#ifdef _WIN32
        return QFileInfo::exists(file_.fileName());
#else
        struct stat open {};
        struct stat named {};
        if (::fstat(file_.handle(), &open) != 0 || ::stat(path_.c_str(), &named) != 0)
            return false;
        return open.st_dev == named.st_dev && open.st_ino == named.st_ino &&
               named.st_size == expectedLength;
#endif
    }

    bool close(std::string* error) override {
        return closeChecked(file_, path_, error);
    }

private:
    std::string path_;
    QFile file_;
};

// Gives the open file the permission bits of the file at target, when there is one.
bool keepPermissions(const QString& target, QFile& file) {
#ifdef _WIN32
    return !QFileInfo::exists(target) || file.setPermissions(QFile::permissions(target));
#else
    // The mode itself: Qt's permission flags for "the user" follow what the running user may do,
    // and root may write anything, so they would turn a read-only file into a writable one.
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) != 0)
        return errno == ENOENT;
    return ::fchmod(file.handle(), st.st_mode & 07777) == 0;
#endif
}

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

bool FileLayer::truncateTo(const std::string& path, std::int64_t length, std::string* error) {
    QFile file(nameOf(path));
    if (!file.resize(length)) {
        if (error)
            *error = messageOf("Cannot shorten file", path, file);
        return false;
    }
    return true;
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
    QTemporaryFile file(targetInfo.absolutePath() + QLatin1Char('/') + targetInfo.fileName() +
                        QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        if (error)
            *error = messageOf("Cannot create file", path + ".XXXXXX", file);
        return false;
    }
    const std::string temporary = QFile::encodeName(file.fileName()).toStdString();
    // An existing file keeps its permissions; a new one stays readable by its user alone.
    if (!keepPermissions(target, file)) {
        if (error)
            *error = "Cannot write file \"" + temporary + "\": " + std::strerror(errno);
        return false;
    }
    if (!writeAll(file, bytes, temporary, error) || !flushToDisk(file, temporary, error))
        return false;
    // From here on the temporary file is removed by hand, as it is handed to replace() by name.
    file.setAutoRemove(false);
    if (!closeChecked(file, temporary, error)) {
        QFile::remove(file.fileName());
        return false;
    }
    if (!replace(temporary, path, error)) {
        QFile::remove(file.fileName());
        return false;
    }
    return true;
}

std::int64_t FileLayer::sizeOf(const std::string& path) {
    const QFileInfo info(nameOf(path));
    return info.exists() ? std::int64_t(info.size()) : -1;
}

bool FileLayer::readRange(const std::string& path, std::int64_t offset, std::int64_t count,
                          std::string* out) {
    QFile file(nameOf(path));
    if (offset < 0 || count < 0 || !file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return false;
    const QByteArray bytes = file.read(count);
    if (bytes.size() != count)
        return false;
    out->assign(bytes.constData(), std::size_t(bytes.size()));
    return true;
}

bool FileLayer::isFile(const std::string& path) {
    return QFileInfo(nameOf(path)).isFile();
}

FileLayer& FileLayer::system() {
    static FileLayer layer;
    return layer;
}
