// The file layer's open of a download's file: never through a link, never waiting on a FIFO,
// only a regular file, a new one readable by its user alone; and what is read, shortened and
// told apart through the open handle rather than the name.
#include "bytes.h"
#include "io/file_identity.h"
#include "io/file_layer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "links_and_fifos.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// The file layer takes paths as bytes; encodeName turns the QString into the encoding the system
// uses for file names.
std::string bytesPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

// The tests that touch the disk make a temporary folder of their own, so they share no files and
// can run in any order.
class TestFileLayer : public QObject {
    Q_OBJECT
private slots:
    void refused_data();
    void refused();
    void newFileIsPrivate();
    void truncateEmptiesAnExistingFile();
    void appendNeedsAFile();
    void readAtAndTruncateThroughTheHandle();
    void identityFollowsTheFileNotTheName();
    void lookAtNeverFollows_data();
    void lookAtNeverFollows();
};

// Crosses the kinds of path with both open modes, because neither may get past the check: eight
// rows where links and FIFOs can be made, two for the folder elsewhere.
void TestFileLayer::refused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("truncate");
    QTest::addColumn<QString>("reason");
    const QString notRegular = "it is not a regular file (a pipe or a device, say)";
    const QString link = "it is a link; the program does not write through links";
    for (const bool truncate : {true, false}) {
        const char* mode = truncate ? "truncate: " : "append: ";
        if (LinksAndFifos) {
            QTest::newRow(QByteArray(mode) + "FIFO") << "fifo" << truncate << notRegular;
            QTest::newRow(QByteArray(mode) + "dangling link") << "dangling" << truncate << link;
            QTest::newRow(QByteArray(mode) + "link to a file") << "link" << truncate << link;
        }
        QTest::newRow(QByteArray(mode) + "folder") << "folder" << truncate << notRegular;
    }
}

void TestFileLayer::refused() {
    QFETCH(QString, kind);
    QFETCH(bool, truncate);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("m");
    // Only the "link" row creates this file. In the "dangling" row it must still be absent after
    // the open.
    const QString target = dir.filePath("target");
    if (kind == "fifo")
        QVERIFY(makeFifo(path));
    else if (kind == "dangling")
        QVERIFY(QFile::link(target, path));
    else if (kind == "link") {
        // The contents let the last check notice a truncate or a write that went through the link.
        writeBytes(target, "kept");
        QVERIFY(QFile::link(target, path));
    } else
        QVERIFY(QDir().mkpath(path));
    std::string error;
    // An open that waited for a reader of the FIFO would end the test here instead of hanging.
    watchdog(60);
    // Opening a FIFO for writing normally blocks until some process opens it for reading, and
    // nobody does here, so the refusal has to come without waiting.
    const std::unique_ptr<FileWriter> file = FileLayer::system().open(
        bytesPath(path), truncate ? FileLayer::Mode::Truncate : FileLayer::Mode::Append, &error);
    watchdog(0);
    QVERIFY(!file);
    QCOMPARE(QString::fromStdString(error), "Cannot open file \"" + path + "\": " + reason);
    // Opening a dangling link with permission to create would make the file it points to, so a
    // refusal alone is not enough: the target must not have appeared.
    if (kind == "dangling")
        QVERIFY(!QFileInfo::exists(target));
    if (kind == "link")
        QCOMPARE(fileBytes(target), QByteArray("kept"));
}

void TestFileLayer::newFileIsPrivate() {
#ifdef _WIN32
    QSKIP("file modes are Linux's; on Windows the file takes its folder's access rights");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath("m");
    // The umask takes bits away from the mode a program asks for. A strict one such as 077 would
    // turn 0666 into 0600 and let the test pass wrongly; with 0 the file shows exactly what was
    // asked. It applies to the whole process, so it is put back before any check can leave the
    // function.
    const mode_t before = ::umask(0);
    std::string error;
    const std::unique_ptr<FileWriter> file =
        FileLayer::system().open(bytesPath(path), FileLayer::Mode::Truncate, &error);
    ::umask(before);
    QVERIFY2(file, error.c_str());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits: 0100600 for a
    // regular file becomes 0600.
    QCOMPARE(int(st.st_mode & 07777), 0600);
#endif
}

void TestFileLayer::truncateEmptiesAnExistingFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("m");
    writeBytes(path, "old bytes");
    std::string error;
    const std::unique_ptr<FileWriter> file =
        FileLayer::system().open(bytesPath(path), FileLayer::Mode::Truncate, &error);
    QVERIFY2(file, error.c_str());
    // The length is already 0 before anything is written. Without the emptying, "new" written over
    // "old bytes" would leave "new bytes".
    QCOMPARE(file->length(), 0);
    QVERIFY(file->write("new", &error));
    QVERIFY(file->close(&error));
    QCOMPARE(fileBytes(path), QByteArray("new"));
}

// Append continues a file that is already there. For a missing one it returns no writer, gives the
// system's reason in the message and leaves no empty file behind.
void TestFileLayer::appendNeedsAFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("m");
    std::string error;
    QVERIFY(!FileLayer::system().open(bytesPath(path), FileLayer::Mode::Append, &error));
    QCOMPARE(QString::fromStdString(error),
             "Cannot open file \"" + path + "\": No such file or directory");
    QVERIFY(!QFileInfo::exists(path));
}

void TestFileLayer::readAtAndTruncateThroughTheHandle() {
    QTemporaryDir dir;
    const QString path = dir.filePath("m");
    writeBytes(path, "0123456789");
    std::string error;
    const std::unique_ptr<FileWriter> file =
        FileLayer::system().open(bytesPath(path), FileLayer::Mode::Append, &error);
    QVERIFY2(file, error.c_str());
    QVERIFY(file->write("abc", &error));
    std::string read;
    // After the append the file holds "0123456789abc", so four bytes from offset 8 are "89ab", the
    // last two of them written through this same handle.
    QVERIFY(file->readAt(8, 4, &read));
    QCOMPARE(read, std::string("89ab"));
    // Bytes 10 to 13 are asked for and the file ends after byte 12; a read that cannot be filled
    // fails as a whole.
    QVERIFY(!file->readAt(10, 4, &read)); // past the end
    // The name moved away: the handle still reads and shortens the file it opened.
    QVERIFY(QFile::rename(path, dir.filePath("moved")));
    // Puts a second file under the old name, so that any step going by name would hit this one and
    // show in the last check.
    writeBytes(path, "another file");
    QVERIFY(file->truncate(5, &error));
    QCOMPARE(file->length(), 5);
    // The write must land at the new end, giving "01234X"; a position left at the old end, 13,
    // would leave a gap in between.
    QVERIFY(file->write("X", &error));
    QVERIFY(file->close(&error));
    QCOMPARE(fileBytes(dir.filePath("moved")), QByteArray("01234X"));
    QCOMPARE(fileBytes(path), QByteArray("another file"));
}

void TestFileLayer::identityFollowsTheFileNotTheName() {
    QTemporaryDir dir;
    const QString path = dir.filePath("m");
    writeBytes(path, "bytes");
    std::string error;
    const std::unique_ptr<FileWriter> file =
        FileLayer::system().open(bytesPath(path), FileLayer::Mode::Append, &error);
    QVERIFY2(file, error.c_str());
    QVERIFY(file->identity());
    // The identity found through the name and the one held by the open handle must be equal while
    // the name still leads to that file.
    QCOMPARE(lookAt(bytesPath(path)).identity, file->identity());
    QVERIFY(file->stillAt(5));
    // The same bytes under the same name, but another file.
    QVERIFY(QFile::rename(path, dir.filePath("moved")));
    // The first file is renamed and not deleted, so it still exists and the system cannot give its
    // identity to the new file. Name, length and contents all match, which leaves only the
    // identity to tell them apart.
    writeBytes(path, "bytes");
    QVERIFY(lookAt(bytesPath(path)).identity != file->identity());
    QVERIFY(!file->stillAt(5));
    // A link to the file in its place is not its name either.
    if (LinksAndFifos) {
        QVERIFY(QFile::remove(path));
        // The link leads to the very file the handle has open, so a check that followed it would
        // wrongly find a match.
        QVERIFY(QFile::link(dir.filePath("moved"), path));
        QVERIFY(!file->stillAt(5));
    }
}

void TestFileLayer::lookAtNeverFollows_data() {
    QTest::addColumn<QString>("kind");
    // The expected kind is stored as an int, which a test column takes without registering the
    // enum with Qt.
    QTest::addColumn<int>("expected");
    QTest::newRow("missing") << "missing" << int(FileLook::Kind::Missing);
    QTest::newRow("regular") << "regular" << int(FileLook::Kind::Regular);
    if (LinksAndFifos) {
        QTest::newRow("link to a file") << "link" << int(FileLook::Kind::Other);
        QTest::newRow("dangling link") << "dangling" << int(FileLook::Kind::Other);
        QTest::newRow("FIFO") << "fifo" << int(FileLook::Kind::Other);
    }
    QTest::newRow("folder") << "folder" << int(FileLook::Kind::Other);
}

void TestFileLayer::lookAtNeverFollows() {
    QFETCH(QString, kind);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("m");
    // The target has the same five bytes as the regular file, so a look that followed the link
    // would report a regular file of length 5 and fail. For "missing" no branch below applies and
    // the path stays absent.
    writeBytes(dir.filePath("target"), "12345");
    if (kind == "regular")
        writeBytes(path, "12345");
    else if (kind == "link")
        QVERIFY(QFile::link(dir.filePath("target"), path));
    else if (kind == "dangling")
        QVERIFY(QFile::link(dir.filePath("absent"), path));
    else if (kind == "fifo")
        QVERIFY(makeFifo(path));
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    watchdog(60);
    const FileLook look = lookAt(bytesPath(path));
    watchdog(0);
    QCOMPARE(int(look.kind), expected);
    // Length and identity are given for a regular file only; the other kinds have -1 and no
    // identity, even a link whose target has both.
    QCOMPARE(look.length, kind == "regular" ? 5 : -1);
    QCOMPARE(bool(look.identity), kind == "regular");
}

QTEST_MAIN(TestFileLayer)
#include "tst_file_layer.moc"
