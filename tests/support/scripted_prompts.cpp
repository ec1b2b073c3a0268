#include "scripted_prompts.h"

void ScriptedPrompts::record(const char* kind, const QString& title, const QString& text) {
    shown.append({QString::fromLatin1(kind), title, text});
    if (whileOpen)
        whileOpen();
}

bool ScriptedPrompts::yesNo(const QString& text) {
    record("yesNo", {}, text);
    return yesNoAnswers.isEmpty() ? false : yesNoAnswers.takeFirst();
}

bool ScriptedPrompts::yesNoDefaultNo(const QString& text) {
    record("yesNo", QStringLiteral("No by default"), text);
    return yesNoAnswers.isEmpty() ? false : yesNoAnswers.takeFirst();
}

bool ScriptedPrompts::yesCancel(const QString& text) {
    record("yesCancel", {}, text);
    return yesCancelAnswers.isEmpty() ? false : yesCancelAnswers.takeFirst();
}

std::optional<QString> ScriptedPrompts::inputBox(const QString& caption, const QString& prompt,
                                                 const QString& preset) {
    record("input", caption, prompt + QStringLiteral(" [") + preset + QLatin1Char(']'));
    return inputAnswers.isEmpty() ? std::nullopt : inputAnswers.takeFirst();
}

std::optional<SaveChoice> ScriptedPrompts::saveDialog(const QString& title,
                                                      const QStringList& filters,
                                                      const QString& fileName) {
    lastSaveFilters = filters;
    lastSaveFileName = fileName;
    record("save", title, fileName);
    return saveAnswers.isEmpty() ? std::nullopt : saveAnswers.takeFirst();
}

QStringList ScriptedPrompts::log() const {
    QStringList out;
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
