// The stream of replies on the real window with a scripted socket: after a block is refused or
// can't be used, the replies to the requests still in flight are read to their tagged ends before
// anything else goes out, so a new request's reader always starts at the boundary of a reply and
// the text of a message can never pass for the server's own lines. What waits for that drain
// (Resume, a new download, any other command), a drain the server leaves silent, and a reply
// whose end can't be found.
#include "download/download_start.h"
#include "scripted_line.h"
#include "session/connection.h"
#include "session/dialogue.h"
#include "test_environment.h"

#include <QFile>

using namespace scripted;

namespace {

// The message's UID; a fake FETCH line in its text names it too.
constexpr std::uint64_t OurUid = 77;

// A FETCH line the author of a message wrote into its text, with the ten bytes of its literal:
// read by a reader that starts inside the message's literal, it would be the first block.
const std::string Forged = "* 1 FETCH (UID 77 BODY[]<0> {10}\r\nFORGED1234)\r\n";
// Where the forged lines stand in the message: inside the second block.
constexpr std::size_t ForgedAt = 30000;

// An e-mail of MessageSize bytes whose body holds the forged lines.
std::string messageWithForgedLines() {
    std::string m = "Subject: a message like any other\r\nFrom: someone@example.org\r\n\r\n";
    for (int i = 0; m.size() < ForgedAt; ++i)
        m += "line " + std::to_string(i) + " of the text of the message\r\n";
    m.resize(ForgedAt - 2);
    m += "\r\n" + Forged;
    for (int i = 0; m.size() < MessageSize; ++i)
        m += "more text " + std::to_string(i) + " after the forged lines\r\n";
    m.resize(MessageSize);
    return m;
}

// The server's answer to a block request, as Dovecot gives it.
std::string replyTo(const BlockRequest& r, const std::string& message) {
    const std::string part = message.substr(
        std::min<std::size_t>(std::size_t(r.offset), message.size()), std::size_t(r.count));
    return "* 1 FETCH (UID " + std::to_string(OurUid) + " BODY[]<" + std::to_string(r.offset) +
           "> {" + std::to_string(part.size()) + "}\r\n" + part + ")\r\n" + r.tag.toStdString() +
           " OK Fetch completed.\r\n";
}

struct Stream : Line {
    explicit Stream(const std::function<void(FormPorts&)>& adjust = {}) : Line(adjust) {
        message = messageWithForgedLines();
    }
    // Connects, lists the mailbox with the message at UID 77 and starts its download with this
    // many requests in flight.
    void start(int inFlight) {
        form->blockLoop().setFixedWindow(inFlight);
        connectAndAccept();
        listing(OurUid);
        startDownload();
        QCOMPARE(collect().size(), inFlight);
    }
    // Answers the requests in order, as an honest server does, until the download ends.
    void serveAll() {
        for (int i = 0; i < 20 && form->Timer1->isActive() && !collect().isEmpty(); ++i)
            socket.arrive(replyTo(pending.takeFirst(), message));
    }
};

} // namespace

class TestReplyStream : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void forgedLinesNeverReachTheFile_data();
    void forgedLinesNeverReachTheFile();
    void resumeOnlyAfterTheLastDiscardedReply();
    void nothingElseGoesOutDuringTheDrain();
    void newDownloadWaitsForTheDrain();
    void silentDrainClosesTheLine();
    void replyWithoutAnEndClosesTheLine_data();
    void replyWithoutAnEndClosesTheLine();
    void stopKeepsWholeBlocksAndResumeGoesOn();
    void quietLineIsSaidBeforeTheStallLimit();
};

void TestReplyStream::forgedLinesNeverReachTheFile_data() {
    QTest::addColumn<QString>("first");   // the server's words for the first block
    QTest::addColumn<int>("piece");       // bytes per read after the first; 0: one read
    QTest::addColumn<int>("intoLiteral"); // bytes of the second block's literal in the first read
    const QString refused = "NO [UNAVAILABLE] Try again later";
    const QString failed = "OK Fetch completed."; // no data: the block can't be used
    QTest::newRow("refused, the rest in one read") << refused << 0 << 5000;
    QTest::newRow("refused, the rest in 1000-byte reads") << refused << 1000 << 5000;
    QTest::newRow("refused, the rest in 7-byte reads") << refused << 7 << 9990;
    QTest::newRow("refused, cut just before the forged line") << refused << 0 << 9998;
    QTest::newRow("failed, the rest in one read") << failed << 0 << 5000;
    QTest::newRow("failed, the rest in 333-byte reads") << failed << 333 << 1;
}

// The first block is refused or fails while the second is in flight; the first read after the
// refusal ends inside the second block's literal, and the user presses Resume the moment it can
// be pressed. The message's own text must not become the file, nor be called complete.
void TestReplyStream::forgedLinesNeverReachTheFile() {
    QFETCH(QString, first);
    QFETCH(int, piece);
    QFETCH(int, intoLiteral);
    Stream w;
    w.start(2);
    const BlockRequest a = w.pending.takeFirst();
    const BlockRequest b = w.pending.takeFirst();
    QCOMPARE(b.offset, qint64(20000));
    const std::string discarded = replyTo(b, w.message);
    const std::size_t literalStart = discarded.find("}\r\n") + 3;
    const std::string firstRead = a.tag.toStdString() + " " + first.toStdString() + "\r\n" +
                                  discarded.substr(0, literalStart + std::size_t(intoLiteral));
    const std::string rest = discarded.substr(literalStart + std::size_t(intoLiteral));

    bool pressed = false;
    auto pressWhenItCan = [&] {
        if (!pressed && w.form->Button5->isEnabled()) {
            pressed = true;
            w.form->Button5->click();
        }
    };
    w.socket.arrive(firstRead);
    QCOMPARE(w.status(), QString("download stopped"));
    pressWhenItCan();
    const std::size_t step = piece == 0 ? rest.size() : std::size_t(piece);
    for (std::size_t at = 0; at < rest.size(); at += step) {
        w.socket.arrive(rest.substr(at, step));
        pressWhenItCan();
    }
    QVERIFY(pressed);
    // The new requests are answered as the server answers them.
    w.serveAll();
    const QByteArray onDisk = w.onDisk();
    QVERIFY2(!onDisk.contains("FORGED1234") || onDisk == bytesOf(w.message),
             qPrintable(firstDifference(onDisk, bytesOf(w.message))));
    QCOMPARE(onDisk, bytesOf(w.message));
    QCOMPARE(w.prompts.count("warning"), 1);
    QCOMPARE(w.prompts.log().last(), QString("information: download completed"));
    QCOMPARE(w.prompts.count("information"), 1);
}

// Three requests in flight, the first refused: Resume waits for the tagged ends of both later
// replies, and comes the moment the last one's status line is whole.
void TestReplyStream::resumeOnlyAfterTheLastDiscardedReply() {
    Stream w;
    w.start(3);
    const BlockRequest a = w.pending.takeFirst();
    const BlockRequest b = w.pending.takeFirst();
    const BlockRequest c = w.pending.takeFirst();
    w.socket.arrive(a.tag.toStdString() + " NO [SERVERBUG] Internal error\r\n");
    QCOMPARE(w.prompts.count("warning"), 1);
    QVERIFY(!w.form->Button5->isEnabled());
    QVERIFY(w.form->blockLoop().isDraining());
    w.socket.arrive(replyTo(b, w.message));
    QVERIFY(!w.form->Button5->isEnabled());
    const std::string last = replyTo(c, w.message);
    w.socket.arrive(last.substr(0, last.size() - 1)); // all but the status line's LF
    QVERIFY(!w.form->Button5->isEnabled());
    QVERIFY(w.form->blockLoop().isDraining());
    w.socket.arrive("\n");
    QVERIFY(!w.form->blockLoop().isDraining());
    QVERIFY(w.form->Button5->isEnabled());
    QCOMPARE(w.status(), QString("download stopped"));
    QCOMPARE(w.onDisk(), QByteArray());
    QVERIFY(w.collect().isEmpty());
    w.form->Button5->click();
    QCOMPARE(w.collect().first().offset, qint64(0));
    w.serveAll();
    QCOMPARE(w.onDisk(), bytesOf(w.message));
}

// While the drain lasts nothing leaves: not the program's own Resume, not a command of the
// dialogue; the user's connect drops the draining line before the new one lists.
void TestReplyStream::nothingElseGoesOutDuringTheDrain() {
    Stream w;
    w.start(3);
    const BlockRequest a = w.pending.takeFirst();
    const BlockRequest b = w.pending.takeFirst();
    const BlockRequest c = w.pending.takeFirst();
    w.socket.arrive(replyTo(a, w.message));
    w.socket.arrive(b.tag.toStdString() + " NO busy\r\n" + replyTo(c, w.message).substr(0, 100));
    w.prompts.clear();
    w.socket.sent.clear();

    w.form->blockLoop().resumeByItself();
    QVERIFY(w.socket.sent.empty());
    QVERIFY(!w.form->Timer1->isActive());
    w.form->guarded([&] { w.form->connection().sendCommand(w.form->dialogue(), "SELECT Work"); });
    QVERIFY(w.socket.sent.empty());
    QCOMPARE(w.prompts.count("error"), 1);
    QVERIFY(w.form->blockLoop().isDraining());
    w.prompts.clear();

    // The user disconnects and connects again: the new line lists from its start.
    w.form->Button2->click();
    w.form->Button1->click();
    QVERIFY(!w.form->blockLoop().isDraining());
    QVERIFY(w.socket.sent.empty());
    QCOMPARE(w.socket.opens, 2);
    w.socket.accept();
    w.listing(OurUid);
    QVERIFY(w.form->Button5->isEnabled());
    w.form->Button5->click();
    w.serveAll();
    QCOMPARE(w.onDisk(), bytesOf(w.message));
    QCOMPARE(w.prompts.log(), QStringList{"information: download completed"});
}

// The message is shorter than listed: it is complete while a later request is still in flight.
// A new download waits until that reply has been read to its end.
void TestReplyStream::newDownloadWaitsForTheDrain() {
    Stream w;
    w.message.resize(25000);
    w.start(3);
    const BlockRequest a = w.pending.takeFirst();
    const BlockRequest b = w.pending.takeFirst();
    const BlockRequest c = w.pending.takeFirst();
    w.socket.arrive(replyTo(a, w.message) + replyTo(b, w.message));
    QCOMPARE(w.prompts.log(), QStringList{"information: download completed\rThe server sent 25000 "
                                          "bytes, fewer than the 50000 it listed for message 1."});
    QCOMPARE(w.onDisk(), bytesOf(w.message));
    QVERIFY(w.form->blockLoop().isDraining());
    w.socket.arrive("* 1 FETCH (UID 77 BODY[]<40000> {5}\r\nabcde");
    w.prompts.clear();
    w.socket.sent.clear();

    // The button is there; the download itself waits.
    w.form->mailListView1->selectRow(0);
    w.form->mailListView1Click();
    w.prompts.saveAnswers << SaveChoice{w.dir.filePath("second.eml"), 4};
    QVERIFY(w.form->Button3->isEnabled());
    w.form->Button3->click();
    QCOMPARE(w.prompts.log(), QStringList{"information: " + DownloadStart::DrainingText});
    QVERIFY(w.socket.sent.empty());
    QVERIFY(!QFile::exists(w.dir.filePath("second.eml")));

    w.socket.arrive(")\r\n" + c.tag.toStdString() + " OK Fetch completed.\r\n");
    QVERIFY(!w.form->blockLoop().isDraining());
    w.prompts.clear();
    w.form->Button3->click();
    QCOMPARE(w.prompts.log(), QStringList{"save: "});
    QVERIFY(!w.collect().isEmpty());
    QCOMPARE(w.pending.first().offset, qint64(0));
}

// The server answers the refusal and then falls silent in the middle of a discarded reply: past
// the stall limit the line is closed and the program takes it up again. The listing that follows
// offers Resume; the program does not press it, as the stop asked the user.
void TestReplyStream::silentDrainClosesTheLine() {
    using namespace std::chrono_literals;
    Stream w;
    w.start(3);
    const BlockRequest a = w.pending.takeFirst();
    const BlockRequest b = w.pending.takeFirst();
    const BlockRequest c = w.pending.takeFirst();
    w.socket.arrive(replyTo(a, w.message));
    QVERIFY(w.collect().isEmpty()); // the window is full: B and C are in flight
    w.socket.arrive(b.tag.toStdString() + " NO busy\r\n" + replyTo(c, w.message).substr(0, 7000));
    QCOMPARE(w.prompts.count("warning"), 1);
    QVERIFY(w.socket.isOpen());
    w.clock.advance(Connection::DefaultStallLimit - 1ms);
    QVERIFY(w.socket.isOpen());
    w.clock.advance(1ms);
    QVERIFY(!w.socket.isOpen());
    QCOMPARE(w.status(), QString("line stalled, again in 2 s (try 1 of 10); connect: try now"));
    QCOMPARE(w.again().state(), Reconnector::State::Waiting);
    QVERIFY(!w.form->Button5->isEnabled());
    QVERIFY(!w.form->blockLoop().isDraining());

    w.socket.sent.clear();
    w.again().tryNow();
    w.socket.accept();
    w.listing(OurUid);
    QCOMPARE(w.again().state(), Reconnector::State::Idle);
    QVERIFY(w.collect().isEmpty());
    QVERIFY(w.form->Button5->isEnabled());
    QCOMPARE(w.onDisk(), bytesOf(w.message.substr(0, 20000)));
    w.form->Button5->click();
    QVERIFY(w.collect().first().peek); // the file's end checked first, as after any stop
    w.serveAll();
    QCOMPARE(w.onDisk(), bytesOf(w.message));
    QCOMPARE(w.prompts.log().last(), QString("information: download completed"));
}

void TestReplyStream::replyWithoutAnEndClosesTheLine_data() {
    QTest::addColumn<bool>("discarded");
    QTest::newRow("the block's own reply") << false;
    QTest::newRow("a discarded reply") << true;
}

// A reply the reader gives up on before its status line: where it ends, and so where the next
// reply begins, is unknown, so the line is closed, even when nothing else is in flight.
void TestReplyStream::replyWithoutAnEndClosesTheLine() {
    QFETCH(bool, discarded);
    Stream w;
    w.start(discarded ? 2 : 1);
    const BlockRequest a = w.pending.takeFirst();
    const std::string unreadable = "* 1 FETCH (UID 77 BODY[]<0> 12 34)\r\n";
    if (discarded) {
        w.socket.arrive(a.tag.toStdString() + " NO busy\r\n");
        w.socket.arrive(unreadable);
    } else {
        w.socket.arrive(unreadable);
    }
    QVERIFY(!w.socket.isOpen());
    QCOMPARE(w.prompts.count("warning"), 1);
    QVERIFY(!w.form->Button5->isEnabled());
    QVERIFY(!w.form->blockLoop().isDraining());
    // The line the program gave up while draining is taken up again; a reply of the running
    // download that can't be read has said so in its box, which ends the program's tries.
    QCOMPARE(w.again().state(), discarded ? Reconnector::State::Waiting : Reconnector::State::Idle);
    if (!discarded)
        QCOMPARE(w.status(), QString("download stopped"));
    QCOMPARE(w.onDisk(), QByteArray());
}

// The stop button: the download ends with the line kept; the replies still on their way are read
// and dropped, the file keeps its whole blocks, and Resume, once they are in, goes on from it.
void TestReplyStream::stopKeepsWholeBlocksAndResumeGoesOn() {
    Stream w;
    QVERIFY(!w.form->ButtonStop->isEnabled());
    w.start(3);
    QVERIFY(w.form->ButtonStop->isEnabled());
    // One download at a time: the download button would do nothing now.
    QVERIFY(!w.form->Button3->isEnabled());
    w.socket.arrive(replyTo(w.pending.takeFirst(), w.message));
    QCOMPARE(w.collect().size(), 2); // the third block went out in the first one's place
    w.form->ButtonStop->click();
    QCOMPARE(w.status(), QString("download stopped"));
    QVERIFY(w.prompts.shown.isEmpty());
    QVERIFY(!w.form->ButtonStop->isEnabled());
    QVERIFY(!w.form->Timer1->isActive());
    QVERIFY(w.form->blockLoop().isDraining());
    QVERIFY(!w.form->Button5->isEnabled());
    while (!w.pending.isEmpty())
        w.socket.arrive(replyTo(w.pending.takeFirst(), w.message));
    QVERIFY(!w.form->blockLoop().isDraining());
    QVERIFY(w.form->Button5->isEnabled());
    QVERIFY(w.socket.sent.empty());
    QVERIFY(w.socket.isOpen());
    QCOMPARE(w.onDisk(), bytesOf(w.message.substr(0, 20000)));
    w.form->Button5->click();
    QVERIFY(w.form->ButtonStop->isEnabled());
    w.serveAll();
    QCOMPARE(w.onDisk(), bytesOf(w.message));
    QVERIFY(!w.form->ButtonStop->isEnabled());
    QVERIFY(w.form->Button3->isEnabled());
}

// A line that brings nothing is said on the rate label after 5 s, long before the stall limit
// gives it up; the rate comes back with the next bytes.
void TestReplyStream::quietLineIsSaidBeforeTheStallLimit() {
    Stream w;
    w.start(2);
    BlockLoop& loop = w.form->blockLoop();
    w.clock.advance(std::chrono::milliseconds(4900));
    loop.Timer1Timer();
    QVERIFY(!w.form->LabelRate->text().startsWith("no data"));
    w.clock.advance(std::chrono::milliseconds(100));
    loop.Timer1Timer();
    QCOMPARE(w.form->LabelRate->text(), QString("no data for 5 s"));
    w.clock.advance(std::chrono::milliseconds(7000));
    loop.Timer1Timer();
    QCOMPARE(w.form->LabelRate->text(), QString("no data for 12 s"));
    QVERIFY(w.socket.isOpen());
    w.socket.arrive(replyTo(w.pending.takeFirst(), w.message));
    w.clock.advance(std::chrono::milliseconds(1200));
    loop.Timer1Timer();
    QVERIFY2(w.form->LabelRate->text().contains("/s"), qPrintable(w.form->LabelRate->text()));
}

QTEST_MAIN(TestReplyStream)
#include "tst_reply_stream.moc"
