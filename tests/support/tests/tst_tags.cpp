// The tag sequence of the tests against the tags the program sends: the same words, in the same
// order, from a new window on and across connections.
#include "form_fixture.h"
#include "session/dialogue.h"
#include "tags.h"
#include "test_environment.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class TestTags : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void sequence_data();
    void sequence();
    void followsTheWindow();
};

void TestTags::sequence_data() {
    QTest::addColumn<qint64>("first");
    QTest::addColumn<QStringList>("tags");
    QTest::newRow("from the start") << qint64(1) << QStringList{"bb1", "bb2", "bb3"};
    QTest::newRow("across a power of ten") << qint64(9) << QStringList{"bb9", "bb10", "bb11"};
    QTest::newRow("zero") << qint64(0) << QStringList{"bb0", "bb1"};
}

void TestTags::sequence() {
    QFETCH(qint64, first);
    QFETCH(QStringList, tags);
    TagSequence sequence(first);
    for (const QString& tag : tags) {
        QCOMPARE(QString::fromStdString(sequence.next()), tag);
        QCOMPARE(QString::fromStdString(sequence.last()), tag);
    }
    QCOMPARE(TagSequence(first).nextText(), tags.first());
}

// What the window sends, as a server sees it: the sequence read from a new window names its
// commands, the first connection's and the next one's.
void TestTags::followsTheWindow() {
    FormFixture f;
    f.form->Edit2->setText("127.0.0.1");
    TagSequence tags(f.form->connection());
    f.connectAndAccept();
    f.form->connection().sendCommand(f.form->dialogue(), "NOOP");
    f.form->connection().sendCommand(f.form->dialogue(), "CHECK");
    const std::string noop = tags.next();
    const std::string check = tags.next();
    QCOMPARE(f.socket.takeSent(), noop + " NOOP\r\n" + check + " CHECK\r\n");
    QCOMPARE(tags.last(), std::string("bb3"));
    f.form->Button2->click();
    f.connectAndAccept();
    f.form->connection().sendCommand(f.form->dialogue(), "NOOP");
    QCOMPARE(f.socket.takeSent(), tags.next() + " NOOP\r\n");
}

QTEST_MAIN(TestTags)
#include "tst_tags.moc"
