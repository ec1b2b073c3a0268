// The window on a scripted socket with a scripted server's side of a whole session: the listing of
// one mailbox (greeting, LOGIN, SELECT with UIDVALIDITY, sizes with UIDs; short headers unless a
// test lists them), the download of a message by UID in blocks answered as Dovecot answers them,
// and the line cut. For the tests of what happens around a download: lost lines and downloads
// remembered between runs.
#pragma once

#include "bytes.h"
#include "download/block_loop.h"
#include "download/reconnector.h"
#include "form_fixture.h"
#include "session/message_list.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

namespace scripted {

inline const std::string Greeting = "* OK [CAPABILITY IMAP4rev1] ready.\r\n";
constexpr std::uint64_t Uid = 7;
constexpr std::size_t MessageSize = 50000;

struct BlockRequest {
    QString tag;
    qint64 offset = 0;
    qint64 count = 0;
    bool peek = false;
};

struct Line : FormFixture {
    explicit Line(const std::function<void(FormPorts&)>& adjust = {})
        : FormFixture(nullptr, adjust) {
        form->Edit2->setText("127.0.0.1");
        form->logEdit4->setText("bob");
        form->passEdit5->setText("pw");
        form->EditMB->setText("Work");
        form->CheckBox2->setChecked(true); // sizes only: the listing ends after them
        form->reconnector().spread = [] { return 0.0; };
    }
    Reconnector& again() { return form->reconnector(); }
    QString status() const { return form->Label1->text(); }
    QStringList sentNow() {
        const QStringList lines = socket.sentLines();
        socket.sent.clear();
        return lines;
    }
    // The tagged status line of the last command sent, after the untagged lines given.
    void answer(const std::string& untagged, const std::string& status = "OK done") {
        const QStringList lines = socket.sentLines();
        QVERIFY(!lines.isEmpty());
        const QString tag = lines.last().section(' ', 0, 0);
        log += sentNow();
        socket.arrive(untagged + tag.toStdString() + " " + status + "\r\n");
    }
    // A whole listing on an accepted line, the message of UID `uid` in it at number `number`.
    void listing(std::uint64_t uid = Uid, int number = 1, std::uint64_t validity = 42) {
        socket.arrive(Greeting);
        answer("");
        answer("* " + std::to_string(number) + " EXISTS\r\n* OK [UIDVALIDITY " +
               std::to_string(validity) + "] UIDs valid\r\n");
        std::string sizes;
        for (int n = 1; n <= number; ++n)
            sizes += "* " + std::to_string(n) + " FETCH (UID " +
                     std::to_string(n == number ? uid : 100 + n) + " RFC822.SIZE " +
                     std::to_string(MessageSize) + ")\r\n";
        answer(sizes);
    }
    // The answer to the header request, when short headers are off: one subject.
    void headers(const std::string& subject, int number = 1) {
        const std::string block = "Subject: " + subject + "\r\n\r\n";
        answer("* " + std::to_string(number) +
               " FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {" +
               std::to_string(block.size()) + "}\r\n" + block + ")\r\n");
    }
    void connectAndList() {
        connectAndAccept();
        listing();
    }
    void startDownload() {
        form->mailListView1->selectRow(0);
        form->mailListView1Click();
        prompts.saveAnswers << SaveChoice{path, 4};
        form->Button3->click();
        QCOMPARE(prompts.log(), QStringList{"save: "});
        prompts.clear();
    }
    QList<BlockRequest> collect() {
        static const QRegularExpression re(
            R"(^(bb\d+) UID FETCH (\d+) BODY(\.PEEK)?\[\]<(\d+)\.(\d+)>$)");
        for (const QString& line : socket.sentLines()) {
            const auto m = re.match(line);
            if (m.hasMatch())
                pending << BlockRequest{m.captured(1), m.captured(4).toLongLong(),
                                        m.captured(5).toLongLong(), !m.captured(3).isEmpty()};
            log << line;
        }
        socket.sent.clear();
        return pending;
    }
    // Answers up to `blocks` requests, oldest first, as a server would; returns how many.
    int serve(int blocks, int number = 1) {
        int served = 0;
        while (served < blocks && !collect().isEmpty()) {
            const BlockRequest r = pending.takeFirst();
            const std::string part = message.substr(std::size_t(r.offset), std::size_t(r.count));
            socket.arrive("* " + std::to_string(number) + " FETCH (UID " + std::to_string(Uid) +
                          " BODY[]<" + std::to_string(r.offset) + "> {" +
                          std::to_string(part.size()) + "}\r\n" + part + ")\r\n" +
                          r.tag.toStdString() + " OK Fetch completed.\r\n");
            ++served;
        }
        return served;
    }
    // A download that got its first block when its line went.
    void cutAfterTheFirstBlock() {
        connectAndList();
        startDownload();
        QCOMPARE(serve(1), 1);
        cut();
    }
    // The line goes: nothing sent on it is answered.
    void cut() {
        collect();
        pending.clear();
        socket.serverCloses();
    }
    QByteArray onDisk() const { return contentsOf(path); }

    std::string message = messageOf(MessageSize);
    QTemporaryDir dir;
    QString path = dir.filePath("message.eml");
    QList<BlockRequest> pending;
    QStringList log; // every line sent, in order
};

} // namespace scripted
