#include "faulty_file_layer.h"

#include <cerrno>
#include <cstring>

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
