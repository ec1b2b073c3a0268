// The main window on a scripted socket, scripted prompts and a test clock, with its own user
// directories. Time moves only when a test advances the clock.
#pragma once

#include "app/main_window.h"
#include "faulty_file_layer.h"
#include "scripted_prompts.h"
#include "scripted_socket.h"
#include "test_clock.h"

#include <QTemporaryDir>
#include <functional>
#include <memory>

class SettingsFile;

struct FormFixture {
    // files: the file layer the window writes through, a FaultyFileLayer to make the disk fill
    // up on cue; null for the real one.
    // adjust: changes to the window's ports before it is built (waits, limits).
    explicit FormFixture(FileLayer* files = nullptr,
                         const std::function<void(FormPorts&)>& adjust = {});
    ~FormFixture();

    // Connects to the scripted server as the user would: the connect button, then the accept.
    void connectAndAccept();

    // The settings file lives in the fixture's own folders: working directory, program directory
    // and user configuration directory.
    QTemporaryDir settingsRoot;
    std::unique_ptr<SettingsFile> settings;
    TestClock clock; // before the window: its timers are the clock's until the window goes
    ScriptedSocket socket;
    ScriptedPrompts prompts;
    std::unique_ptr<TForm1> form;
};
