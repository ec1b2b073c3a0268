// The prompts the window's handlers reach the user through, passing each box on to the real
// prompts and telling the window first: the program's own tries at a lost line stop at any box,
// as a box is something the user has to look at.
#pragma once

#include "session/prompts.h"

#include <functional>

class WatchingPrompts : public Prompts {
public:
    explicit WatchingPrompts(Prompts& inner) : inner_(inner) {}

    // Told before each box but the About box, which the user asked for.
    std::function<void()> beforeBox;

    void warning(const QString& text) override {
        told();
        inner_.warning(text);
    }
    void information(const QString& text) override {
        told();
        inner_.information(text);
    }
    void plain(const QString& title, const QString& text) override { inner_.plain(title, text); }
    bool yesNo(const QString& text, EnterGives enter) override {
        told();
        return inner_.yesNo(text, enter);
    }
    bool yesCancel(const QString& text, EnterGives enter) override {
        told();
        return inner_.yesCancel(text, enter);
    }
    std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                    const QString& preset) override {
        told();
        return inner_.inputBox(caption, prompt, preset);
    }
    std::optional<QString> inputChoice(const QString& caption, const QString& prompt,
                                       const QString& preset, const QStringList& choices) override {
        told();
        return inner_.inputChoice(caption, prompt, preset, choices);
    }
    std::optional<SaveChoice> saveDialog(const QString& title, const QStringList& filters,
                                         const QString& fileName) override {
        told();
        return inner_.saveDialog(title, filters, fileName);
    }
    void errorBox(const QString& text) override {
        told();
        inner_.errorBox(text);
    }

private:
    void told() {
        if (beforeBox)
            beforeBox();
    }
    Prompts& inner_;
};
