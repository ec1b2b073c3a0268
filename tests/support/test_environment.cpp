#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

QString isolateUserDirs() {
    // Lives until the process ends: the directories must outlast every test function.
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/talviren-test-XXXXXX"));
    const QString base = root.path();
    const QString home = base + QStringLiteral("/home");
    const QString config = home + QStringLiteral("/.config");
    const QString runtime = base + QStringLiteral("/runtime");
    QDir().mkpath(config);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
#ifdef _WIN32
    // Where the program keeps what it remembers on Windows.
    qputenv("APPDATA", QDir::toNativeSeparators(config).toLocal8Bit());
#endif
    return base;
}
