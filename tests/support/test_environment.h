// Gives a test process its own home, configuration and runtime directories, so tests that run in
// parallel never share a lock, a socket or a settings file.
#pragma once

#include <QString>

// Creates the directories under a fresh temporary folder and points HOME, XDG_CONFIG_HOME,
// XDG_RUNTIME_DIR and TMPDIR-independent Qt paths at them (on Windows APPDATA too). Returns the
// folder.
QString isolateUserDirs();
