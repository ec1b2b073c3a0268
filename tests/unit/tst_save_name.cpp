// The file name the save dialog proposes from a message's subject, and the folder it opens in.
#include "download/save_name.h"

#include <QDir>
#include <QStandardPaths>
#include <QtTest>

// Checks how a subject becomes a file name and which folder the name is proposed in.
// fileNameForMessage does the cleaning and takes the message number for subjects that leave
// nothing usable; SaveProposal puts a folder before such a name and remembers the folder of the
// last path handed to chosen. The tables with 78 and 79 letters are built for a MaxFileNameLength
// of 80 and have to change with it.
class TestSaveName : public QObject {
    Q_OBJECT
private slots:
    void fileName_data();
    void fileName();
    void cutNeverSplitsACharacter_data();
    void cutNeverSplitsACharacter();
    void folderIsTheLastOneChosen();
};

void TestSaveName::fileName_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "Quarterly report" << qint64(3) << "Quarterly report";
    QTest::newRow("as the list holds it, with its space") << " Hello" << qint64(1) << "Hello";
    // The raw string lets the backslash and the quote stand unescaped. Nine refused characters
    // between ten letters give nine underscores.
    QTest::newRow("every character Windows refuses")
        << R"(a\b/c:d*e?f"g<h>i|j)" << qint64(1) << "a_b_c_d_e_f_g_h_i_j";
    QTest::newRow("control characters")
        << QStringLiteral("a\u0001b\u007fc\u009bd") << qint64(1) << "a_b_c_d";
    // Tab, CR and LF are control characters too, so white space must be folded before those are
    // replaced, or underscores would appear here.
    QTest::newRow("white space runs") << "a \t\r\n  b" << qint64(1) << "a b";
    QTest::newRow("Re: keeps its words")
        << "Re: Invoice 2024/11" << qint64(1) << "Re_ Invoice 2024_11";
    // Dots and spaces are mixed at the end, so they have to be stripped together; one pass for
    // each would leave some behind.
    QTest::newRow("trailing dots and spaces") << "Wait for it... . " << qint64(1) << "Wait for it";
    QTest::newRow("leading dots: no hidden file") << "..profile" << qint64(1) << "profile";
    QTest::newRow("Unicode kept") << QStringLiteral("Привет, Renée ✓") << qint64(1)
                                  << QStringLiteral("Привет, Renée ✓");
    QTest::newRow("no subject") << "" << qint64(12) << "message 12";
    QTest::newRow("absent field, a single space") << " " << qint64(7) << "message 7";
    QTest::newRow("nothing but refused dots") << " ... " << qint64(4) << "message 4";
    // The fallback name is for an empty result. Replaced characters leave underscores, so this one
    // counts as a name.
    QTest::newRow("only refused characters stay as _") << "???" << qint64(4) << "___";
    QTest::newRow("device name") << "CON" << qint64(1) << "CON_";
    QTest::newRow("device name in any case") << "nul" << qint64(1) << "nul_";
    // Windows reserves the device name with an extension too, so the underscore goes before the
    // dot; "aux.txt_" would still be the device.
    QTest::newRow("device name with an extension") << "aux.txt" << qint64(1) << "aux_.txt";
    QTest::newRow("numbered device") << "COM1" << qint64(1) << "COM1_";
    QTest::newRow("printer port") << "lpt9" << qint64(1) << "lpt9_";
    // The part before the dot is compared without its trailing space, but the space itself is kept
    // and the underscore follows it.
    QTest::newRow("device name then a space") << "PRN .log" << qint64(1) << "PRN _.log";
    QTest::newRow("longer than a device") << "CONTRACT" << qint64(1) << "CONTRACT";
    QTest::newRow("COM without digit") << "COMA" << qint64(1) << "COMA";
    QTest::newRow("cut to the length")
        << QString(100, u'x') << qint64(1) << QString(MaxFileNameLength, u'x');
    // The two spaces fold into one, which becomes unit 80 and survives the cut. Trimming must
    // therefore run again after cutting, leaving 79 letters.
    QTest::newRow("cut, then the spaces before the cut go")
        << QString(79, u'x') + QStringLiteral("  tail") << qint64(1) << QString(79, u'x');
}

void TestSaveName::fileName() {
    QFETCH(QString, subject);
    QFETCH(qint64, number);
    QFETCH(QString, expected);
    QCOMPARE(fileNameForMessage(subject, number), expected);
}

void TestSaveName::cutNeverSplitsACharacter_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("expected");
    // U+1F600 is two UTF-16 units; at the limit its second would be cut off.
    const QString smile = QStringLiteral("\U0001F600");
    QTest::newRow("surrogate pair at the limit")
        << QString(79, u'a') + smile + QStringLiteral("b") << QString(79, u'a');
    // "e" and a combining acute accent: the accent stays with its letter or both go.
    QTest::newRow("combining accent at the limit")
        << QString(79, u'a') + QStringLiteral("e\u0301z") << QString(79, u'a');
    // 78 letters and the pair make exactly 80 units, so the emoji stays and only the "b" is cut.
    QTest::newRow("pair that fits")
        << QString(78, u'a') + smile + QStringLiteral("b") << QString(78, u'a') + smile;
}

void TestSaveName::cutNeverSplitsACharacter() {
    QFETCH(QString, subject);
    QFETCH(QString, expected);
    const QString name = fileNameForMessage(subject, 1);
    QCOMPARE(name, expected);
    QVERIFY(name.size() <= MaxFileNameLength);
}

void TestSaveName::folderIsTheLastOneChosen() {
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The expected folder falls back to the home folder when the system names no download folder,
    // and this has to match what SaveProposal does.
    if (downloads.isEmpty())
        downloads = QDir::homePath();
    SaveProposal proposal;
    QCOMPARE(proposal.propose(" Report", 1), QDir(downloads).filePath("Report"));
    const QDir root(QDir::tempPath());
    // chosen takes the full path of a file and only its folder is kept, so "old.msg" does not
    // appear in the next proposal. The test never creates these folders; the paths are only
    // compared.
    proposal.chosen(root.filePath("mail/kept/old.msg"));
    QCOMPARE(proposal.propose(" Report", 1), root.filePath("mail/kept/Report"));
    QCOMPARE(proposal.propose("", 5), root.filePath("mail/kept/message 5"));
    // A later choice replaces the earlier folder.
    proposal.chosen(root.filePath("other/x"));
    QCOMPARE(proposal.propose("a/b", 1), root.filePath("other/a_b"));
}

QTEST_GUILESS_MAIN(TestSaveName)
#include "tst_save_name.moc"
