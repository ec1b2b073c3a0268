/*
 * Builds the main window on scripted parts and takes it down again. The settings are made first
 * because the ports hold a bare pointer to them, and adjust runs after the defaults, so it can
 * override them before the window is built.
 */
#include "form_fixture.h"

#include "app/password_protection.h"
#include "app/settings_file.h"
#include "io/file_layer.h"

#include <QDir>
#include <QPushButton>

FormFixture::FormFixture(FileLayer* files, const std::function<void(FormPorts&)>& adjust) {
    FormPorts ports;
    ports.files = files;
    const QString root = settingsRoot.path();
    for (const char* sub : {"work", "program", "config"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    settings = std::make_unique<SettingsFile>(
        SettingsFile::Places{root + "/work", root + "/program", root + "/config"},
        PasswordProtector::forThisUser(), files ? *files : FileLayer::system());
    ports.settings = settings.get();
    ports.socket = &socket;
    ports.prompts = &prompts;
    ports.clock = &clock;
    ports.trustStoreFile = root + "/config/tls-hosts";
    ports.unfinishedDownloadsFile = root + "/config/unfinished-downloads";
    if (adjust)
        adjust(ports);
    form = std::make_unique<TForm1>(ports);
}

// Defined here, where SettingsFile is a complete type, as its unique_ptr needs. The window goes
// while everything its ports point to still exists.
FormFixture::~FormFixture() {
    form.reset();
}

void FormFixture::connectAndAccept() {
    form->Button1->click();
    socket.accept();
}
