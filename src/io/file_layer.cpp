#include "io/file_layer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string systemMessage(const char* what, const std::string& path) {
    return std::string(what) + " \"" + path + "\": " + std::strerror(errno);
}

} // namespace

bool FileLayer::writeFile(const std::string& path, std::string_view bytes, Mode mode,
                          std::string* error) {
    const int flags = O_WRONLY | O_CLOEXEC | (mode == Mode::Truncate ? O_CREAT | O_TRUNC : O_APPEND);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        if (error)
            *error = systemMessage("Cannot open file", path);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            if (error)
                *error = systemMessage("Cannot write file", path);
            ::close(fd);
            return false;
        }
        done += std::size_t(n);
    }
    if (::fsync(fd) != 0 && errno != EINVAL) {
        if (error)
            *error = systemMessage("Cannot write file", path);
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        if (error)
            *error = systemMessage("Cannot close file", path);
        return false;
    }
    return true;
}

bool FileLayer::truncateTo(const std::string& path, std::int64_t length, std::string* error) {
    if (::truncate(path.c_str(), off_t(length)) != 0) {
        if (error)
            *error = systemMessage("Cannot shorten file", path);
        return false;
    }
    return true;
}

bool FileLayer::replace(const std::string& from, const std::string& to, std::string* error) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        if (error)
            *error = systemMessage("Cannot replace file", to);
        return false;
    }
    return true;
}

std::int64_t FileLayer::sizeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return std::int64_t(st.st_size);
}

bool FileLayer::isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileLayer& FileLayer::system() {
    static FileLayer layer;
    return layer;
}

bool FaultyFileLayer::writeFile(const std::string& path, std::string_view bytes, Mode mode,
                                std::string* error) {
    if (std::int64_t(bytes.size()) <= budget_) {
        budget_ -= std::int64_t(bytes.size());
        return FileLayer::writeFile(path, bytes, mode, error);
    }
    const std::size_t fits = std::size_t(budget_ > 0 ? budget_ : 0);
    budget_ = 0;
    std::string ignored;
    FileLayer::writeFile(path, bytes.substr(0, fits), mode, &ignored);
    if (error)
        *error = "Cannot write file \"" + path + "\": " + std::strerror(ENOSPC);
    return false;
}

bool FaultyFileLayer::replace(const std::string& from, const std::string& to, std::string* error) {
    if (failReplace_) {
        if (error)
            *error = "Cannot replace file \"" + to + "\": " + std::strerror(EIO);
        return false;
    }
    return FileLayer::replace(from, to, error);
}
