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

bool FaultyFileLayer::replaceWhole(const std::string& path, std::string_view bytes,
                                   std::string* error) {
    if (std::int64_t(bytes.size()) <= budget_) {
        budget_ -= std::int64_t(bytes.size());
        return FileLayer::replaceWhole(path, bytes, error);
    }
    const std::size_t fits = std::size_t(budget_ > 0 ? budget_ : 0);
    budget_ = 0;
    // The bytes that fit reach the temporary file; its step into place then fails as the write
    // of the rest would have.
    cutShort_ = true;
    FileLayer::replaceWhole(path, bytes.substr(0, fits), error);
    cutShort_ = false;
    return false;
}

bool FaultyFileLayer::replace(const std::string& from, const std::string& to, std::string* error) {
    if (cutShort_) {
        if (error)
            *error = "Cannot write file \"" + from + "\": " + std::strerror(ENOSPC);
        return false;
    }
    if (failReplace_) {
        if (error)
            *error = "Cannot replace file \"" + to + "\": " + std::strerror(EIO);
        return false;
    }
    return FileLayer::replace(from, to, error);
}
