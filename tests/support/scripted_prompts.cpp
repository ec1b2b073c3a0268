/*
 * Every box goes through record, which notes it and runs whileOpen; only then does a question take
 * the oldest answer from the queue of its kind.
 */
#include "scripted_prompts.h"

void ScriptedPrompts::record(const char* kind, const QString& title, const QString& text,
                             std::optional<EnterGives> enter) {
    // Appended before the callback runs, so whileOpen finds the open box in the log and can still
    // queue the answer it will get.
    shown.append({QString::fromLatin1(kind), title, text, enter});
    if (whileOpen)
        whileOpen();
}

bool ScriptedPrompts::yesNo(const QString& text, EnterGives enter) {
    record("yesNo", {}, text, enter);
    return yesNoAnswers.isEmpty() ? false : yesNoAnswers.takeFirst();
}

bool ScriptedPrompts::yesCancel(const QString& text, EnterGives enter) {
    record("yesCancel", {}, text, enter);
    return yesCancelAnswers.isEmpty() ? false : yesCancelAnswers.takeFirst();
}

std::optional<QString> ScriptedPrompts::inputBox(const QString& caption, const QString& prompt,
                                                 const QString& preset) {
    record("input", caption, prompt + QStringLiteral(" [") + preset + QLatin1Char(']'));
    // A queued nullopt cancels the box just as an empty queue does, so only the queue tells the
    // two apart.
    return inputAnswers.isEmpty() ? std::nullopt : inputAnswers.takeFirst();
}

std::optional<QString> ScriptedPrompts::inputChoice(const QString& caption, const QString& prompt,
                                                    const QString& preset,
                                                    const QStringList& choices) {
    // Set before the box opens, so whileOpen can read the choices. A plain inputBox leaves the
    // earlier list in place.
    lastChoices = choices;
    return inputBox(caption, prompt, preset);
}

std::optional<SaveChoice> ScriptedPrompts::saveDialog(const QString& title,
                                                      const QStringList& filters,
                                                      const QString& fileName) {
    lastSaveFilters = filters;
    lastSaveFileName = fileName;
    // The name the dialog proposes is a path under the test's own folders: lastSaveFileName has
    // it, the log only that the dialog opened.
    record("save", title, QString());
    return saveAnswers.isEmpty() ? std::nullopt : saveAnswers.takeFirst();
}

QStringList ScriptedPrompts::log() const {
    QStringList out;
    // Titles are left out; an input box's text carries its preset, as in "input: Name [old]".
    for (const Shown& s : shown)
        out << s.kind + QStringLiteral(": ") + s.text;
    return out;
}

int ScriptedPrompts::count(const QString& kind) const {
    int n = 0;
    for (const Shown& s : shown)
        n += s.kind == kind ? 1 : 0;
    return n;
}
