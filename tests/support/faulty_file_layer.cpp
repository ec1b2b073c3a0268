/*
 * Wraps each writer the real layer opens in one that charges its bytes to a budget held by the
 * layer, so writers and whole-file replacements draw on the same count. A write within the budget
 * passes straight through; one beyond it puts down the bytes that fit, sets the budget to zero and
 * reports a full disk. The other writer operations go to the real file. A writer keeps a reference
 * to its layer, so the layer must outlive it.
 */
#include "faulty_file_layer.h"

#include <cerrno>
#include <cstring>
#include <utility>

class FaultyFileLayer::BudgetWriter final : public FileWriter {
public:
    BudgetWriter(FaultyFileLayer& layer, std::unique_ptr<FileWriter> file, std::string path)
        : layer_(layer), file_(std::move(file)), path_(std::move(path)) {}

    // With a budget of 10, a write of 4 bytes leaves 6; a write of 8 then puts 6 bytes in the
    // file, drops the budget to 0 and fails. An empty write still passes at 0.
    bool write(std::string_view bytes, std::string* error) override {
        if (std::int64_t(bytes.size()) <= layer_.budget_) {
            layer_.budget_ -= std::int64_t(bytes.size());
            return file_->write(bytes, error);
        }
        // A negative budget turned straight into a size_t would become a huge length and let the
        // whole write through.
        const std::size_t fits = std::size_t(layer_.budget_ > 0 ? layer_.budget_ : 0);
        layer_.budget_ = 0;
        std::string ignored;
        file_->write(bytes.substr(0, fits), &ignored);
        if (layer_.onExhausted)
            layer_.onExhausted();
        if (error)
            *error = "Cannot write file \"" + path_ + "\": " + std::strerror(ENOSPC);
        return false;
    }
    bool sync(std::string* error) override { return file_->sync(error); }
    bool close(std::string* error) override { return file_->close(error); }
    std::int64_t length() const override { return file_->length(); }
    bool stillAt(std::int64_t expectedLength) const override {
        return file_->stillAt(expectedLength);
    }
    std::optional<FileIdentity> identity() const override { return file_->identity(); }
    bool readAt(std::int64_t offset, std::int64_t count, std::string* out) const override {
        return file_->readAt(offset, count, out);
    }
    bool truncate(std::int64_t length, std::string* error) override {
        return file_->truncate(length, error);
    }

private:
    FaultyFileLayer& layer_;
    std::unique_ptr<FileWriter> file_;
    std::string path_;
};

std::unique_ptr<FileWriter> FaultyFileLayer::open(const std::string& path, Mode mode,
                                                  std::string* error) {
    std::unique_ptr<FileWriter> file = FileLayer::open(path, mode, error);
    if (!file)
        return nullptr;
    return std::make_unique<BudgetWriter>(*this, std::move(file), path);
}

bool FaultyFileLayer::replaceWhole(const std::string& path, std::string_view bytes,
                                   std::string* error) {
    // Charged before the real call, so the bytes stay spent even if that call fails.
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
    // Tested before failReplace_, so a replacement cut short reports the full disk even when both
    // are set.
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
