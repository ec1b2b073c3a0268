// The prompts port: every modal box and dialog the handlers show. The Qt form is QtPrompts;
// tests answer them from a script. A CR in a text stands for a line break.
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
    virtual bool yesNo(const QString& text) = 0;
    // A question whose Yes trusts something: No is the default button, so Enter never says Yes.
    virtual bool yesNoDefaultNo(const QString& text) = 0;
    virtual bool yesCancel(const QString& text) = 0;
    // The confirmed text, or nothing when the user cancelled.
    virtual std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                            const QString& preset) = 0;
    virtual std::optional<SaveChoice> saveDialog(const QString& title, const QStringList& filters,
                                                 const QString& fileName) = 0;
    // The application's error box for errors that a handler did not catch.
    virtual void errorBox(const QString& text) = 0;
};
