// A download stays with its message against a real Dovecot: the line is cut through a proxy, the
// mailbox changes behind the program's back (with curl), and Resume must go on with the same
// message by its UID, or say that it is gone and leave the file alone. A file that holds another
// message's start is never appended to.
#include "bytes.h"
#include "cut_proxy.h"
#include "dovecot_fixture.h"
#include "live_form.h"
#include "session/message_list_model.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int Block = 20000;
constexpr std::size_t Size = 99000;
// Dovecot ends each tagged reply to a command that did work with its timing, "... secs).".
const QByteArray TaggedEnd = "secs).\r\n";

// Text lines that differ from seed to seed; messages 2 and 3 have the same size, so that only
// their UIDs tell them apart once numbers move.
std::string bodyOf(const std::string& subject, unsigned seed) {
    std::string m = "Subject: " + subject + "\r\nFrom: a@example.org\r\n\r\n";
    for (std::size_t line = 0; m.size() < Size; ++line) {
        std::string text;
        for (std::size_t i = 0; i < 70; ++i)
            text += char('0' + (line * 13 + i * seed) % 75);
        m += text + "\r\n";
    }
    m.resize(Size);
    m.back() = '.';
    return m;
}

std::vector<TestMessage> mailbox() {
    return {{"Subject: small\r\n\r\nsmall\r\n", false},
            {bodyOf("the one to download", 7), true},
            {bodyOf("another of the same size", 11), false}};
}

bool isListed(LiveForm& f) {
    return f.form->dialogue().step() == Dialogue::Step::Listed;
}

bool lineLost(LiveForm& f) {
    return f.form->dialogue().step() == Dialogue::Step::Idle && f.form->Button1->isEnabled();
}

} // namespace

class TestDownloadBound : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void resumeAfterTheMailboxChanged_data();
    void resumeAfterTheMailboxChanged();
    void fileOfAnotherMessageIsLeftAlone();
};

void TestDownloadBound::resumeAfterTheMailboxChanged_data() {
    QTest::addColumn<int>("deleted"); // the message deleted while the line was down
    QTest::newRow("a message before it: its number moves, its UID stays") << 1;
    QTest::newRow("the message itself: another of its size takes its number") << 2;
}

void TestDownloadBound::resumeAfterTheMailboxChanged() {
    QFETCH(int, deleted);
    DovecotFixture dovecot(mailbox());
    QString error;
    QVERIFY2(dovecot.start(&error), qPrintable(error));
    const QByteArray reference = dovecot.curlFetch(2, &error);
    QCOMPARE(reference.size(), qsizetype(Size));
    CutProxy proxy(dovecot.host(), dovecot.port());
    QVERIFY(proxy.isListening());
    QTemporaryDir dir;
    const QString path = dir.filePath("message");

    LiveForm f;
    f.connectTo("127.0.0.1", proxy.port(), "demo", "secret");
    QVERIFY(f.waitListed());
    proxy.cutAfterPattern(TaggedEnd, 2);
    f.startDownload(2, path, Block);
    QVERIFY2(waitFor([&] { return lineLost(f); }, 30000), qPrintable(f.prompts.log().join('\n')));
    const QByteArray partial = fileBytes(path);
    QVERIFY(partial.size() >= Block && partial.size() % Block == 0);
    QVERIFY(reference.startsWith(partial));

    QVERIFY2(dovecot.deleteMessage(deleted, &error), qPrintable(error));
    f.endTries();
    f.connectTo("127.0.0.1", proxy.port(), "demo", "secret");
    QVERIFY(waitFor([&] { return isListed(f); }, 30000));
    QCOMPARE(f.form->mailList->count(), 2);
    QVERIFY(f.form->Button5->isEnabled());
    const int warnings = f.prompts.count("warning");
    f.form->Button5->click();
    if (deleted == 1) {
        QVERIFY2(f.waitDownloadEnded(30000), qPrintable(f.prompts.log().join('\n')));
        QCOMPARE(fileBytes(path), reference);
    } else {
        QCOMPARE(f.prompts.count("warning"), warnings + 1);
        QCOMPARE(f.prompts.shown.last().text,
                 QString("Message 2 is no longer in the mailbox: it was deleted or moved since its "
                         "download began. Nothing was added to the file."));
        QCOMPARE(fileBytes(path), partial);
        QVERIFY(!f.form->Button5->isEnabled());
    }
}

void TestDownloadBound::fileOfAnotherMessageIsLeftAlone() {
    DovecotFixture dovecot(mailbox());
    QString error;
    QVERIFY2(dovecot.start(&error), qPrintable(error));
    const QByteArray other = dovecot.curlFetch(3, &error);
    QCOMPARE(other.size(), qsizetype(Size));
    QTemporaryDir dir;
    const QString path = dir.filePath("message");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(other.left(3 * Block));
    file.close();

    QCOMPARE(dovecot.isSeen(2, &error), std::optional<bool>(false));
    LiveForm f;
    f.connectTo(dovecot.host(), dovecot.port(), "demo", "secret");
    QVERIFY(f.waitListed());
    f.startDownload(2, path, Block, true);
    QVERIFY(!f.waitDownloadEnded(30000));
    QVERIFY2(f.prompts.shown.last().text.contains("holds the start of another message"),
             qPrintable(f.prompts.shown.last().text));
    QCOMPARE(fileBytes(path), other.left(3 * Block));
    // The check peeked: message 2 is still unread.
    QCOMPARE(dovecot.isSeen(2, &error), std::optional<bool>(false));
}

QTEST_MAIN(TestDownloadBound)
#include "tst_download_bound.moc"
