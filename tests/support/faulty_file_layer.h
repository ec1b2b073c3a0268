// A file layer that writes for real until its budget of bytes is spent, then fails the way a full
// disk does: the bytes that fitted are written, the rest is refused. Tests give it to the code
// under test wherever a disk-full or a failed rename has to happen on cue (root ignores
// permission bits, so a read-only folder can't stand in for it).
#pragma once

#include "io/file_layer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class FaultyFileLayer : public FileLayer {
public:
    explicit FaultyFileLayer(std::int64_t budgetBytes) : budget_(budgetBytes) {}

    // Its writers, and so writeFile, spend the budget: beyond it the bytes that fit are written
    // and the write fails as on a full disk.
    std::unique_ptr<FileWriter> open(const std::string& path, Mode mode,
                                     std::string* error) override;
    void setBudget(std::int64_t budgetBytes) { budget_ = budgetBytes; }
    // Runs when a writer's write runs out of budget, after the bytes that fit reached the file
    // and before the write reports its failure: a test changes what the file's name stands for
    // there, to see that the failure is taken back in the open file and nowhere else.
    std::function<void()> onExhausted;
    std::int64_t budget() const { return budget_; }
    // Makes replace() fail as well, for tests of a save that can't be completed.
    void setFailReplace(bool fail) { failReplace_ = fail; }
    bool replace(const std::string& from, const std::string& to, std::string* error) override;
    // Spends the same budget; beyond it the temporary file gets the bytes that fit and
    // the write then fails, so the real cleanup of a save cut short runs.
    bool replaceWhole(const std::string& path, std::string_view bytes, std::string* error) override;

private:
    class BudgetWriter;
    std::int64_t budget_;
    bool cutShort_ = false;
    bool failReplace_ = false;
};
