#include "io/regular_file.h"

#include <QFile>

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

} // namespace

#ifndef _WIN32

std::optional<std::string> readRegularFile(const QString& path, QString* error) {
    const auto systemError = [&](const char* what, int code) {
        *error = QStringLiteral("%1 file \"%2\": %3")
                     .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(code)));
        return std::nullopt;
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
        *error = notRegular(path);
        return std::nullopt;
    }
    std::string bytes;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return systemError("Cannot read", code);
        }
        if (n == 0)
            break;
        bytes.append(chunk, std::size_t(n));
    }
    ::close(fd);
    return bytes;
}

#else

// Untested here: these machines have no Windows toolchain or Qt.
std::optional<std::string> readRegularFile(const QString& path, QString* error) {
    if (QFileInfo(path).exists() && !QFileInfo(path).isFile()) {
        *error = notRegular(path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot open file \"%1\": %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("Cannot read file \"%1\": %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return bytes.toStdString();
}

#endif
