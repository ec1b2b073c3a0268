// A file layer that refuses every write into one folder, as a folder the user may not write
// would; the rest is written for real. Root ignores permission bits, so tests use this instead.
#pragma once

#include "io/file_layer.h"

#include <QString>
#include <cerrno>
#include <cstring>
#include <utility>

class FolderRefusingFileLayer : public FileLayer {
public:
    explicit FolderRefusingFileLayer(QString folder) : folder_(std::move(folder) + '/') {}
    std::unique_ptr<FileWriter> open(const std::string& path, Mode mode,
                                     std::string* error) override {
        if (QString::fromStdString(path).startsWith(folder_)) {
            *error = "Cannot open file \"" + path + "\": " + std::strerror(EACCES);
            return nullptr;
        }
        return FileLayer::open(path, mode, error);
    }
    bool replaceWhole(const std::string& path, std::string_view bytes,
                      std::string* error) override {
        if (QString::fromStdString(path).startsWith(folder_)) {
            *error = "Cannot create file \"" + path + "\": " + std::strerror(EACCES);
            return false;
        }
        return FileLayer::replaceWhole(path, bytes, error);
    }

private:
    QString folder_;
};
