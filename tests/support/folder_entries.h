// What the tests of files the program keeps look at: a file's permission bits, and what else a
// folder holds (a save must leave no temporary file behind).
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <sys/stat.h>

// The permission bits of the entry at path (not followed when a link), or all ones when none.
inline mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

// Every name in the folder but `kept`.
inline QStringList namesBesides(const QString& folder, const QString& kept) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    names.removeAll(kept);
    return names;
}
