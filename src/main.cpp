// TALVIREN IMAP DOWNLOADER: one running copy, one window.
#include "app/app_info.h"
#include "app/main_window.h"
#include "app/single_instance.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppInfo::Title);
    // Lets the desktop match the window to the installed desktop entry and its icon.
    QApplication::setDesktopFileName(AppInfo::Id);

    SingleInstance instance(AppInfo::Title);
    if (!instance.tryBecomePrimary()) {
        instance.notifyPrimary();
        return 0;
    }

    TForm1 form;
    QObject::connect(&instance, &SingleInstance::activationRequested, &form, &TForm1::bringToFront);
    form.showMaximized();
    return QApplication::exec();
}
