/*
 * Carries the settings between the window's widgets and a SettingsFile. Loading prepares the
 * password protection, reads the file, fills the widgets and warns last; saving gathers the same
 * seven values into one call.
 */
#include "app/settings_binding.h"

#include "app/security_choice.h"
#include "app/settings_file.h"
#include "session/app_error.h"
#include "session/prompts.h"

#include <QComboBox>
#include <QLineEdit>

void loadSettingsInto(const SettingsFields& controls, SettingsFile& file, Prompts& prompts) {
    // The problem is held back until the widgets are filled, where it takes precedence over the
    // password notes.
    const QString protectionProblem = file.prepareProtection();
    std::optional<LoadedSettings> loaded;
    try {
        loaded = file.load();
    } catch (const AppError& error) {
        // loaded stays empty, which skips the filling and both password notes; a protection
        // problem is still reported.
        prompts.errorBox(error.message());
    }
    if (loaded) {
        // The six edits are used unchecked and must be set; only ComboBox1 may be null.
        const SettingsEntries& e = loaded->entries;
        controls.Edit2->setText(e.host);
        controls.logEdit4->setText(e.user);
        controls.passEdit5->setText(e.password);
        controls.Edit3->setText(e.port);
        controls.Edit1->setText(e.blockSize);
        controls.EditMB->setText(e.mailbox);
        if (controls.ComboBox1)
            setSecurityChoice(*controls.ComboBox1,
                              imap::securityModeFromName(e.security.toStdString()));
    }
    // One note at most: a key that can't be used already explains why a saved password is
    // unreadable.
    if (!protectionProblem.isEmpty())
        prompts.warning(protectionProblem);
    else if (loaded && loaded->passwordUnreadable)
        prompts.warning(UnreadablePasswordNote);
    else if (loaded && loaded->passwordInOldForm)
        prompts.warning(OldPasswordFormNote);
}

void saveSettingsFrom(const SettingsFields& controls, SettingsFile& file) {
    // These values go by position, so their order must match the fields save expects. Without a
    // combo box, Auto's name is saved.
    file.save({controls.Edit2->text(), controls.logEdit4->text(), controls.passEdit5->text(),
               controls.Edit3->text(), controls.Edit1->text(), controls.EditMB->text(),
               QString::fromLatin1(imap::securityModeName(controls.ComboBox1
                                                              ? securityChoice(*controls.ComboBox1)
                                                              : imap::SecurityMode::Auto))});
}
