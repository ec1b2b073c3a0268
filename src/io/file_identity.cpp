/*
 * Reads a file's identity from an open descriptor or from a path, with one implementation for
 * Windows and one for POSIX systems. Both routes fill FileIdentity from the same system fields, so
 * the results can be compared to learn whether a path still names the open file. lookAt starts
 * from Kind::Other and changes it only on clear evidence, so a failed query never passes for a
 * missing or regular file.
 */
#include "io/file_identity.h"

#ifdef _WIN32
#include <QFile>
#include <QString>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#endif

#ifdef _WIN32

namespace {

// Also leaves the attributes and size in *info for lookAt. The high half is widened before the
// shift: high 1 and low 2 give 0x100000002.
std::optional<FileIdentity> identityOfWindowsHandle(HANDLE handle,
                                                    BY_HANDLE_FILE_INFORMATION* info) {
    if (!GetFileInformationByHandle(handle, info))
        return std::nullopt;
    return FileIdentity{std::uint64_t(info->dwVolumeSerialNumber),
                        (std::uint64_t(info->nFileIndexHigh) << 32) | info->nFileIndexLow};
}

} // namespace

std::optional<FileIdentity> identityOfHandle(int handle) {
    // The handle still belongs to the descriptor, so it is not closed here.
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    return identityOfWindowsHandle(h, &info);
}

FileLook lookAt(const std::string& path) {
    FileLook look;
    const std::wstring name = QFile::decodeName(QByteArray::fromStdString(path)).toStdWString();
    // No access asked for: only the file's facts are read. The reparse point itself is opened,
    // never what it points at; a directory needs the backup flag to be opened at all.
    const HANDLE h = CreateFileW(
        name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            look.kind = FileLook::Kind::Missing;
        return look;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const std::optional<FileIdentity> identity = identityOfWindowsHandle(h, &info);
    // Has to be asked while the handle is open; info and identity are copies that outlast it.
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    if (!identity || !disk ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return look;
    look.kind = FileLook::Kind::Regular;
    look.length = std::int64_t((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    look.identity = identity;
    return look;
}

#else

std::optional<FileIdentity> identityOfHandle(int handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0)
        return std::nullopt;
    return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

FileLook lookAt(const std::string& path) {
    FileLook look;
    struct stat st {};
    // lstat describes a link itself, so a dangling link ends as Other, not Missing. Errors besides
    // ENOENT, such as a refused folder, also stay Other.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            look.kind = FileLook::Kind::Missing;
        return look;
    }
    if (!S_ISREG(st.st_mode))
        return look;
    look.kind = FileLook::Kind::Regular;
    look.length = std::int64_t(st.st_size);
    look.identity = FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return look;
}

#endif
