// Fills the window's six entries and the security choice from the settings file at start and saves
// them at closing.
#pragma once

#include <QString>

class QComboBox;
class QLineEdit;
class SettingsFile;
class Prompts;

// The window's entries the settings file holds.
struct SettingsFields {
    QLineEdit* Edit2 = nullptr;     // host
    QLineEdit* logEdit4 = nullptr;  // user name
    QLineEdit* passEdit5 = nullptr; // password
    QLineEdit* Edit3 = nullptr;     // port
    QLineEdit* Edit1 = nullptr;     // block size
    QLineEdit* EditMB = nullptr;    // mailbox
    QComboBox* ComboBox1 = nullptr; // security choice
};

// Told once at start when the saved password is protected in a form this account can't turn
// back, or was saved for another server, port, user name or security choice; the saved line is
// kept until another password is typed.
inline const QString UnreadablePasswordNote = QStringLiteral(
    "The saved password could not be read: it was saved for another server, port, user name or "
    "security choice, or protected by another user account or with a key that is no longer "
    "there. Please type the password again; until you do, the saved one is kept as it is.");
// Told once at start when the saved password is of a form earlier versions wrote, which says
// nothing of the port and security it was meant for.
inline const QString OldPasswordFormNote =
    QStringLiteral("The saved password is of an older form that is no longer read. Please type "
                   "the password again.");

// Loads the file into Edit2, logEdit4, passEdit5, Edit3, Edit1, EditMB and ComboBox1. A file that
// can't be read is shown in the error box and the edits keep their texts; start-up goes on either
// way.
void loadSettingsInto(const SettingsFields& controls, SettingsFile& file, Prompts& prompts);

// Saves the six entries. Throws AppError with the system's message when no place can be
// written, so that the close is abandoned and the window stays open.
void saveSettingsFrom(const SettingsFields& controls, SettingsFile& file);
