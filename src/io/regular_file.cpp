#include "io/regular_file.h"

#include <QFile>

#include <algorithm>
#include <limits>

#ifdef _WIN32
#include <QFileInfo>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString notRegular(const QString& path) {
    return QStringLiteral("Cannot open file \"%1\": it is not a regular file (a pipe or a device, "
                          "say)")
        .arg(path);
}

QString tooLarge(const QString& path, std::int64_t maxBytes) {
    return QStringLiteral("Cannot read file \"%1\": it is larger than %2 bytes")
        .arg(path)
        .arg(maxBytes);
}

} // namespace

#ifndef _WIN32

RegularFileRead readRegularFileUpTo(const QString& path, std::int64_t maxBytes) {
    RegularFileRead result;
    const auto systemError = [&](const char* what, int code) {
        result.outcome =
            code == ENOENT ? RegularFileRead::Outcome::Missing : RegularFileRead::Outcome::Failed;
        result.error =
            QStringLiteral("%1 file \"%2\": %3")
                .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(code)));
        return result;
    };
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer that may never come.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return systemError("Cannot open", errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return systemError("Cannot open", code);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        result.error = notRegular(path);
        return result;
    }
    std::string bytes;
    char chunk[8192];
    // The size fstat gives may be stale, or zero for files the kernel makes up: the count of
    // bytes read is what keeps the limit.
    while (std::int64_t(bytes.size()) <= maxBytes) {
        const std::int64_t room = maxBytes + 1 - std::int64_t(bytes.size());
        const ssize_t n = ::read(
            fd, chunk, std::size_t(std::min<std::int64_t>(std::int64_t(sizeof chunk), room)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return systemError("Cannot read", code);
        }
        if (n == 0) {
            ::close(fd);
            result.outcome = RegularFileRead::Outcome::Read;
            result.bytes = std::move(bytes);
            return result;
        }
        bytes.append(chunk, std::size_t(n));
    }
    ::close(fd);
    result.outcome = RegularFileRead::Outcome::TooLarge;
    result.error = tooLarge(path, maxBytes);
    return result;
}

#else

// Windows has no FIFOs to fear at a file's name; a name that is not a file (a folder, a device)
// is refused before it is opened.
RegularFileRead readRegularFileUpTo(const QString& path, std::int64_t maxBytes) {
    RegularFileRead result;
    const QFileInfo info(path);
    if (!info.exists()) {
        result.outcome = RegularFileRead::Outcome::Missing;
        result.error = QStringLiteral("Cannot open file \"%1\": it does not exist").arg(path);
        return result;
    }
    if (!info.isFile()) {
        result.error = notRegular(path);
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Cannot open file \"%1\": %2").arg(path, file.errorString());
        return result;
    }
    // readAll when the whole file is within the limit: read(n) would set aside n bytes first.
    const QByteArray bytes =
        file.size() <= maxBytes ? file.readAll() : file.read(qint64(maxBytes) + 1);
    if (file.error() != QFileDevice::NoError) {
        result.error = QStringLiteral("Cannot read file \"%1\": %2").arg(path, file.errorString());
        return result;
    }
    if (bytes.size() > maxBytes) {
        result.outcome = RegularFileRead::Outcome::TooLarge;
        result.error = tooLarge(path, maxBytes);
        return result;
    }
    result.outcome = RegularFileRead::Outcome::Read;
    result.bytes = bytes.toStdString();
    return result;
}

#endif

std::optional<std::string> readRegularFile(const QString& path, QString* error) {
    // One less than the largest count, so that the one more byte looked for still fits.
    RegularFileRead read = readRegularFileUpTo(path, std::numeric_limits<std::int64_t>::max() - 1);
    if (read.outcome == RegularFileRead::Outcome::Read)
        return std::move(read.bytes);
    *error = read.error;
    return std::nullopt;
}
