// COMPRESS=DEFLATE on the window's line, with a scripted socket: the command goes after LOGIN and
// before SELECT only where the server offers it, from its OK on both directions are deflate
// streams (the server's side here is zlib itself, apart from the program's own streams), bytes
// that follow the OK in the same read are already compressed, a refusal leaves the line plain, a
// stream that can't be inflated closes the line with a word, and a new connection starts plain.
#include "bytes.h"
#include "download/block_loop.h"
#include "form_fixture.h"
#include "session/connection.h"
#include "session/dialogue.h"
#include "session/message_list_model.h"
#include "test_environment.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

namespace {

// One side of the server's compressed line: raw deflate, window bits -15, as Dovecot's
// imap_zlib writes and reads it.
class ServerDeflate {
public:
    ServerDeflate() {
        deflateInit2(&out_, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        inflateInit2(&in_, -15);
    }
    ~ServerDeflate() {
        deflateEnd(&out_);
        inflateEnd(&in_);
    }
    ServerDeflate(const ServerDeflate&) = delete;
    ServerDeflate& operator=(const ServerDeflate&) = delete;

    // What the server sends for `plain`, flushed so that the client can read all of it now.
    std::string deflate(const std::string& plain) {
        std::string out(plain.size() + plain.size() / 100 + 64, '\0');
        out_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        out_.avail_in = uInt(plain.size());
        out_.next_out = reinterpret_cast<Bytef*>(out.data());
        out_.avail_out = uInt(out.size());
        ::deflate(&out_, Z_SYNC_FLUSH);
        out.resize(out.size() - out_.avail_out);
        return out;
    }
    // What the client sent, inflated; "<unreadable>" when it is no deflate stream.
    std::string inflate(const std::string& sent) {
        std::string out;
        char buffer[4096];
        in_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(sent.data()));
        in_.avail_in = uInt(sent.size());
        do {
            in_.next_out = reinterpret_cast<Bytef*>(buffer);
            in_.avail_out = sizeof buffer;
            const int result = ::inflate(&in_, Z_SYNC_FLUSH);
            if (result != Z_OK && result != Z_BUF_ERROR)
                return "<unreadable>";
            out.append(buffer, sizeof buffer - in_.avail_out);
        } while (in_.avail_out == 0);
        return out;
    }

private:
    z_stream out_{};
    z_stream in_{};
};

const std::string Greeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] Dovecot (Debian) ready.\r\n";
const std::string LoginOffering =
    "bb2 OK [CAPABILITY IMAP4rev1 LITERAL+ IDLE COMPRESS=DEFLATE MOVE] Logged in\r\n";
const std::string Select =
    "* FLAGS (\\Seen)\r\n* 3 EXISTS\r\n* 0 RECENT\r\nbb4 OK [READ-WRITE] Select completed.\r\n";

struct Line : FormFixture {
    // Every line compresses where the server offers it, unless the test gives the round trip
    // from which a line counts as slow enough for it.
    explicit Line(std::chrono::nanoseconds compressFrom = std::chrono::nanoseconds(0))
        : FormFixture(nullptr, [compressFrom](FormPorts& ports) {
              ports.compressFromRoundTrip = compressFrom;
          }) {
        form->Edit2->setText("127.0.0.1");
        form->logEdit4->setText("bob");
        form->passEdit5->setText("secret");
        // Short headers: the size reply ends the listing.
        form->CheckBox2->setChecked(true);
    }
    // The lines the program sent since the last look, plain.
    QStringList sentPlain() {
        const QStringList lines = socket.sentLines();
        socket.sent.clear();
        return lines;
    }
    // The bytes the program sent since the last look, inflated.
    std::string sentInflated() { return server.inflate(socket.takeSent()); }
    // Logged in, the server offering compression, COMPRESS sent.
    void upToCompress() {
        connectAndAccept();
        socket.arrive(Greeting);
        QCOMPARE(sentPlain(), QStringList{"bb2 LOGIN \"bob\" \"secret\""});
        socket.arrive(LoginOffering);
        QCOMPARE(sentPlain(), QStringList{"bb3 COMPRESS DEFLATE"});
        QCOMPARE(form->dialogue().step(), Dialogue::Step::CompressSent);
    }
    QString label() const { return form->Label10->text(); }
    QString status() const { return form->Label1->text(); }

    ServerDeflate server;
};

} // namespace

class TestCompressedLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void compressedAfterLoginBeforeSelect();
    void sentOnlyWhereOffered_data();
    void sentOnlyWhereOffered();
    void refused_data();
    void refused();
    void compressedBytesInTheReadOfTheOk_data();
    void compressedBytesInTheReadOfTheOk();
    void downloadOverACompressedLine();
    void unreadableStreamClosesTheLine_data();
    void unreadableStreamClosesTheLine();
    void newConnectionStartsPlain();
    void onlyWhereTheLineIsSlow_data();
    void onlyWhereTheLineIsSlow();
};

void TestCompressedLine::compressedAfterLoginBeforeSelect() {
    Line l;
    l.upToCompress();
    QCOMPARE(l.label(), QString("not encrypted"));
    l.socket.arrive("bb3 OK DEFLATE active\r\n");
    // SELECT is the first command deflated; the label says so.
    QCOMPARE(l.label(), QString("not encrypted, compressed"));
    QCOMPARE(l.sentInflated(), std::string("bb4 SELECT \"INBOX\"\r\n"));
    l.socket.arrive(l.server.deflate(Select));
    QCOMPARE(l.status(), QString("messages: 3"));
    QCOMPARE(l.sentInflated(), std::string("bb5 FETCH 1:3 (UID RFC822.SIZE)\r\n"));
    l.socket.arrive(l.server.deflate("* 1 FETCH (UID 7 RFC822.SIZE 100)\r\n"
                                     "* 2 FETCH (UID 8 RFC822.SIZE 60000)\r\n"
                                     "* 3 FETCH (UID 9 RFC822.SIZE 300)\r\n"
                                     "bb5 OK Fetch completed.\r\n"));
    QCOMPARE(l.form->dialogue().step(), Dialogue::Step::Listed);
    QCOMPARE(l.form->mailList->rowCount(), 3);
    QVERIFY(l.form->connection().isCompressed());
    QCOMPARE(l.prompts.log(), QStringList{});
}

void TestCompressedLine::sentOnlyWhereOffered_data() {
    QTest::addColumn<QString>("greeting");
    QTest::addColumn<QString>("loginOk");
    QTest::newRow("offered elsewhere")
        << QString::fromStdString(Greeting) << "bb2 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n";
    QTest::newRow("no capabilities with the OK")
        << QString::fromStdString(Greeting) << "bb2 OK Logged in\r\n";
    // Before login is not after: what counts is what the server offers to the user logged in.
    QTest::newRow("offered before login only")
        << "* OK [CAPABILITY IMAP4rev1 COMPRESS=DEFLATE] ready.\r\n"
        << "bb2 OK Logged in\r\n";
    QTest::newRow("another method")
        << QString::fromStdString(Greeting)
        << "bb2 OK [CAPABILITY IMAP4rev1 COMPRESS=LZMA COMPRESS] Logged in\r\n";
}

void TestCompressedLine::sentOnlyWhereOffered() {
    QFETCH(QString, greeting);
    QFETCH(QString, loginOk);
    Line l;
    l.connectAndAccept();
    l.socket.arrive(greeting.toStdString());
    l.sentPlain();
    l.socket.arrive(loginOk.toStdString());
    QCOMPARE(l.sentPlain(), QStringList{"bb3 SELECT \"INBOX\""});
    QCOMPARE(l.label(), QString("not encrypted"));
    QVERIFY(!l.form->connection().isCompressed());
}

void TestCompressedLine::refused_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("NO") << "bb3 NO Compression not wanted\r\n";
    QTest::newRow("BAD") << "bb3 BAD Unknown command\r\n";
    QTest::newRow("BAD, untagged words first") << "* BAD not now\r\nbb3 BAD Unknown command\r\n";
}

void TestCompressedLine::refused() {
    QFETCH(QString, answer);
    Line l;
    l.upToCompress();
    l.socket.arrive(answer.toStdString());
    // The line goes on plain, and the label says the compression was refused.
    QCOMPARE(l.sentPlain(), QStringList{"bb4 SELECT \"INBOX\""});
    QCOMPARE(l.label(), QString("not encrypted, compression refused"));
    l.socket.arrive(Select);
    QCOMPARE(l.status(), QString("messages: 3"));
    QCOMPARE(l.sentPlain(), QStringList{"bb5 FETCH 1:3 (UID RFC822.SIZE)"});
    QVERIFY(!l.form->connection().isCompressed());
    QVERIFY(l.socket.isOpen());
    QCOMPARE(l.prompts.log(), QStringList{});
}

void TestCompressedLine::compressedBytesInTheReadOfTheOk_data() {
    QTest::addColumn<int>("okCut");
    // Where the OK line is cut between two reads; -1: the OK whole in the read of the
    // compressed bytes.
    QTest::newRow("OK whole") << -1;
    QTest::newRow("OK cut before its LF") << 20;
    QTest::newRow("OK cut after its tag") << 4;
}

void TestCompressedLine::compressedBytesInTheReadOfTheOk() {
    QFETCH(int, okCut);
    Line l;
    l.upToCompress();
    std::vector<std::string> seen;
    l.form->connection().onRead = [&seen](std::string_view bytes) { seen.emplace_back(bytes); };
    const std::string ok = "* OK still here\r\nbb3 OK DEFLATE active\r\n";
    // Words the server adds on its own right after the OK, already deflated: they belong to the
    // same stream as everything later, so a byte of them lost or read plain breaks what follows.
    const std::string after = "* OK [ALERT] The server is compressing\r\n";
    const std::string read = ok + l.server.deflate(after);
    if (okCut < 0) {
        l.socket.arrive(read);
    } else {
        l.socket.arrive(read.substr(0, std::size_t(okCut)));
        l.socket.arrive(read.substr(std::size_t(okCut)));
    }
    std::string all;
    for (const std::string& s : seen)
        all += s;
    QCOMPARE(bytesOf(all), bytesOf(ok + after));
    QCOMPARE(l.sentInflated(), std::string("bb4 SELECT \"INBOX\"\r\n"));
    l.socket.arrive(l.server.deflate(Select));
    QCOMPARE(l.status(), QString("messages: 3"));
    QCOMPARE(l.sentInflated(), std::string("bb5 FETCH 1:3 (UID RFC822.SIZE)\r\n"));
    QCOMPARE(l.prompts.log(), QStringList{});
}

void TestCompressedLine::downloadOverACompressedLine() {
    // The block reader reads the inflated bytes as it reads a plain line: a message of three
    // blocks, each reply cut in two reads at an odd place of the compressed stream.
    Line l;
    QTemporaryDir dir;
    l.upToCompress();
    l.socket.arrive("bb3 OK DEFLATE active\r\n");
    l.sentInflated();
    l.socket.arrive(l.server.deflate(Select));
    l.sentInflated();
    l.socket.arrive(l.server.deflate("* 1 FETCH (UID 7 RFC822.SIZE 100)\r\n"
                                     "* 2 FETCH (UID 8 RFC822.SIZE 45000)\r\n"
                                     "* 3 FETCH (UID 9 RFC822.SIZE 300)\r\n"
                                     "bb5 OK Fetch completed.\r\n"));
    QCOMPARE(l.form->dialogue().step(), Dialogue::Step::Listed);
    l.form->mailListView1->selectRow(1);
    l.form->mailListView1Click();
    l.prompts.saveAnswers << SaveChoice{dir.filePath("m"), 4};
    l.form->Button3->click();
    const std::string message = messageOf(45000, 3);
    // Each request is answered as it comes, the requests in flight in their order; the bound is
    // far above the three blocks.
    QStringList requests;
    const QRegularExpression request(
        QStringLiteral("^(bb\\d+) UID FETCH 8 BODY\\[\\]<(\\d+)\\.(\\d+)>$"));
    for (int round = 0; round < 20 && l.form->blockLoop().isRunning(); ++round) {
        const std::string sent = l.sentInflated();
        for (const QString& line : QString::fromStdString(sent).split("\r\n", Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = request.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            requests << line;
            const std::size_t offset = m.captured(2).toULongLong();
            const std::string block = message.substr(offset, m.captured(3).toULongLong());
            const std::string reply =
                l.server.deflate("* 2 FETCH (UID 8 BODY[]<" + std::to_string(offset) + "> {" +
                                 std::to_string(block.size()) + "}\r\n" + block + ")\r\n" +
                                 m.captured(1).toStdString() + " OK Fetch completed.\r\n");
            l.socket.arrive(reply.substr(0, reply.size() / 3));
            l.socket.arrive(reply.substr(reply.size() / 3));
        }
    }
    QCOMPARE(requests.size(), 3);
    QCOMPARE(fileBytes(dir.filePath("m")), bytesOf(message));
    QCOMPARE(l.prompts.count("warning"), 0);
    QCOMPARE(l.prompts.count("error"), 0);
}

void TestCompressedLine::unreadableStreamClosesTheLine_data() {
    QTest::addColumn<QByteArray>("garbage");
    QTest::addColumn<bool>("goodFirst");
    // A block type that does not exist, right after the OK and after a good reply.
    QTest::newRow("right after the OK") << QByteArray("\x07garbage") << false;
    QTest::newRow("after a good reply") << QByteArray("\x07garbage") << true;
    // Plain text where deflate was agreed on.
    QTest::newRow("plain text") << QByteArray("* 3 EXISTS\r\nbb4 OK Select completed.\r\n")
                                << false;
}

void TestCompressedLine::unreadableStreamClosesTheLine() {
    QFETCH(QByteArray, garbage);
    QFETCH(bool, goodFirst);
    Line l;
    l.upToCompress();
    l.socket.arrive("bb3 OK DEFLATE active\r\n");
    if (goodFirst)
        l.socket.arrive(l.server.deflate("* OK good so far\r\n"));
    QVERIFY(l.socket.isOpen());
    l.socket.arrive(garbage.toStdString());
    QVERIFY(!l.socket.isOpen());
    QCOMPARE(l.status(), QString("unreadable compressed data"));
    QCOMPARE(l.prompts.log(), QStringList{"warning: The server sent compressed data that can't be "
                                          "read. The connection is closed."});
    QCOMPARE(l.form->dialogue().step(), Dialogue::Step::Idle);
    QVERIFY(l.form->Button1->isEnabled());
    QCOMPARE(l.label(), QString());
}

void TestCompressedLine::newConnectionStartsPlain() {
    Line l;
    l.upToCompress();
    l.socket.arrive("bb3 OK DEFLATE active\r\n");
    l.socket.arrive(l.server.deflate("* 2 EXISTS\r\n"));
    l.socket.serverCloses();
    QVERIFY(!l.form->connection().isCompressed());
    // The next line's greeting and LOGIN are plain, and its COMPRESS starts new streams on both
    // sides: a fresh server stream reads, and what the program sends reads as a fresh stream.
    l.sentPlain();
    l.socket.arrive(""); // nothing is left of the last line's reads
    l.form->Button1->click();
    l.socket.accept();
    l.socket.arrive(Greeting);
    QCOMPARE(l.sentPlain(), QStringList{"bb5 LOGIN \"bob\" \"secret\""});
    l.socket.arrive("bb5 OK [CAPABILITY IMAP4rev1 COMPRESS=DEFLATE] Logged in\r\n");
    QCOMPARE(l.sentPlain(), QStringList{"bb6 COMPRESS DEFLATE"});
    l.socket.arrive("bb6 OK DEFLATE active\r\n");
    ServerDeflate fresh;
    QCOMPARE(fresh.inflate(l.socket.takeSent()), std::string("bb7 SELECT \"INBOX\"\r\n"));
    l.socket.arrive(fresh.deflate("* 0 EXISTS\r\nbb7 OK Select completed.\r\n"));
    QCOMPARE(l.status(), QString("messages: 0"));
    QCOMPARE(l.label(), QString("not encrypted, compressed"));
    QCOMPARE(l.prompts.log(), QStringList{});
}

void TestCompressedLine::onlyWhereTheLineIsSlow_data() {
    QTest::addColumn<int>("greetingMs");
    QTest::addColumn<int>("loginMs");
    QTest::addColumn<int>("noopMs"); // -1: no NOOP is sent
    QTest::addColumn<QString>("noopAnswer");
    QTest::addColumn<bool>("compressed");
    const QString ok = "bb3 OK NOOP completed.\r\n";
    // A greeting that quick is a quick line: nothing more is asked.
    QTest::newRow("quick greeting") << 1 << 40 << -1 << ok << false;
    // A server that starts a process for each connection and checks the password slowly, on a
    // line as quick as a local network's: the NOOP shows the line for what it is.
    QTest::newRow("slow server, quick line") << 15 << 20 << 1 << ok << false;
    QTest::newRow("far line") << 50 << 120 << 100 << ok << true;
    QTest::newRow("at the mark") << 15 << 20 << 2 << ok << true;
    // Any answer times the line.
    QTest::newRow("NOOP refused, far line") << 50 << 120 << 100 << "bb3 BAD no\r\n" << true;
    QTest::newRow("NOOP refused, quick line") << 15 << 20 << 0 << "bb3 NO no\r\n" << false;
}

void TestCompressedLine::onlyWhereTheLineIsSlow() {
    QFETCH(int, greetingMs);
    QFETCH(int, loginMs);
    QFETCH(int, noopMs);
    QFETCH(QString, noopAnswer);
    QFETCH(bool, compressed);
    Line l(Connection::DefaultCompressFromRoundTrip);
    l.connectAndAccept();
    l.clock.advance(std::chrono::milliseconds(greetingMs));
    l.socket.arrive(Greeting);
    QCOMPARE(l.sentPlain(), QStringList{"bb2 LOGIN \"bob\" \"secret\""});
    l.clock.advance(std::chrono::milliseconds(loginMs));
    l.socket.arrive(LoginOffering);
    QString next = "bb3";
    if (noopMs >= 0) {
        QCOMPARE(l.sentPlain(), QStringList{"bb3 NOOP"});
        QCOMPARE(l.form->dialogue().step(), Dialogue::Step::LineTimed);
        l.clock.advance(std::chrono::milliseconds(noopMs));
        l.socket.arrive(noopAnswer.toStdString());
        next = "bb4";
    }
    if (compressed) {
        QCOMPARE(l.sentPlain(), QStringList{next + " COMPRESS DEFLATE"});
        l.socket.arrive(next.toStdString() + " OK DEFLATE active\r\n");
        QCOMPARE(l.label(), QString("not encrypted, compressed"));
        QVERIFY(l.form->connection().isCompressed());
    } else {
        QCOMPARE(l.sentPlain(), QStringList{next + " SELECT \"INBOX\""});
        // Not compressing a quick line is no refusal: the label says nothing of it.
        QCOMPARE(l.label(), QString("not encrypted"));
        QVERIFY(!l.form->connection().isCompressed());
    }
    QCOMPARE(l.prompts.log(), QStringList{});
}

QTEST_MAIN(TestCompressedLine)
#include "tst_compressed_line.moc"
