// talviren-screenshot: the picture of the window for the README. It opens the main window on the
// real program path, connects to the demo server (scripts/demo-server), waits until the demo
// mailbox is listed, selects the first message and saves the window as a PNG.
// Usage: talviren-screenshot HOST PORT USER OUTPUT.png, the password in TALVIREN_DEMO_PASSWORD.
// TALVIREN_SCREENSHOT_SORT=COLUMN or COLUMN:desc (0 for COUNT to 5 for DATE) sorts the list by
// that column after the selection, as clicks on its caption do.
// scripts/screenshot runs it under Xvfb.
#include "live_form.h"
#include "session/message_list_model.h"
#include "wait_for.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QTableView>
#include <QTextStream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList arguments = app.arguments().mid(1);
    bool portOk = false;
    const uint port = arguments.size() == 4 ? arguments[1].toUInt(&portOk) : 0;
    if (!portOk || port == 0 || port > 65535) {
        err << "usage: talviren-screenshot HOST PORT USER OUTPUT.png "
               "(password in TALVIREN_DEMO_PASSWORD)\n";
        return 2;
    }

    LiveForm live;
    TForm1& window = *live.form;
    // The window at the size it was laid out for, on the lines a user sees at first start.
    window.resize(1023, 633);
    window.show();
    live.connectTo(arguments[0], quint16(port), arguments[2],
                   qEnvironmentVariable("TALVIREN_DEMO_PASSWORD"));
    if (!live.waitListed(60000)) {
        err << "The mailbox was not listed within 60 s; the window says: " << window.Label1->text()
            << "\n";
        for (const QString& line : live.prompts.log())
            err << "  " << line << "\n";
        return 1;
    }
    if (window.mailList->rowCount() == 0) {
        err << "The mailbox is empty.\n";
        return 1;
    }
    live.select(1);
    const QStringList sort = qEnvironmentVariable("TALVIREN_SCREENSHOT_SORT").split(u':');
    bool sortOk = false;
    const int column = sort.first().toInt(&sortOk);
    if (sortOk)
        window.mailListView1->horizontalHeader()->setSortIndicator(
            column, sort.size() > 1 && sort[1] == QStringLiteral("desc") ? Qt::DescendingOrder
                                                                         : Qt::AscendingOrder);
    window.mailListView1->setFocus();
    // Let the list and the status line repaint before the picture is taken.
    waitFor([] { return false; }, 500);
    const QString output = arguments[3];
    if (!window.grab().save(output, "PNG")) {
        err << "Cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
