// Unfinished downloads remembered between runs of the program, on the real window with a scripted
// socket: what is written down when a download stops and forgotten when it completes; after the
// next start and a complete listing, the question, Yes through Resume's checks, No, and the
// records dropped with a word because their file or message is no longer what it was.
#include "download/download_memory.h"
#include "download/unfinished_downloads.h"
#include "io/file_layer.h"
#include "links_and_fifos.h"
#include "scripted_line.h"
#include "test_environment.h"

#include <QFile>
#include <QTemporaryDir>

using namespace scripted;

namespace {

// Two runs of the program by one user: they share the list of unfinished downloads.
struct Runs {
    QTemporaryDir shared;
    QString file = shared.filePath("unfinished-downloads");
    std::function<void(FormPorts&)> sharing() {
        return [this](FormPorts& ports) { ports.unfinishedDownloadsFile = file; };
    }
    std::vector<UnfinishedDownload> records() const {
        return UnfinishedDownloads(file, FileLayer::system()).all();
    }
};

// A first run that downloaded `blocks` blocks of the message into `path` and was closed.
void firstRunStopsAfterOneBlock(Runs& runs, const QString& path, int blocks = 1) {
    Line first(runs.sharing());
    first.path = path;
    first.connectAndList();
    first.startDownload();
    QCOMPARE(first.serve(blocks), blocks);
    first.prompts.yesNoAnswers << true;
    QVERIFY(first.form->formclose());
}

// The list as the version before the file's identity was noted wrote it.
QByteArray withoutIdentities(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    lines.first() = "talviren-unfinished-downloads 1";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].isEmpty())
            lines[i] = lines[i].split('\t').mid(0, 11).join('\t');
    }
    return lines.join('\n');
}

} // namespace

class TestRememberedDownloads : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void stoppedIsWrittenDownCompletedForgotten();
    void offeredAfterTheNextStart_data();
    void offeredAfterTheNextStart();
    void noForgetsIt();
    void droppedWithAWord_data();
    void droppedWithAWord();
    void otherFileUnderTheNameIsNotTakenUp_data();
    void otherFileUnderTheNameIsNotTakenUp();
    void otherMailboxIsNotAsked();
    void listThatCantBeWrittenIsSaidOnce();
};

void TestRememberedDownloads::stoppedIsWrittenDownCompletedForgotten() {
    Runs runs;
    Line w(runs.sharing());
    w.connectAndList();
    w.startDownload();
    // Written down as it begins: a run that ends without a word still leaves it.
    QCOMPARE(runs.records().size(), std::size_t(1));
    QCOMPARE(runs.records().front().bytesOnDisk, 0);
    w.serve(1);
    w.cut();
    w.form->Button2->click(); // the user ends the program's tries
    const std::vector<UnfinishedDownload> records = runs.records();
    QCOMPARE(records.size(), std::size_t(1));
    const UnfinishedDownload& r = records.front();
    QCOMPARE(r.server, std::string("127.0.0.1:143"));
    QCOMPARE(r.user, std::string("bob"));
    QCOMPARE(r.mailbox, std::string("Work"));
    QCOMPARE(r.uidValidity, std::uint64_t(42));
    QCOMPARE(r.uid, Uid);
    QCOMPARE(r.size, std::int64_t(MessageSize));
    QCOMPARE(r.sizeText, std::to_string(MessageSize));
    QCOMPARE(QFile::decodeName(QByteArray::fromStdString(r.path)), w.path);
    QCOMPARE(r.bytesOnDisk, 20000);
    QCOMPARE(r.blockSize, 20000);

    // Resume, to the end: the record goes.
    w.connectAndAccept();
    w.listing();
    w.form->Button5->click();
    w.serve(10);
    QCOMPARE(w.onDisk(), bytesOf(w.message));
    QVERIFY(runs.records().empty());
}

void TestRememberedDownloads::offeredAfterTheNextStart_data() {
    QTest::addColumn<bool>("headers");
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("question");
    QTest::newRow("with its subject") << true << QByteArray("the report") << 1
                                      << "message 1, the report: 20000 of 50000 "
                                         "bytes in %1. Continue?";
    // The sender's words can't end the question's line, turn its text around or pose as more
    // of it.
    QTest::newRow("subject with a line break and a right-to-left override")
        << true << QByteArray("=?UTF-8?Q?the_report=E2=80=AE=0D=0AContinue=3F_Yes?=") << 1
        << QStringLiteral("message 1, the report\uFFFD\uFFFD\uFFFDContinue? Yes: 20000 of 50000 "
                          "bytes in %1. Continue?");
    QTest::newRow("long subject") << true << QByteArray(300, 'r') << 1
                                  << QStringLiteral("message 1, ") +
                                         QString(199, QLatin1Char('r')) +
                                         QStringLiteral(
                                             "\u2026: 20000 of 50000 bytes in %1. Continue?");
    // Another message went meanwhile: the number follows the UID.
    QTest::newRow("short headers, another number")
        << false << QByteArray() << 3 << "message 3: 20000 of 50000 bytes in %1. Continue?";
}

void TestRememberedDownloads::offeredAfterTheNextStart() {
    QFETCH(bool, headers);
    QFETCH(QByteArray, subject);
    QFETCH(int, number);
    QFETCH(QString, question);
    Runs runs;
    QTemporaryDir dir;
    const QString path = dir.filePath("big message.eml");
    firstRunStopsAfterOneBlock(runs, path);
    QCOMPARE(runs.records().size(), std::size_t(1));

    Line second(runs.sharing());
    second.path = path;
    second.form->CheckBox2->setChecked(!headers);
    second.prompts.yesNoAnswers << true;
    second.connectAndAccept();
    second.listing(Uid, number);
    if (headers)
        second.headers(subject.toStdString(), number);
    QCOMPARE(second.prompts.log(), QStringList{"yesNo: " + question.arg(path)});
    // Enter goes on (through the checks below) rather than forgetting the download.
    QCOMPARE(second.prompts.shown.first().enter, Prompts::EnterGives::Yes);
    // The same checks as Resume: the file's last bytes first, alone, then the blocks.
    const QList<BlockRequest> first = second.collect();
    QCOMPARE(first.size(), 1);
    QVERIFY(first.first().peek);
    QVERIFY(second.serve(10, number) >= 3);
    QCOMPARE(second.onDisk(), bytesOf(second.message));
    QVERIFY(runs.records().empty());
}

void TestRememberedDownloads::noForgetsIt() {
    Runs runs;
    QTemporaryDir dir;
    const QString path = dir.filePath("m.eml");
    firstRunStopsAfterOneBlock(runs, path);
    {
        Line second(runs.sharing());
        second.path = path;
        second.prompts.yesNoAnswers << false;
        second.connectAndAccept();
        second.listing();
        QCOMPARE(second.prompts.count("yesNo"), 1);
        QVERIFY(second.collect().isEmpty());
        QVERIFY(runs.records().empty());
    }
    Line third(runs.sharing());
    third.connectAndAccept();
    third.listing();
    QVERIFY(third.prompts.log().isEmpty());
    QCOMPARE(fileBytes(path), bytesOf(third.message.substr(0, 20000)));
}

void TestRememberedDownloads::droppedWithAWord_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file gone") << "remove"
                               << "the file is gone.";
    QTest::newRow("file shorter") << "shorten"
                                  << "the file no longer holds the 20000 bytes downloaded so far.";
    QTest::newRow("file longer than the message")
        << "lengthen"
        << "the file no longer holds the 20000 bytes downloaded so far.";
    QTest::newRow("message gone") << "uid"
                                  << "the message is no longer in the mailbox.";
    QTest::newRow("mailbox rebuilt") << "validity"
                                     << "the message is no longer in the mailbox.";
}

void TestRememberedDownloads::droppedWithAWord() {
    QFETCH(QString, change);
    QFETCH(QString, reason);
    Runs runs;
    QTemporaryDir dir;
    const QString path = dir.filePath("m%1.eml"); // a '%' in the name stays as it is
    firstRunStopsAfterOneBlock(runs, path);
    if (change == "remove")
        QVERIFY(QFile::remove(path));
    else if (change == "shorten")
        QVERIFY(QFile::resize(path, 19999));
    else if (change == "lengthen")
        QVERIFY(QFile::resize(path, qint64(MessageSize) + 1));

    Line second(runs.sharing());
    second.path = path;
    second.connectAndAccept();
    second.listing(change == "uid" ? Uid + 1 : Uid, 1, change == "validity" ? 43 : 42);
    QCOMPARE(second.prompts.log(),
             QStringList{"information: The unfinished download of message 1 into " + path +
                         " is forgotten: " + reason});
    QVERIFY(second.collect().isEmpty());
    QVERIFY(runs.records().empty());
}

// The record names its file by path and identity: another file under that name, even one with
// the same bytes or an empty one where nothing was written yet, is not taken up, and neither is a
// record that does not say which file it meant.
void TestRememberedDownloads::otherFileUnderTheNameIsNotTakenUp_data() {
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");
    const QString other =
        "the file is not the one the download began in (it was moved or replaced since).";
    QTest::newRow("the same bytes put under the name") << 1 << "copy" << other;
    if (LinksAndFifos)
        QTest::newRow("a link to the file") << 1 << "link" << other;
    QTest::newRow("an empty file put under the name") << 0 << "empty" << other;
    QTest::newRow("a record of an older version")
        << 1 << "older"
        << "it does not say which file it was written into. Start the download again into the "
           "same file to go on.";
}

void TestRememberedDownloads::otherFileUnderTheNameIsNotTakenUp() {
    QFETCH(int, blocks);
    QFETCH(QString, change);
    QFETCH(QString, reason);
    Runs runs;
    QTemporaryDir dir;
    const QString path = dir.filePath("m.eml");
    const QString moved = dir.filePath("moved.eml");
    firstRunStopsAfterOneBlock(runs, path, blocks);
    QCOMPARE(runs.records().size(), std::size_t(1));
    const QByteArray written = fileBytes(path);
    if (change == "copy" || change == "empty") {
        QVERIFY(QFile::rename(path, moved));
        writeBytes(path, written);
    } else if (change == "link") {
        QVERIFY(QFile::rename(path, moved));
        QVERIFY(QFile::link(moved, path));
    } else {
        writeBytes(runs.file, withoutIdentities(contentsOf(runs.file)));
        QCOMPARE(runs.records().size(), std::size_t(1));
        QVERIFY(!runs.records().front().file);
    }

    Line second(runs.sharing());
    second.path = path;
    second.prompts.yesNoAnswers << true;
    second.connectAndAccept();
    second.listing();
    QCOMPARE(second.prompts.log(),
             QStringList{"information: The unfinished download of message 1 into " + path +
                         " is forgotten: " + reason});
    QVERIFY(second.collect().isEmpty());
    QVERIFY(runs.records().empty());
    QCOMPARE(fileBytes(path), written);
    if (change != "older")
        QCOMPARE(fileBytes(moved), written);
}

void TestRememberedDownloads::otherMailboxIsNotAsked() {
    Runs runs;
    QTemporaryDir dir;
    firstRunStopsAfterOneBlock(runs, dir.filePath("m.eml"));
    Line second(runs.sharing());
    second.form->EditMB->setText("INBOX");
    second.connectAndAccept();
    second.listing();
    QVERIFY(second.prompts.log().isEmpty());
    QCOMPARE(runs.records().size(), std::size_t(1));
}

void TestRememberedDownloads::listThatCantBeWrittenIsSaidOnce() {
    QTemporaryDir dir;
    const QString notAFolder = dir.filePath("plain-file");
    writeBytes(notAFolder, "x");
    Line w([&](FormPorts& ports) {
        ports.unfinishedDownloadsFile = notAFolder + "/unfinished-downloads";
    });
    w.connectAndList();
    w.startDownload();
    // The download goes on; the word comes once, after the handler that met the failure.
    QVERIFY(w.serve(10) >= 3);
    QCOMPARE(w.onDisk(), bytesOf(w.message));
    QTRY_COMPARE_WITH_TIMEOUT(w.prompts.count("warning"), 1, 2000);
    QVERIFY(w.prompts.log().filter("can't be written down for the next start").size() == 1);
    QCoreApplication::processEvents();
    QCOMPARE(w.prompts.count("warning"), 1);
}

QTEST_MAIN(TestRememberedDownloads)
#include "tst_remembered_downloads.moc"
