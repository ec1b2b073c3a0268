// Prompts answered from a script, recording every box the program showed. A box that the test did
// not expect (no answer queued) is recorded and answered with No / Cancel, so the test sees it.
#pragma once

#include "session/prompts.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

class ScriptedPrompts : public Prompts {
public:
    struct Shown {
        QString kind; // warning, information, plain, yesNo, yesCancel, input, save, error
        QString title;
        QString text;
        // What Enter would have answered, for questions.
        std::optional<EnterGives> enter;
    };

    void warning(const QString& text) override { record("warning", {}, text); }
    void information(const QString& text) override { record("information", {}, text); }
    void plain(const QString& title, const QString& text) override { record("plain", title, text); }
    bool yesNo(const QString& text, EnterGives enter) override;
    bool yesCancel(const QString& text, EnterGives enter) override;
    std::optional<QString> inputChoice(const QString& caption, const QString& prompt,
                                       const QString& preset, const QStringList& choices) override;
    std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                    const QString& preset) override;
    std::optional<SaveChoice> saveDialog(const QString& title, const QStringList& filters,
                                         const QString& fileName) override;
    void errorBox(const QString& text) override { record("error", {}, text); }

    // "kind: text" for each box shown, in order.
    QStringList log() const;
    int count(const QString& kind) const;
    void clear() { shown.clear(); }

    QList<Shown> shown;
    QList<bool> yesNoAnswers;
    QList<bool> yesCancelAnswers;
    QList<std::optional<QString>> inputAnswers;
    QList<std::optional<SaveChoice>> saveAnswers;
    QStringList lastSaveFilters;
    QStringList lastChoices;  // the names the last input box offered
    QString lastSaveFileName; // the path the last save dialog opened with
    // Runs while a box is open, as the nested event loop of a real modal box would.
    std::function<void()> whileOpen;

private:
    void record(const char* kind, const QString& title, const QString& text,
                std::optional<EnterGives> enter = std::nullopt);
};
