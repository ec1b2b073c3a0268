// What the save dialog proposes for a message: a file name made from its subject that Windows and
// Linux can both hold, in the folder the user saved in last.
#pragma once

#include <QString>
#include <cstdint>

// The subject as a file name: characters no file name may hold (\ / : * ? " < > | and control
// characters) become "_", white space runs become one space, dots and spaces go from both ends,
// a name Windows keeps for a device (CON, NUL, COM1, ...) gets a "_", and the name is cut to
// MaxFileNameLength characters without splitting one. No subject left: "message N".
QString fileNameForMessage(const QString& subject, std::int64_t number);

inline constexpr qsizetype MaxFileNameLength = 80;

class SaveProposal {
public:
    // The path the dialog opens with: the folder of the last file chosen, or the user's
    // Downloads folder the first time.
    QString propose(const QString& subject, std::int64_t number) const;
    // The file the user chose: its folder is where the next dialog opens.
    void chosen(const QString& path);

private:
    QString folder_;
};
