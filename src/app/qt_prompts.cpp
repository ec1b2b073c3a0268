#include "app/qt_prompts.h"

#include "app/app_info.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

QString QtPrompts::shown(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

void QtPrompts::warning(const QString& text) {
    QMessageBox::warning(parent_, AppInfo::Title, shown(text));
}

void QtPrompts::information(const QString& text) {
    QMessageBox::information(parent_, AppInfo::Title, shown(text));
}

void QtPrompts::plain(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, shown(text), QMessageBox::Ok, parent_);
    box.exec();
}

bool QtPrompts::yesNo(const QString& text) {
    return QMessageBox::question(parent_, AppInfo::Title, shown(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool QtPrompts::yesCancel(const QString& text) {
    return QMessageBox::question(parent_, AppInfo::Title, shown(text),
                                 QMessageBox::Yes | QMessageBox::Cancel) == QMessageBox::Yes;
}

std::optional<QString> QtPrompts::inputBox(const QString& caption, const QString& prompt,
                                           const QString& preset) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent_, caption, shown(prompt), QLineEdit::Normal, preset, &ok);
    if (!ok)
        return std::nullopt;
    return text;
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
    QMessageBox::critical(parent_, AppInfo::Title, shown(text));
}
