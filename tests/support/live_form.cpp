/*
 * Drives the main window through its own widgets: the constructor builds it on fresh folders, and
 * the methods fill entries, click buttons and wait for the outcome. A test usually goes from
 * connectTo to waitListed, then startDownload and waitDownloadEnded. The boxes are answered from
 * lists in prompts, so an answer has to be queued before the click that needs it.
 */
#include "live_form.h"

#include "download/reconnector.h"

#include "app/password_protection.h"
#include "app/security_choice.h"
#include "app/settings_file.h"
#include "io/file_layer.h"
#include "session/message_list.h"
#include "wait_for.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

LiveForm::LiveForm(std::chrono::milliseconds stallLimit,
                   const std::function<void(FormPorts&)>& adjust) {
    const QString root = settingsRoot.path();
    for (const char* sub : {"work", "program", "config"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    settings = std::make_unique<SettingsFile>(
        SettingsFile::Places{root + "/work", root + "/program", root + "/config"},
        PasswordProtector::forThisUser(), FileLayer::system());
    FormPorts ports;
    ports.prompts = &prompts;
    ports.settings = settings.get();
    ports.stallLimit = stallLimit;
    ports.trustStoreFile = root + "/config/tls-hosts";
    ports.unfinishedDownloadsFile = root + "/config/unfinished-downloads";
    if (adjust)
        adjust(ports);
    form = std::make_unique<TForm1>(ports);
    // The plain exchange the servers of most tests speak; the tests of TLS choose their own.
    setSecurityChoice(*form->ComboBox1, imap::SecurityMode::None);
}

void LiveForm::setSecurity(imap::SecurityMode mode) {
    setSecurityChoice(*form->ComboBox1, mode);
}

LiveForm::~LiveForm() {
    form.reset();
}

void LiveForm::connectTo(const QString& host, quint16 port, const QString& user,
                         const QString& password, const QString& mailbox) {
    form->Edit2->setText(host);
    form->Edit3->setText(QString::number(port));
    form->logEdit4->setText(user);
    form->passEdit5->setText(password);
    form->EditMB->setText(mailbox);
    form->Button1->click();
}

// Accepts the Listed step alone: a dialogue that stays at some other step uses up the whole limit
// before false comes back.
bool LiveForm::waitListed(int ms) {
    return waitFor([this] { return form->dialogue().step() == Dialogue::Step::Listed; }, ms);
}

void LiveForm::endTries() {
    if (form->reconnector().isActive())
        form->Button2->click();
}

// Messages count from 1 and rows from 0, so message 3 is row 2. Selecting a row from code is no
// mouse click, so the click handler is called by hand.
void LiveForm::select(int number) {
    form->mailListView1->selectRow(number - 1);
    form->mailListView1Click();
}

void LiveForm::startDownload(int number, const QString& path, int blockSize,
                             std::optional<bool> resume) {
    form->Edit1->setText(QString::number(blockSize));
    select(number);
    prompts.saveAnswers << SaveChoice{path, 4};
    if (resume)
        prompts.yesCancelAnswers << *resume;
    // Qt ignores click() on a disabled button, so it is enabled first, whatever state the window
    // left it in.
    form->Button3->setEnabled(true);
    form->Button3->click();
}

bool LiveForm::waitDownloadEnded(int ms) {
    // Counted on entry so that boxes of an earlier download don't end this wait: with two shown
    // before, the third ends it. A stopped Timer1 ends it as well, even when no new box has come.
    const int before =
        prompts.count(QStringLiteral("information")) + prompts.count(QStringLiteral("warning"));
    waitFor(
        [&] {
            return prompts.count(QStringLiteral("information")) +
                           prompts.count(QStringLiteral("warning")) >
                       before ||
                   !form->Timer1->isActive();
        },
        ms);
    // The last box shown decides the result, and no box at all counts as failure.
    return !prompts.shown.isEmpty() &&
           prompts.shown.last().text == QStringLiteral("download completed");
}
