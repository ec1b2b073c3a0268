#include "app/qt_prompts.h"

#include "app/app_info.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>

QString QtPrompts::shown(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

namespace {

// The server's own words reach these boxes. As plain text a "<a href=...>" in them stays text: no
// markup changes what the user reads and no link can be followed from a box.
// `safe` is the answer that commits to nothing: Escape gives it, and Enter too unless `enter` names
// another. Left to itself Qt makes Yes the default, and one Enter too many would trust a
// certificate.
QMessageBox::StandardButton showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton safe = QMessageBox::Ok,
                                    QMessageBox::StandardButton enter = QMessageBox::NoButton) {
    QMessageBox box(icon, title, QtPrompts::shown(text), buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(enter == QMessageBox::NoButton ? safe : enter);
    box.setEscapeButton(safe);
    box.exec();
    return box.standardButton(box.clickedButton());
}

} // namespace

void QtPrompts::warning(const QString& text) {
    showBox(parent_, QMessageBox::Warning, AppInfo::Title, text, QMessageBox::Ok);
}

void QtPrompts::information(const QString& text) {
    showBox(parent_, QMessageBox::Information, AppInfo::Title, text, QMessageBox::Ok);
}

void QtPrompts::plain(const QString& title, const QString& text) {
    showBox(parent_, QMessageBox::NoIcon, title, text, QMessageBox::Ok);
}

bool QtPrompts::yesNo(const QString& text, EnterGives enter) {
    return showBox(parent_, QMessageBox::Question, AppInfo::Title, text,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                   enter == EnterGives::Yes ? QMessageBox::Yes : QMessageBox::No) ==
           QMessageBox::Yes;
}

bool QtPrompts::yesCancel(const QString& text, EnterGives enter) {
    return showBox(parent_, QMessageBox::Question, AppInfo::Title, text,
                   QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel,
                   enter == EnterGives::Yes ? QMessageBox::Yes : QMessageBox::Cancel) ==
           QMessageBox::Yes;
}

std::optional<QString> QtPrompts::inputBox(const QString& caption, const QString& prompt,
                                           const QString& preset) {
    return inputChoice(caption, prompt, preset, {});
}

std::optional<QString> QtPrompts::inputChoice(const QString& caption, const QString& prompt,
                                              const QString& preset, const QStringList& choices) {
    QInputDialog dialog(parent_);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(shown(prompt));
    if (choices.isEmpty()) {
        dialog.setInputMode(QInputDialog::TextInput);
    } else {
        // Any other name may still be typed.
        dialog.setComboBoxItems(choices);
        dialog.setComboBoxEditable(true);
    }
    dialog.setTextValue(preset);
    for (QLabel* label : dialog.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<SaveChoice> QtPrompts::saveDialog(const QString& title, const QStringList& filters,
                                                const QString& fileName) {
    QFileDialog dialog(parent_, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The program asks about an existing file itself (it may be a download to resume).
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setNameFilters(filters);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    SaveChoice choice;
    choice.fileName = dialog.selectedFiles().first();
    choice.filterIndex = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
    if (choice.filterIndex < 1)
        choice.filterIndex = 1;
    return choice;
}

void QtPrompts::errorBox(const QString& text) {
    showBox(parent_, QMessageBox::Critical, AppInfo::Title, text, QMessageBox::Ok);
}
