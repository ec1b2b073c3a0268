// The prompts port with Qt's dialogs. A CR in a text is shown as a line break; every text is
// shown as plain text, never as rich text. The default button of a question (what Enter gives) is
// No, or Cancel: never the answer that trusts or commits to something.
#pragma once

#include "session/prompts.h"

class QWidget;

class QtPrompts : public Prompts {
public:
    explicit QtPrompts(QWidget* parent = nullptr) : parent_(parent) {}

    void warning(const QString& text) override;
    void information(const QString& text) override;
    void plain(const QString& title, const QString& text) override;
    bool yesNo(const QString& text, EnterGives enter) override;
    bool yesCancel(const QString& text, EnterGives enter) override;
    std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                    const QString& preset) override;
    std::optional<QString> inputChoice(const QString& caption, const QString& prompt,
                                       const QString& preset, const QStringList& choices) override;
    std::optional<SaveChoice> saveDialog(const QString& title, const QStringList& filters,
                                         const QString& fileName) override;
    void errorBox(const QString& text) override;

    // The text as a box shows it: each CR, alone or before an LF, becomes one line break.
    static QString shown(const QString& text);

private:
    QWidget* parent_;
};
