// Downloading on the real window with a scripted socket and prompts: the start's rules, the block
// loop's completion cases as they read on the wire, and what happens when the server or the disk
// fails. Several block requests are in flight; the replies are acted on as they arrive, and the
// repaint ticks of Timer1 are called by hand.
#include "app/progress_bar.h"
#include "bytes.h"
#include "download/block_loop.h"
#include "download/download_start.h"
#include "download/request_window.h"
#include "faulty_file_layer.h"
#include "form_fixture.h"
#include "io/file_layer.h"
#include "links_and_fifos.h"
#include "session/dialogue.h"
#include "session/message_list.h"
#include "session/message_list_model.h"
#include "session/screen.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

struct Request {
    QString tag;
    int number = 0;
    qint64 offset = 0;
    qint64 count = 0;
    bool peek = false; // BODY.PEEK: the check of a file's last bytes before appending
};

struct Loop : FormFixture {
    explicit Loop(FileLayer* files = nullptr) : FormFixture(files) {
        form->Edit2->setText("127.0.0.1");
        connectAndAccept();
        form->dialogue().stepTo(Dialogue::Step::Listed);
        form->dialogue().hold();
    }
    // Rows for messages of these sizes, then selects the row of message n.
    void list(const std::vector<std::size_t>& sizes) {
        std::vector<MessageRow> rows;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            rows.push_back({std::int64_t(i + 1), 0, std::int64_t(sizes[i]), {}});
        form->mailList->clear();
        form->mailList->addRows(rows);
    }
    void select(int number) {
        form->mailListView1->selectRow(number - 1);
        form->mailListView1Click();
    }
    void start(const QString& path, int filter = 4) {
        prompts.saveAnswers << SaveChoice{path, filter};
        form->Button3->setEnabled(true);
        form->Button3->click();
        // Only what follows the save dialog is of interest from here on.
        if (!prompts.shown.isEmpty() && prompts.shown.first().kind == "save")
            prompts.shown.removeFirst();
    }
    // The block requests sent since the last look, added to those not answered yet.
    QList<Request> collect() {
        static const QRegularExpression re(
            R"(^(bb\d+) FETCH (\d+) BODY(\.PEEK)?\[\]<(\d+)\.(\d+)>$)");
        QList<Request> fresh;
        for (const QString& line : socket.sentLines()) {
            const auto m = re.match(line);
            if (m.hasMatch())
                fresh << Request{m.captured(1), m.captured(2).toInt(), m.captured(4).toLongLong(),
                                 m.captured(5).toLongLong(), !m.captured(3).isEmpty()};
        }
        socket.sent.clear();
        pending += fresh;
        return fresh;
    }
    // The oldest request not answered yet: the one a server answers next.
    Request next() {
        collect();
        return pending.isEmpty() ? Request{} : pending.first();
    }
    Request take() {
        collect();
        return pending.isEmpty() ? Request{} : pending.takeFirst();
    }
    // The line is gone: no request sent on it will be answered.
    void forget() {
        collect();
        pending.clear();
    }
    void tick() {
        form->guarded([this] { form->blockLoop().Timer1Timer(); });
    }
    // A repaint tick: the loop acts on replies at once, the tick only shows where it stands.
    void settle() { tick(); }
    // The server answers a request from `message`, as Dovecot does.
    static std::string replyTo(const Request& r, const std::string& message) {
        const std::string part = message.substr(
            std::min<std::size_t>(std::size_t(r.offset), message.size()), std::size_t(r.count));
        return "* " + std::to_string(r.number) + " FETCH (BODY[]<" + std::to_string(r.offset) +
               "> {" + std::to_string(part.size()) + "}\r\n" + part + ")\r\n" +
               r.tag.toStdString() + " OK Fetch completed.\r\n";
    }
    // Answers the oldest request.
    Request answer(const std::string& message) {
        const Request r = take();
        socket.arrive(replyTo(r, message));
        settle();
        return r;
    }
    // Answers requests in the order they were sent until the loop stops asking; returns them.
    QList<Request> serve(const std::string& message, int limit = 50) {
        QList<Request> seen;
        for (int i = 0; i < limit && form->Timer1->isActive() && !next().tag.isEmpty(); ++i)
            seen << answer(message);
        return seen;
    }
    // After Resume: answers the requests in flight in order up to the check of the file's last
    // bytes, which must come before any block; returns the first block asked for after it.
    Request afterCheck(const std::string& message) {
        collect();
        bool checked = false;
        for (int i = 0; i < 64 && !pending.isEmpty() && !checked; ++i) {
            checked = pending.first().peek;
            answer(message);
        }
        const QList<Request> fresh = collect();
        return checked && !fresh.isEmpty() ? fresh.first() : Request{};
    }
    QList<Request> pending;
    QTemporaryDir dir;
    QString path(const QString& name) { return dir.filePath(name); }
};

} // namespace

class TestDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void blockSizeRule_data();
    void blockSizeRule();
    void noSelection();
    void dialogCancelled();
    void longMessageNumberShowsWhole();
    void extension_data();
    void extension();
    void completionCases_data();
    void completionCases();
    void resumeRoad_data();
    void resumeRoad();
    void fileAlreadyWhole_data();
    void fileAlreadyWhole();
    void fileHoldsAnotherMessage();
    void okInAnyCaseAndOtherTags();
    void untaggedLinesAroundTheLiteral();
    void shortLiteralEndsTheMessage();
    void refusedBlockStopsAndOffersResume_data();
    void refusedBlockStopsAndOffersResume();
    void writeErrorKeepsWholeBlocks();
    void resumeStaysBoundToItsMessage();
    void resumeRefusedWhenTheMessageChanged();
    void startRefusedWhileBusy();
    void repliesInAnyPieces_data();
    void repliesInAnyPieces();
    void refusalAmongFiveInFlight();
    void shortLiteralWhileMoreInFlight();
    void cutWithSeveralInFlight();
    void windowStartsSmallAfterALostLine();
    void readLargerThanAPieceComesWhole();
    void rateShownWhileRunning();
    void failedSendInAReadEndsTheDownload();
    void resumeNeverTouchesAnotherFile_data();
    void resumeNeverTouchesAnotherFile();
    void resumeGoesOnFromTheRealLength();
    void failedWriteIsTakenBackInTheOpenFile();
    void targetThatIsNoRegularFile_data();
    void targetThatIsNoRegularFile();
    void newFileIsTheUsersAlone();
};

void TestDownload::blockSizeRule_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("blockSize");
    QTest::newRow("letters") << "abc"
                             << "20000" << 20000;
    QTest::newRow("empty") << ""
                           << "20000" << 20000;
    QTest::newRow("zero") << "0"
                          << "20000" << 20000;
    QTest::newRow("below") << "9999"
                           << "20000" << 20000;
    QTest::newRow("lowest") << "10000"
                            << "10000" << 10000;
    QTest::newRow("leading zeros") << "000012345"
                                   << "000012345" << 12345;
}

void TestDownload::blockSizeRule() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, blockSize);
    Loop l;
    l.form->Edit1->setText(typed);
    l.form->Button3->setEnabled(true);
    l.form->Button3->click(); // nothing selected: the rule still runs first
    QCOMPARE(l.form->Edit1->text(), shown);
    QCOMPARE(l.form->engine().downloadStart().blockSize(), blockSize);
}

void TestDownload::noSelection() {
    Loop l;
    l.list({100});
    l.start(l.path("m"));
    QCOMPARE(l.prompts.log(), QStringList{"information: Message is not selected"});
    QVERIFY(l.socket.sent.empty());
}

void TestDownload::longMessageNumberShowsWhole() {
    Loop l;
    l.list(std::vector<std::size_t>(12345, 100));
    l.select(12345);
    QCOMPARE(l.form->Label_Message->text(), QString("12345"));
    QVERIFY(l.form->Label_Message->width() >=
            l.form->Label_Message->fontMetrics().horizontalAdvance("12345"));
    QVERIFY(l.form->engine().messageList().selected());
    QCOMPARE(l.form->engine().messageList().selected()->size, std::int64_t(100));
}

void TestDownload::dialogCancelled() {
    Loop l;
    l.list({1, 2, 3, 4, 5, 6, 7});
    l.select(7);
    l.form->Button3->click();
    QCOMPARE(l.prompts.shown.size(), 1);
    QCOMPARE(l.prompts.shown.first().title, QString("Save Message 7 as..."));
    QCOMPARE(l.prompts.lastSaveFilters.size(), 4);
    QVERIFY(l.socket.sent.empty());
    QVERIFY(l.form->blockLoop().isIdle());
    QCOMPARE(l.form->connection().commandsInFlight(), std::size_t(0));
    QVERIFY(!l.form->Timer1->isActive());
}

void TestDownload::extension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("target");
    QTest::newRow("msg added") << "/d/mail" << 1 << "/d/mail.msg";
    QTest::newRow("upper case kept") << "/d/MAIL.MSG" << 1 << "/d/MAIL.MSG";
    QTest::newRow("b64") << "/d/mail" << 2 << "/d/mail.b64";
    QTest::newRow("txt") << "/d/mail" << 3 << "/d/mail.txt";
    QTest::newRow("all files") << "/d/mail" << 4 << "/d/mail";
    QTest::newRow("folder holds it") << "/d/x.msg/mail" << 1 << "/d/x.msg/mail";
    QTest::newRow("other extension") << "/d/mail.eml" << 1 << "/d/mail.eml.msg";
}

void TestDownload::extension() {
    QFETCH(QString, typed);
    QFETCH(int, filter);
    QFETCH(QString, target);
    QCOMPARE(DownloadStart::withExtension(typed, filter), target);
}

void TestDownload::completionCases_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("three blocks") << 45000 << QStringList{"0.20000", "20000.20000", "40000.5000"}
                                  << QStringList{"20000 of 45000", "40000 of 45000",
                                                 "45000 of 45000"};
    QTest::newRow("smaller than a block")
        << 15000 << QStringList{"0.15000"} << QStringList{"15000 of 15000"};
    QTest::newRow("exactly a block")
        << 20000 << QStringList{"0.20000"} << QStringList{"20000 of 20000"};
    QTest::newRow("last part just short of a block")
        << 39997 << QStringList{"0.20000", "20000.19997"}
        << QStringList{"20000 of 39997", "39997 of 39997"};
    QTest::newRow("one byte") << 1 << QStringList{"0.1"} << QStringList{"1 of 1"};
}

void TestDownload::completionCases() {
    QFETCH(int, size);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, labels);
    Loop l;
    const std::string message = messageOf(std::size_t(size));
    l.list({10, std::size_t(size)});
    l.select(2);
    QStringList seenLabels;
    l.start(l.path("m.msg"), 1);
    QVERIFY(l.form->Timer1->isActive());
    QVERIFY(!l.form->Edit1->isEnabled());
    QStringList seen;
    for (int i = 0; i < 10 && l.form->Timer1->isActive(); ++i) {
        const Request r = l.answer(message);
        QCOMPARE(r.number, 2);
        seen << QString("%1.%2").arg(r.offset).arg(r.count);
        seenLabels << l.form->Label1->text();
    }
    QCOMPARE(seen, requests);
    QCOMPARE(seenLabels, labels);
    QCOMPARE(fileBytesStd(l.path("m.msg")), message);
    QCOMPARE(l.prompts.log(), QStringList{"information: download completed"});
    QVERIFY(l.form->blockLoop().isIdle());
    QVERIFY(l.form->Edit1->isEnabled());
    QVERIFY(l.form->Button3->isEnabled());
    QCOMPARE(l.form->ProgressBar1->value(), size);
    QCOMPARE(l.form->ProgressBar1->maximum(), size);
}

void TestDownload::resumeRoad_data() {
    QTest::addColumn<int>("onDisk");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("request");
    QTest::newRow("30000 on disk") << 30000 << true << "peek 28976.1024"
                                   << "30000.15000";
    QTest::newRow("a whole block on disk") << 20000 << true << "peek 18976.1024"
                                           << "20000.20000";
    QTest::newRow("500 bytes on disk") << 500 << true << "peek 0.500"
                                       << "500.20000";
    QTest::newRow("empty file") << 0 << true << ""
                                << "0.20000";
    QTest::newRow("cancel") << 30000 << false << ""
                            << "";
}

void TestDownload::resumeRoad() {
    QFETCH(int, onDisk);
    QFETCH(bool, yes);
    QFETCH(QString, check);
    QFETCH(QString, request);
    Loop l;
    const std::string message = messageOf(45000);
    QFile f(l.path("m"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(message.data(), onDisk);
    f.close();
    l.list({45000});
    l.select(1);
    l.prompts.yesCancelAnswers << yes;
    l.start(l.path("m"));
    QCOMPARE(l.prompts.shown.last().text, l.path("m") + "\rfile exists\rresume ?\rYes/Cancel ");
    if (!yes) {
        QVERIFY(l.socket.sent.empty());
        QVERIFY(l.form->blockLoop().isIdle());
        QCOMPARE(fileBytesStd(l.path("m")).size(), std::size_t(onDisk));
        return;
    }
    // A file that holds bytes is checked first: its last bytes against the message's, unread.
    const QList<Request> sent = l.collect();
    QStringList asked;
    for (const Request& r : sent)
        asked << QString("%1%2.%3").arg(r.peek ? "peek " : "").arg(r.offset).arg(r.count);
    if (!check.isEmpty()) {
        // Alone: no block goes out before the check has been answered.
        QCOMPARE(asked, QStringList{check});
        l.answer(message);
        asked.clear();
        for (const Request& r : l.collect())
            asked << QString("%1.%2").arg(r.offset).arg(r.count);
    }
    QCOMPARE(asked.first(), request);
    l.serve(message);
    QCOMPARE(fileBytesStd(l.path("m")), message);
    QCOMPARE(l.prompts.log().last(), QString("information: download completed"));
}

void TestDownload::fileAlreadyWhole_data() {
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("shown");
    QTest::newRow("whole") << QByteArray() << "download completed";
    QTest::newRow("longer than the message")
        << QByteArray("extra")
        << "The file %1 holds 45005 bytes, more than the 45000 of message 1: it is not a download "
           "of this message. The file is left as it is.";
}

void TestDownload::fileAlreadyWhole() {
    QFETCH(QByteArray, extra);
    QFETCH(QString, shown);
    Loop l;
    const std::string message = messageOf(45000);
    QFile f(l.path("m"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(message.data(), qint64(message.size()));
    f.write(extra);
    f.close();
    l.list({45000});
    l.select(1);
    l.prompts.yesCancelAnswers << true;
    l.start(l.path("m"));
    QCOMPARE(l.prompts.shown.last().text, shown.arg(l.path("m")));
    QVERIFY(l.socket.sent.empty());
    QVERIFY(!l.form->Timer1->isActive());
    QCOMPARE(fileBytesStd(l.path("m")).size(), message.size() + std::size_t(extra.size()));
}

void TestDownload::fileHoldsAnotherMessage() {
    Loop l;
    const std::string message = messageOf(60000, 9);
    const std::string other = messageOf(30000, 10);
    QFile f(l.path("m"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(other.data(), qint64(other.size()));
    f.close();
    l.list({60000});
    l.select(1);
    l.prompts.yesCancelAnswers << true;
    l.start(l.path("m"));
    QVERIFY(l.next().peek);
    // The server answers the check and the block asked for beside it.
    std::string replies;
    for (int i = 0; i < 8 && !l.next().tag.isEmpty(); ++i)
        replies += Loop::replyTo(l.take(), message);
    l.socket.arrive(replies);
    QCOMPARE(fileBytesStd(l.path("m")), other); // untouched
    QCOMPARE(l.prompts.log().mid(1),
             QStringList{"warning: The file " + l.path("m") +
                         " does not end with the bytes of message 1 that should stand there: it "
                         "holds the start of another message, or it was changed. The file is left "
                         "as it is."});
    QVERIFY(!l.form->Timer1->isActive());
}

void TestDownload::okInAnyCaseAndOtherTags() {
    Loop l;
    const std::string message = messageOf(500);
    l.list({500});
    l.select(1);
    l.start(l.path("m"));
    const Request r = l.take();
    const std::string tag = r.tag.toStdString();
    const std::string other = "bb1" + tag.substr(2); // bb17 for bb7, say
    // A status line of another tag first: nothing is written.
    l.socket.arrive("* 1 FETCH (BODY[]<0> {500}\r\n" + message + ")\r\n" + other + " OK done\r\n");
    l.settle();
    QVERIFY(l.form->Timer1->isActive());
    QCOMPARE(fileBytesStd(l.path("m")).size(), std::size_t(0));
    l.socket.arrive(tag + " oK Fetch completed.\r\n");
    l.settle();
    QVERIFY(!l.form->Timer1->isActive());
    QCOMPARE(fileBytesStd(l.path("m")), message);
}

void TestDownload::untaggedLinesAroundTheLiteral() {
    Loop l;
    const std::string message = messageOf(30000);
    l.list({30000});
    l.select(1);
    l.start(l.path("m"));
    for (int block = 0; block < 2; ++block) {
        const Request r = l.take();
        const std::string part = message.substr(std::size_t(r.offset), std::size_t(r.count));
        l.socket.arrive("* 3 EXISTS\r\n* 1 RECENT\r\n* 1 FETCH (FLAGS (\\Seen) BODY[]<" +
                        std::to_string(r.offset) + "> {" + std::to_string(part.size()) + "}\r\n" +
                        part.substr(0, 100));
        l.tick();
        l.socket.arrive(part.substr(100) + " FLAGS (\\Seen))\r\n* 4 EXISTS\r\n" +
                        r.tag.toStdString() + " OK Fetch completed.\r\n");
        l.settle();
    }
    QCOMPARE(fileBytesStd(l.path("m")), message);
    QCOMPARE(l.prompts.log(), QStringList{"information: download completed"});
}

void TestDownload::shortLiteralEndsTheMessage() {
    Loop l;
    const std::string message = messageOf(25000);
    l.list({25010}); // the server's size is larger than the body it gives
    l.select(1);
    l.start(l.path("m"));
    l.serve(message);
    QCOMPARE(fileBytesStd(l.path("m")), message);
    QCOMPARE(l.prompts.log(), QStringList{"information: download completed\rThe server sent 25000 "
                                          "bytes, fewer than the 25010 it listed for message 1."});
    QVERIFY(!l.form->Timer1->isActive());
    QCOMPARE(l.form->Label1->text(), QString("25000 of 25010"));
}

void TestDownload::refusedBlockStopsAndOffersResume_data() {
    QTest::addColumn<QString>("status");
    QTest::newRow("NO") << "NO [SERVERBUG] Internal error";
    QTest::newRow("BAD") << "BAD Error in IMAP command FETCH";
}

void TestDownload::refusedBlockStopsAndOffersResume() {
    QFETCH(QString, status);
    Loop l;
    const std::string message = messageOf(50000);
    l.list({50000});
    l.select(1);
    l.start(l.path("m"));
    l.answer(message);
    // The second block is refused while the third is already asked for.
    const Request r = l.take();
    QCOMPARE(r.offset, 20000);
    QCOMPARE(l.pending.size(), 1);
    l.socket.arrive(r.tag.toStdString() + " " + status.toStdString() + "\r\n");
    l.settle();
    QVERIFY(!l.form->Timer1->isActive());
    QCOMPARE(l.form->Label1->text(), QString("download stopped"));
    QCOMPARE(l.prompts.count("warning"), 1);
    QVERIFY(l.prompts.shown.last().text.endsWith(status.section(' ', 1)));
    // Resume waits for the reply still on its way.
    QVERIFY(!l.form->Button5->isEnabled());
    QCOMPARE(fileBytesStd(l.path("m")), message.substr(0, 20000));
    // The third block's reply comes after all: it is read and dropped, never written.
    l.answer(message);
    QCOMPARE(fileBytesStd(l.path("m")), message.substr(0, 20000));
    QCOMPARE(l.prompts.count("warning"), 1);
    QVERIFY(l.form->Button5->isEnabled());
    // Resume asks for the same block again and finishes the file.
    l.form->Button5->click();
    QCOMPARE(l.afterCheck(message).offset, 20000);
    l.serve(message);
    QCOMPARE(fileBytesStd(l.path("m")), message);
}

void TestDownload::writeErrorKeepsWholeBlocks() {
    FaultyFileLayer disk(30000); // room for the first block and half the second
    Loop l(&disk);
    const std::string message = messageOf(50000);
    l.list({50000});
    l.select(1);
    l.start(l.path("m"));
    l.serve(message, 2);
    QVERIFY(!l.form->Timer1->isActive());
    QCOMPARE(l.prompts.count("warning"), 1);
    QVERIFY(l.prompts.shown.last().text.contains("No space left on device"));
    // Resume waits for the third block's reply, still on its way: read and dropped.
    QVERIFY(!l.form->Button5->isEnabled());
    QCOMPARE(l.answer(message).offset, 40000);
    QVERIFY(l.form->Button5->isEnabled());
    QCOMPARE(fileBytesStd(l.path("m")), message.substr(0, 20000)); // never part of a block
    QCOMPARE(l.form->blockLoop().bytesOnDisk(), std::int64_t(20000));
    disk.setBudget(1 << 30); // room again
    l.form->Button5->click();
    QCOMPARE(l.afterCheck(message).offset, 20000); // the lost block is asked for again
    l.serve(message);
    QCOMPARE(fileBytesStd(l.path("m")), message);
}

void TestDownload::resumeStaysBoundToItsMessage() {
    Loop l;
    const std::string message = messageOf(60000, 2);
    l.list({100, 60000, 300});
    l.select(2);
    l.start(l.path("m"));
    // Two blocks, then the line drops during the third.
    for (int i = 0; i < 2; ++i)
        l.answer(message);
    l.socket.arrive("* 2 FETCH (BODY[]<40000> {20000}\r\n" + message.substr(40000, 50));
    l.socket.serverCloses();
    l.forget();
    QVERIFY(!l.form->blockLoop().isIdle());
    // After reconnecting, the user clicks another row before pressing Resume.
    l.connectAndAccept();
    l.form->dialogue().stepTo(Dialogue::Step::Listed);
    l.list({100, 60000, 300});
    l.select(3);
    QCOMPARE(l.form->Label_Message->text(), QString("3"));
    l.form->Button5->setEnabled(true);
    l.form->Button5->click();
    QVERIFY(l.next().peek); // the file's last bytes checked first
    QCOMPARE(l.next().number, 2);
    const Request r = l.afterCheck(message);
    QCOMPARE(r.number, 2);
    QCOMPARE(r.offset, 40000);
    QCOMPARE(r.count, 20000);
    l.serve(message);
    QCOMPARE(fileBytesStd(l.path("m")), message);
}

void TestDownload::resumeRefusedWhenTheMessageChanged() {
    Loop l;
    const std::string message = messageOf(60000, 3);
    l.list({100, 60000});
    l.select(2);
    l.start(l.path("m"));
    l.answer(message);
    l.socket.serverCloses();
    l.forget();
    // Message 1 was deleted meanwhile: number 2 is now another message.
    l.connectAndAccept();
    l.form->dialogue().stepTo(Dialogue::Step::Listed);
    l.list({60001});
    l.socket.sent.clear();
    l.form->Button5->setEnabled(true);
    l.form->Button5->click();
    QVERIFY(l.socket.sent.empty());
    QCOMPARE(l.prompts.count("warning"), 1);
    QVERIFY(!l.form->Button5->isEnabled());
    QCOMPARE(fileBytesStd(l.path("m")), message.substr(0, 20000));
}

void TestDownload::startRefusedWhileBusy() {
    Loop l;
    l.list({50000, 100});
    l.select(1);
    l.form->dialogue().stepTo(Dialogue::Step::HeadersRequested);
    l.form->Button3->setEnabled(true);
    l.form->Button3->click();
    QCOMPARE(l.prompts.count("information"), 1);
    QCOMPARE(l.prompts.count("save"), 0);
    l.form->dialogue().stepTo(Dialogue::Step::Listed);
    l.start(l.path("m"));
    QVERIFY(l.form->Timer1->isActive());
    l.socket.sent.clear();
    l.prompts.clear();
    // The button is off while the download runs; a double click on a row still asks.
    QVERIFY(!l.form->Button3->isEnabled());
    l.form->engine().listDoubleClicked(); // first block still outstanding
    QCOMPARE(l.prompts.log(),
             QStringList{"information: A download is running. Please wait until it is completed."});
    QVERIFY(l.socket.sent.empty());
}

// Three requests in flight, answered the way a busy server may: untagged news between the
// replies, FLAGS before a body, and a later request's data before an earlier one's status line.
void TestDownload::repliesInAnyPieces_data() {
    QTest::addColumn<int>("piece"); // bytes per read; 0: all in one read
    QTest::newRow("one read") << 0;
    QTest::newRow("every byte its own read") << 1;
    QTest::newRow("7 bytes") << 7;
    QTest::newRow("4 KiB") << 4096;
    QTest::newRow("a block and a bit") << 10007;
}

void TestDownload::repliesInAnyPieces() {
    QFETCH(int, piece);
    Loop l;
    const std::string message = messageOf(30000, 4);
    l.form->Edit1->setText("10000");
    l.form->blockLoop().setFixedWindow(3);
    l.list({30000});
    l.select(1);
    l.start(l.path("m"));
    QCOMPARE(l.collect().size(), 3);
    const Request a = l.pending.at(0), b = l.pending.at(1), c = l.pending.at(2);
    l.pending.clear();
    QCOMPARE(c.offset, 20000);
    auto body = [&](const Request& r, const std::string& before = "") {
        const std::string part = message.substr(std::size_t(r.offset), std::size_t(r.count));
        return "* 1 FETCH (" + before + "BODY[]<" + std::to_string(r.offset) + "> {" +
               std::to_string(part.size()) + "}\r\n" + part + ")\r\n";
    };
    const std::string ok = " OK Fetch completed.\r\n";
    const std::string stream = body(a, "FLAGS (\\Seen) ") + "* 2 EXISTS\r\n" + body(b) +
                               a.tag.toStdString() + ok + "* 1 FETCH (FLAGS (\\Seen))\r\n" +
                               b.tag.toStdString() + ok + "* 1 RECENT\r\n" + body(c) +
                               c.tag.toStdString() + ok;
    const std::size_t step = piece == 0 ? stream.size() : std::size_t(piece);
    for (std::size_t at = 0; at < stream.size(); at += step)
        l.socket.arrive(stream.substr(at, step));
    QCOMPARE(fileBytesStd(l.path("m")), message);
    QCOMPARE(l.prompts.log(), QStringList{"information: download completed"});
    QCOMPARE(l.form->Label1->text(), QString("30000 of 30000"));
    QVERIFY(l.socket.sentLines().isEmpty()); // nothing asked beyond the message
}

void TestDownload::refusalAmongFiveInFlight() {
    Loop l;
    const std::string message = messageOf(100000, 5);
    l.form->blockLoop().setFixedWindow(5);
    l.list({100000});
    l.select(1);
    l.start(l.path("m"));
    QCOMPARE(l.collect().size(), 5);
    std::string replies;
    for (int i = 0; i < 5; ++i) {
        const Request r = l.take();
        replies += i == 2 ? r.tag.toStdString() + " NO [UNAVAILABLE] Try again later\r\n"
                          : Loop::replyTo(r, message);
    }
    l.socket.arrive(replies);
    // Two whole blocks; the fourth and fifth arrived but are never written.
    QCOMPARE(fileBytesStd(l.path("m")), message.substr(0, 40000));
    QCOMPARE(l.prompts.log(), QStringList{"warning: The server refused the block at byte 40000 "
                                          "of message 1: [UNAVAILABLE] Try again later"});
    QCOMPARE(l.form->Label1->text(), QString("download stopped"));
    QVERIFY(!l.form->Timer1->isActive());
    QVERIFY(l.form->Button5->isEnabled());
    l.form->Button5->click();
    QCOMPARE(l.afterCheck(message).offset, 40000);
    l.serve(message);
    QCOMPARE(fileBytesStd(l.path("m")), message);
}

void TestDownload::shortLiteralWhileMoreInFlight() {
    Loop l;
    const std::string message = messageOf(25000, 6);
    l.form->blockLoop().setFixedWindow(4);
    l.list({80000}); // the listed size is larger than the body the server has
    l.select(1);
    l.start(l.path("m"));
    QCOMPARE(l.collect().size(), 4);
    const Request first = l.take(), second = l.take(), third = l.take(), fourth = l.take();
    l.socket.arrive(Loop::replyTo(first, message) + Loop::replyTo(second, message) +
                    "* 1 FETCH (BODY[]<40000> \"\")\r\n" + third.tag.toStdString() +
                    " OK done\r\n");
    QCOMPARE(fileBytesStd(l.path("m")), message);
    QCOMPARE(l.prompts.log(), QStringList{"information: download completed\rThe server sent 25000 "
                                          "bytes, fewer than the 80000 it listed for message 1."});
    QCOMPARE(l.form->Label1->text(), QString("25000 of 80000"));
    // The last request's answer comes after the end: read and dropped, no word about it.
    l.socket.arrive(fourth.tag.toStdString() + " BAD Invalid range\r\n");
    QCOMPARE(l.prompts.count("warning"), 0);
    QCOMPARE(fileBytesStd(l.path("m")), message);
    QVERIFY(l.socket.sentLines().isEmpty());
}

void TestDownload::cutWithSeveralInFlight() {
    Loop l;
    const std::string message = messageOf(100000, 7);
    l.form->blockLoop().setFixedWindow(4);
    l.list({100000});
    l.select(1);
    l.start(l.path("m"));
    QCOMPARE(l.collect().size(), 4);
    std::string replies;
    for (int i = 0; i < 4; ++i)
        replies += Loop::replyTo(l.take(), message);
    // The line goes in the middle of the third block's data.
    const std::size_t cutAt = replies.find("BODY[]<40000>") + 5000;
    l.socket.arrive(replies.substr(0, cutAt));
    l.socket.serverCloses();
    l.forget();
    QCOMPARE(fileBytesStd(l.path("m")), message.substr(0, 40000));
    QCOMPARE(l.form->blockLoop().bytesOnDisk(), std::int64_t(40000));
    QVERIFY(!l.form->blockLoop().isIdle());
    l.connectAndAccept();
    l.form->dialogue().stepTo(Dialogue::Step::Listed);
    l.list({100000});
    l.form->Button5->setEnabled(true);
    l.form->Button5->click();
    QCOMPARE(l.afterCheck(message).offset, 40000);
    l.serve(message);
    QCOMPARE(fileBytesStd(l.path("m")), message);
    QCOMPARE(l.prompts.log(), QStringList{"information: download completed"});
}

// A download asks for about a quarter of a megabyte at once. Taken up after its line went, it
// asks for two blocks at first: a server may send the status lines of requests that came together
// only after all their blocks, and on a line that goes early again two blocks still come whole.
// Once it completes, the next download starts with the full window again.
void TestDownload::windowStartsSmallAfterALostLine() {
    Loop l;
    const std::string message = messageOf(1000000, 3);
    const std::string other = messageOf(1000000, 4);
    const int full = int(RequestWindow::StartBytes / 20000);
    l.list({1000000, 1000000});
    l.select(1);
    l.start(l.path("m"));
    QCOMPARE(l.collect().size(), full);
    l.answer(message);
    l.socket.serverCloses();
    l.forget();
    QCOMPARE(l.form->blockLoop().bytesOnDisk(), std::int64_t(20000));

    l.connectAndAccept();
    l.form->dialogue().stepTo(Dialogue::Step::Listed);
    l.list({1000000, 1000000});
    l.form->Button5->setEnabled(true);
    l.form->Button5->click();
    QCOMPARE(l.afterCheck(message).offset, 20000);
    QCOMPARE(l.pending.size(), RequestWindow::StartBlocks);
    l.serve(message, 200);
    QCOMPARE(fileBytesStd(l.path("m")), message);

    l.select(2);
    l.start(l.path("n"));
    QCOMPARE(l.collect().size(), full);
    l.serve(other, 200);
    QCOMPARE(fileBytesStd(l.path("n")), other);
    QCOMPARE(l.prompts.count("information"), 2);
}

// The line's reads are taken in pieces of a megabyte through one buffer: two blocks of 1.5 MB
// that come in one read are all taken, in order, from the one readyRead.
void TestDownload::readLargerThanAPieceComesWhole() {
    Loop l;
    const std::string message = messageOf(3000000, 6);
    l.form->Edit1->setText("1500000");
    l.form->blockLoop().setFixedWindow(2);
    l.list({3000000});
    l.select(1);
    l.start(l.path("m"));
    QCOMPARE(l.collect().size(), 2);
    std::string replies;
    replies += Loop::replyTo(l.take(), message);
    replies += Loop::replyTo(l.take(), message);
    QVERIFY(replies.size() > 3000000);
    l.socket.arrive(replies);
    QCOMPARE(fileBytesStd(l.path("m")), message);
    QCOMPARE(l.prompts.log(), QStringList{"information: download completed"});
}

void TestDownload::rateShownWhileRunning() {
    Loop l;
    const std::string message = messageOf(60000, 8);
    l.list({60000});
    l.select(1);
    l.start(l.path("m"));
    QVERIFY(l.form->LabelRate->text().isEmpty());
    using namespace std::chrono_literals;
    l.answer(message);
    QCOMPARE(l.form->Label1->text(), QString("20000 of 60000"));
    QVERIFY(l.form->LabelRate->text().isEmpty());
    l.clock.advance(999ms);
    l.tick();
    QVERIFY(l.form->LabelRate->text().isEmpty()); // under a second: no rate yet
    // A second into the download, a repaint tick shows the rate: 20000 bytes in that second.
    l.clock.advance(1ms);
    l.tick();
    QCOMPARE(l.form->LabelRate->text(), QString("20 KB/s, a few seconds left"));
    // The rate changes at most every half second.
    l.answer(message);
    l.clock.advance(499ms);
    l.tick();
    QCOMPARE(l.form->LabelRate->text(), QString("20 KB/s, a few seconds left"));
    l.clock.advance(1ms);
    l.tick();
    QCOMPARE(l.form->LabelRate->text(), QString("26 KB/s, a few seconds left")); // 40000 in 1.5 s
    l.answer(message);
    QCOMPARE(l.prompts.log(), QStringList{"information: download completed"});
    QVERIFY(l.form->LabelRate->text().isEmpty());
}

// The socket fails the next block request in the read that brought a block: the download ends
// with one error box, the line is closed and the file keeps its whole blocks. A reply and a tick
// that come while the box is open write nothing, and Resume on the next connection finishes the
// file.
void TestDownload::failedSendInAReadEndsTheDownload() {
    Loop l;
    const std::string message = messageOf(60000, 9);
    l.form->blockLoop().setFixedWindow(1);
    l.list({60000});
    l.select(1);
    l.start(l.path("m"));
    const Request first = l.take();
    QCOMPARE(first.offset, 0);
    l.socket.sendFailure = QStringLiteral("Socket error 10053: connection aborted");
    l.prompts.whileOpen = [&] {
        const Request never{QStringLiteral("bb3"), 1, 20000, 20000};
        l.socket.arrive(Loop::replyTo(never, message));
        QVERIFY(QMetaObject::invokeMethod(l.form->Timer1, "timeout"));
    };
    l.socket.arrive(Loop::replyTo(first, message));
    l.prompts.whileOpen = nullptr;
    QCOMPARE(l.prompts.log(), QStringList{"error: Socket error 10053: connection aborted"});
    QVERIFY(!l.socket.isOpen());
    QVERIFY(!l.form->Timer1->isActive());
    QCOMPARE(l.form->Label1->text(), TForm1::ClosedAfterErrorText);
    QCOMPARE(fileBytesStd(l.path("m")), message.substr(0, 20000));
    l.forget();

    l.connectAndAccept();
    l.form->dialogue().stepTo(Dialogue::Step::Listed);
    l.list({60000});
    l.form->Button5->setEnabled(true);
    l.form->Button5->click();
    QCOMPARE(l.afterCheck(message).offset, 20000);
    l.serve(message);
    QCOMPARE(fileBytesStd(l.path("m")), message);
    QCOMPARE(l.prompts.log(), (QStringList{"error: Socket error 10053: connection aborted",
                                           "information: download completed"}));
}

// A download stopped after one block; meanwhile the name of its file came to stand for another
// file of the user's, longer than what was downloaded. Resume adds nothing to either file and
// shortens neither: it says so and gives the download up.
void TestDownload::resumeNeverTouchesAnotherFile_data() {
    QTest::addColumn<QString>("change");
    if (LinksAndFifos)
        QTest::newRow("a link to a longer file") << "link";
    QTest::newRow("another longer file under the name") << "replace";
    QTest::newRow("a copy of the same bytes under the name") << "copy";
}

void TestDownload::resumeNeverTouchesAnotherFile() {
    QFETCH(QString, change);
    Loop l;
    const std::string message = messageOf(60000, 11);
    const QByteArray other = bytesOf(messageOf(30000, 12));
    l.list({60000});
    l.select(1);
    l.start(l.path("m"));
    l.answer(message);
    l.socket.serverCloses();
    l.forget();
    QCOMPARE(l.form->blockLoop().bytesOnDisk(), std::int64_t(20000));

    const QString path = l.path("m");
    const QString elsewhere = l.path("the user's other file");
    QVERIFY(QFile::rename(path, l.path("m, moved away")));
    if (change == "link") {
        writeBytes(elsewhere, other);
        QVERIFY(QFile::link(elsewhere, path));
    } else if (change == "replace") {
        writeBytes(path, other);
    } else {
        writeBytes(path, bytesOf(message.substr(0, 20000)));
    }
    const QByteArray before = fileBytes(path);

    l.connectAndAccept();
    l.form->dialogue().stepTo(Dialogue::Step::Listed);
    l.list({60000});
    l.prompts.clear();
    l.socket.sent.clear();
    l.form->Button5->setEnabled(true);
    l.form->Button5->click();
    QCOMPARE(fileBytes(path).size(), before.size());
    QCOMPARE(fileBytes(path), before);
    if (change == "link")
        QCOMPARE(fileBytes(elsewhere), other);
    QCOMPARE(fileBytes(l.path("m, moved away")), bytesOf(message.substr(0, 20000)));
    QVERIFY2(l.socket.sentLines().isEmpty(), qPrintable(l.socket.sentLines().join('|')));
    const QString word = change == "link"
                             ? "Cannot open file \"" + path +
                                   "\": it is a link; the program does not write through "
                                   "links\rThe download can't go on in it. The file is left as it "
                                   "is."
                             : "The file " + path +
                                   " is no longer the file the download of message 1 began in: it "
                                   "was moved or replaced since. Nothing was added to it. The file "
                                   "is left as it is.";
    QCOMPARE(l.prompts.log(), QStringList{"warning: " + word});
    QVERIFY(!l.form->Timer1->isActive());
    QVERIFY(!l.form->Button5->isEnabled());
    QVERIFY(l.form->blockLoop().isIdle());
}

// The same file, longer than the blocks written (the rest of a block whose write failed and
// could not be taken back): Resume checks its real end and goes on from there, never shortening
// it.
void TestDownload::resumeGoesOnFromTheRealLength() {
    Loop l;
    const std::string message = messageOf(60000, 13);
    l.list({60000});
    l.select(1);
    l.start(l.path("m"));
    l.answer(message);
    l.socket.serverCloses();
    l.forget();
    QFile f(l.path("m"));
    QVERIFY(f.open(QIODevice::Append));
    f.write(message.data() + 20000, 5000);
    f.close();

    l.connectAndAccept();
    l.form->dialogue().stepTo(Dialogue::Step::Listed);
    l.list({60000});
    l.form->Button5->setEnabled(true);
    l.form->Button5->click();
    const QList<Request> check = l.collect();
    QCOMPARE(check.size(), 1);
    QVERIFY(check.first().peek);
    QCOMPARE(check.first().offset, 25000 - 1024);
    QCOMPARE(fileBytesStd(l.path("m")), message.substr(0, 25000));
    QCOMPARE(l.afterCheck(message).offset, 25000);
    l.serve(message);
    QCOMPARE(fileBytesStd(l.path("m")), message);
    QCOMPARE(l.prompts.log().last(), QString("information: download completed"));
}

// The disk fills up in the middle of the second block, just as a link to another file of the
// user's takes the download's name: the part of the block that was written is taken back in the
// download's own file, and the other file is not shortened.
void TestDownload::failedWriteIsTakenBackInTheOpenFile() {
    FaultyFileLayer disk(30000); // room for the first block and half the second
    Loop l(&disk);
    const std::string message = messageOf(50000, 14);
    const QByteArray notes(45000, 'n');
    const QString path = l.path("m");
    const QString moved = l.path("m, moved away");
    const QString other = l.path("notes");
    writeBytes(other, notes);
    disk.onExhausted = [&] {
        QVERIFY(QFile::rename(path, moved));
        QVERIFY(QFile::link(other, path));
    };
    l.list({50000});
    l.select(1);
    l.start(path);
    l.serve(message, 2);
    disk.onExhausted = nullptr;
    QCOMPARE(l.prompts.count("warning"), 1);
    QVERIFY(l.prompts.shown.last().text.contains("No space left on device"));
    QCOMPARE(fileBytes(other), notes);
    QCOMPARE(fileBytesStd(moved), message.substr(0, 20000));
    QCOMPARE(l.form->blockLoop().bytesOnDisk(), std::int64_t(20000));
}

// What stands at the chosen name is not a file to write: the user is told, nothing is sent, no
// file is made anywhere, and the window never waits on it.
void TestDownload::targetThatIsNoRegularFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    const QString notRegular = "it is not a regular file (a pipe or a device, say)";
    const QString link = "it is a link; the program does not write through links";
    if (LinksAndFifos) {
        QTest::newRow("FIFO") << "fifo" << notRegular;
        QTest::newRow("dangling link") << "dangling" << link;
        QTest::newRow("link to a file") << "link" << link;
    }
    QTest::newRow("folder") << "folder" << notRegular;
}

void TestDownload::targetThatIsNoRegularFile() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    Loop l;
    l.list({45000});
    l.select(1);
    const QString path = l.path("m");
    const QString target = l.path("target");
    if (kind == "fifo")
        QVERIFY(makeFifo(path));
    else if (kind == "dangling")
        QVERIFY(QFile::link(target, path));
    else if (kind == "link") {
        writeBytes(target, "the user's own words");
        QVERIFY(QFile::link(target, path));
    } else
        QVERIFY(QDir().mkpath(path));
    l.prompts.yesCancelAnswers << true;
    // An open that waited for a reader of the FIFO would end the test here instead of hanging.
    watchdog(60);
    l.start(path);
    watchdog(0);
    QCOMPARE(l.prompts.log(), QStringList{"warning: Cannot open file \"" + path + "\": " + reason});
    QVERIFY(l.socket.sentLines().isEmpty());
    QVERIFY(!l.form->Timer1->isActive());
    QVERIFY(l.socket.isOpen());
    if (kind == "dangling")
        QVERIFY(!QFileInfo::exists(target));
    if (kind == "link")
        QCOMPARE(fileBytes(target), QByteArray("the user's own words"));
    // Another name can be chosen at once.
    l.prompts.clear();
    l.start(l.path("m2"));
    QCOMPARE(l.next().offset, 0);
    QVERIFY(l.form->Timer1->isActive());
}

// A mail message is private: a new file is readable and writable by its user alone, whatever
// the process's umask lets through.
void TestDownload::newFileIsTheUsersAlone() {
#ifdef _WIN32
    QSKIP("file modes are Linux's; on Windows the file takes its folder's access rights");
#else
    Loop l;
    l.list({45000});
    l.select(1);
    const mode_t before = ::umask(022);
    l.start(l.path("m"));
    ::umask(before);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(l.path("m")).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), 0600);
    QVERIFY(l.form->Timer1->isActive());
#endif
}

QTEST_MAIN(TestDownload)
#include "tst_download.moc"
