// A download through the engine alone: the list's row is selected, the download asked for, and
// the block requests and the file's bytes follow the wire exactly: each request names the UID
// and the next offset, each reply's literal lands in the file whole and in order, and the screen
// state says how far it got. No window is built; this program links no Qt Widgets.
#include "bytes.h"
#include "download/block_loop.h"
#include "engine_fixture.h"
#include "session/screen.h"
#include "test_environment.h"

#include <QtTest>

namespace {

const std::string Greeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready.\r\n";

struct Wire : EngineFixture {
    Wire() {
        entries.short_ = true;
        start();
    }
    // Connected, logged in and listed: one message of `size` bytes under UID 12.
    void listOne(std::int64_t size) {
        connect();
        socket.arrive(Greeting);
        socket.arrive(tags.next() + " OK Logged in\r\n");
        socket.arrive("* 1 EXISTS\r\n* OK [UIDVALIDITY 3] ok\r\n" + tags.next() + " OK done\r\n");
        socket.arrive("* 1 FETCH (UID 12 RFC822.SIZE " + std::to_string(size) + ")\r\n" +
                      tags.next() + " OK done\r\n");
        socket.sent.clear();
    }
    QString path(const QString& name) const { return dir.filePath(name); }
};

std::string blockReply(const std::string& message, std::size_t offset, std::size_t count) {
    const std::string part = message.substr(offset, count);
    return "* 1 FETCH (UID 12 BODY[]<" + std::to_string(offset) + "> {" +
           std::to_string(part.size()) + "}\r\n" + part + ")\r\n";
}

} // namespace

class TestEngineDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void blocksInOrderIntoTheFile_data();
    void blocksInOrderIntoTheFile();
    void nothingSelectedSendsNothing();
    void cutDownloadIsOfferedToResume();
};

void TestEngineDownload::blocksInOrderIntoTheFile_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("blockSize");
    QTest::newRow("one short block") << 700 << 20000;
    QTest::newRow("exactly two blocks") << 40000 << 20000;
    QTest::newRow("two and a bit") << 45001 << 20000;
    QTest::newRow("floor block size") << 25000 << 10000;
}

void TestEngineDownload::blocksInOrderIntoTheFile() {
    QFETCH(int, size);
    QFETCH(int, blockSize);
    Wire w;
    const std::string message = messageOf(std::size_t(size));
    w.entries.blockSizeText = QString::number(blockSize);
    w.listOne(size);
    w.engine->blockLoop().setFixedWindow(1);
    w.engine->listClicked(0);
    QCOMPARE(w.engine->screen().messageNumber(), QString("1"));
    w.prompts.saveAnswers << SaveChoice{w.path("m.eml"), 4};
    w.engine->downloadClicked();
    QCOMPARE(w.prompts.shown.first().title, QString("Save Message 1 as..."));
    QVERIFY(!w.engine->screen().isEnabled(Screen::Command::BlockSize));

    int blocks = 0;
    for (std::size_t offset = 0; offset < message.size(); offset += std::size_t(blockSize)) {
        const std::string tag = w.tags.next();
        // The last request asks for what is left of the message, no more.
        const std::size_t count = std::min(std::size_t(blockSize), message.size() - offset);
        QCOMPARE(w.sentNow(), QStringList{QString::fromStdString(tag + " UID FETCH 12 BODY[]<" +
                                                                 std::to_string(offset) + "." +
                                                                 std::to_string(count) + ">")});
        // Nothing reaches the file before the reply's status line.
        w.socket.arrive(blockReply(message, offset, std::size_t(blockSize)));
        QCOMPARE(fileBytesStd(w.path("m.eml")).size(), offset);
        w.socket.arrive(tag + " OK Fetch completed.\r\n");
        QVERIFY(++blocks <= 5);
    }
    QCOMPARE(fileBytesStd(w.path("m.eml")), message);
    QVERIFY(w.sentNow().isEmpty());
    QCOMPARE(w.prompts.log().last(), QString("information: download completed"));
    QCOMPARE(w.engine->screen().progress().maximum, size);
    QCOMPARE(w.engine->screen().progress().value, size);
    QCOMPARE(w.engine->screen().status(), QString("%1 of %1").arg(size));
    QVERIFY(w.engine->screen().isEnabled(Screen::Command::Download));
    QVERIFY(w.engine->screen().isEnabled(Screen::Command::BlockSize));
    QVERIFY(!w.engine->blockLoop().isRunning());
}

void TestEngineDownload::nothingSelectedSendsNothing() {
    Wire w;
    w.listOne(500);
    w.engine->downloadClicked();
    QCOMPARE(w.prompts.log(), QStringList{"information: Message is not selected"});
    QVERIFY(w.sentNow().isEmpty());
}

// A download cut off between its blocks stays the one to go on with: the next listing offers
// Resume and not Download, and a click on a row does not offer Download either.
void TestEngineDownload::cutDownloadIsOfferedToResume() {
    Wire w;
    const std::string message = messageOf(60000);
    w.listOne(60000);
    w.engine->blockLoop().setFixedWindow(1);
    w.engine->listClicked(0);
    w.prompts.saveAnswers << SaveChoice{w.path("m.eml"), 4};
    w.engine->downloadClicked();
    const std::string tag = w.tags.next();
    w.socket.arrive(blockReply(message, 0, 20000) + tag + " OK Fetch completed.\r\n");
    w.tags.next(); // the second block's request, never answered
    QCOMPARE(w.engine->blockLoop().bytesOnDisk(), std::int64_t(20000));
    QVERIFY(!w.engine->blockLoop().isIdle());
    w.engine->disconnectClicked();
    QVERIFY(!w.engine->blockLoop().isIdle());

    w.listOne(60000);
    const Screen& screen = w.engine->screen();
    QVERIFY(screen.isEnabled(Screen::Command::Resume));
    QVERIFY(!screen.isEnabled(Screen::Command::Download));
    w.engine->listClicked(0);
    QVERIFY(!screen.isEnabled(Screen::Command::Download));
    QCOMPARE(w.prompts.count("yesNo"), 0); // the download waiting for Resume is not offered
}

QTEST_GUILESS_MAIN(TestEngineDownload)
#include "tst_engine_download.moc"
