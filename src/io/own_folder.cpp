/*
 * Creates a file's missing parent folders, then narrows the innermost one to its owner; a folder
 * already there keeps its permissions.
 */
#include "io/own_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool makeOwnFolderFor(const QString& filePath, QString* error) {
    const QString folder = QFileInfo(filePath).path();
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("Cannot create folder \"%1\"").arg(folder);
        return false;
    }
    // On Unix, without the execute bit even the owner couldn't open files inside.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}
