// talviren-screenshot: the picture of the window for the README. It opens the main window on the
// real program path, connects to the demo server (scripts/demo-server), waits until the demo
// mailbox is listed, selects the first message and saves the window as a PNG.
// Usage: talviren-screenshot HOST PORT USER OUTPUT.png, the password in TALVIREN_DEMO_PASSWORD.
// TALVIREN_SCREENSHOT_SORT=COLUMN or COLUMN:desc (0 for COUNT to 5 for DATE) sorts the list by
// that column after the selection, as clicks on its caption do.
// TALVIREN_SCREENSHOT_SCENE says what the picture shows:
//   list       the listed mailbox, the first message selected (the default);
//   download   the biggest message on its way over a slow line (the bar, "D of S", the rate and
//              the time left);
//   countdown  the same download with its line cut midway: the program counts down to its own try.
// scripts/screenshot runs it under Xvfb.
#include "app/progress_bar.h"
#include "cut_proxy.h"
#include "line_proxy.h"
#include "live_form.h"
#include "session/message_list_model.h"
#include "wait_for.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>

namespace {
// The row of the biggest message: the download the pictures show.
int biggestMessage(const MessageListModel& rows) {
    int biggest = 0;
    for (int i = 1; i < rows.count(); ++i)
        if (rows.row(i).size > rows.row(biggest).size)
            biggest = i;
    return biggest + 1;
}
} // namespace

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

    const QString scene = qEnvironmentVariable("TALVIREN_SCREENSHOT_SCENE", QStringLiteral("list"));
    if (scene != QStringLiteral("list") && scene != QStringLiteral("download") &&
        scene != QStringLiteral("countdown")) {
        err << "TALVIREN_SCREENSHOT_SCENE must be list, download or countdown\n";
        return 2;
    }
    // The downloads go over a slow line, so that the picture finds them under way.
    using namespace std::chrono_literals;
    std::unique_ptr<LineProxy> slow;
    std::unique_ptr<CutProxy> cutter;
    QString host = arguments[0];
    quint16 serverPort = quint16(port);
    if (scene == QStringLiteral("download")) {
        slow = std::make_unique<LineProxy>(host, serverPort, LineProxy::Line{20ms, 200000});
        host = QStringLiteral("127.0.0.1");
        serverPort = slow->port();
    } else if (scene == QStringLiteral("countdown")) {
        cutter = std::make_unique<CutProxy>(host, serverPort);
        host = QStringLiteral("127.0.0.1");
        serverPort = cutter->port();
    }

    LiveForm live;
    TForm1& window = *live.form;
    // The window at the size it was laid out for, on the lines a user sees at first start.
    window.resize(1023, 633);
    window.show();
    live.connectTo(host, serverPort, arguments[2], qEnvironmentVariable("TALVIREN_DEMO_PASSWORD"));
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
    QTemporaryDir downloads;
    if (scene == QStringLiteral("list")) {
        live.select(1);
    } else {
        const int number = biggestMessage(*window.mailList);
        const std::int64_t size = window.mailList->row(number - 1).size;
        if (cutter)
            cutter->cutAtOffset(size * 2 / 5);
        live.startDownload(number, downloads.filePath(QStringLiteral("message.eml")), 20000);
        // Under way: a rate and the time left beside the bar; or, cut, the countdown.
        const bool shown = waitFor(
            [&] {
                return cutter ? window.Label1->text().startsWith(QStringLiteral("line lost"))
                              : window.ProgressBar1->value() > size / 3 &&
                                    window.LabelRate->text().contains(QStringLiteral("left"));
            },
            60000);
        if (!shown) {
            err << "The download did not reach the scene within 60 s; the window says: "
                << window.Label1->text() << "\n";
            return 1;
        }
    }
    const QStringList sort = qEnvironmentVariable("TALVIREN_SCREENSHOT_SORT").split(u':');
    bool sortOk = false;
    const int column = sort.first().toInt(&sortOk);
    if (sortOk)
        window.mailListView1->horizontalHeader()->setSortIndicator(
            column, sort.size() > 1 && sort[1] == QStringLiteral("desc") ? Qt::DescendingOrder
                                                                         : Qt::AscendingOrder);
    window.mailListView1->setFocus();
    // Let the list and the status line repaint before the picture is taken (a countdown's first
    // wait is 2 s).
    waitFor([] { return false; }, cutter ? 200 : 500);
    const QString output = arguments[3];
    if (!window.grab().save(output, "PNG")) {
        err << "Cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
