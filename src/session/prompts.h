// The prompts port: every modal box and dialog the handlers show. The Qt form is QtPrompts;
// tests answer them from a script. A CR in a text stands for a line break. A text from outside the
// program reaches a box only through safeText (session/display_text.h).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct SaveChoice {
    QString fileName;    // full path as the user confirmed it
    int filterIndex = 1; // 1-based index of the chosen filter
};

class Prompts {
public:
    virtual ~Prompts() = default;
    virtual void warning(const QString& text) = 0;
    virtual void information(const QString& text) = 0;
    // A plain box: no icon, one OK button, the given title.
    virtual void plain(const QString& title, const QString& text) = 0;
    // What Enter answers in a question. A box closed without an answer (Escape) always gives No
    // (Cancel). A question that trusts something, or sends something where it may not be safe,
    // takes No: it must be answered Yes on purpose. The others keep Yes, so that Enter still
    // closes the program or goes on with a download through its checks.
    enum class EnterGives { Yes, No };
    // Questions.
    virtual bool yesNo(const QString& text, EnterGives enter) = 0;
    virtual bool yesCancel(const QString& text, EnterGives enter) = 0;
    // The confirmed text, or nothing when the user cancelled.
    virtual std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                            const QString& preset) = 0;
    // The same with names to choose from in an editable list; any other text may still be typed.
    virtual std::optional<QString> inputChoice(const QString& caption, const QString& prompt,
                                               const QString& preset, const QStringList& choices) {
        (void)choices;
        return inputBox(caption, prompt, preset);
    }
    virtual std::optional<SaveChoice> saveDialog(const QString& title, const QStringList& filters,
                                                 const QString& fileName) = 0;
    // The application's error box for errors that a handler did not catch.
    virtual void errorBox(const QString& text) = 0;
};
