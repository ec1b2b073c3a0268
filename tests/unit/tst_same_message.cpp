// Whether a download may go on: its message found again among the rows of the session it would go
// on in (by UID under the same UIDVALIDITY, or by number where the server gave no UIDs), and its
// file the one it began in, of a length the download can go on from.
#include "download/same_message.h"
#include "session/message_list_model.h"

#include <QtTest>

// Checks the two decisions made before a download goes on: findSameMessage looks for the job's
// message among the listed rows, and checkSameFile compares the file found on disk with the one
// noted in the job. The rows of both tables start from the same sample job and change one thing or
// a few, so the outcome can be traced to that change. Q_DECLARE_METATYPE lets these types be table
// columns, which QtTest stores as meta types.
Q_DECLARE_METATYPE(SameMessage::Outcome)
Q_DECLARE_METATYPE(SameFile)
Q_DECLARE_METATYPE(DownloadJob)
Q_DECLARE_METATYPE(MessagePlace)
Q_DECLARE_METATYPE(FileLook)
Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(std::optional<std::int64_t>)

namespace {

// The job that the tables vary: message 3, UID 70 under UIDVALIDITY 42, 5000 bytes long. Changing
// a value here changes the meaning of many rows below, since their UIDs, sizes and file identities
// are chosen to match it.
DownloadJob job() {
    DownloadJob j;
    j.valid = true;
    j.messageNumber = 3;
    j.uid = 70;
    j.uidValidity = 42;
    j.size = 5000;
    j.sizeText = "5000";
    j.path = "/tmp/msg.eml";
    j.file = FileIdentity{2049, 131};
    j.blockSize = 20000;
    j.server = "mail.example.org:143";
    j.user = "ivan";
    j.mailbox = "Work";
    return j;
}

// The place the job was started in, so a row that uses it unchanged passes the comparison of place
// and UIDVALIDITY.
const MessagePlace Here{"mail.example.org:143", "ivan", "Work", 42};

// Rows of the given sizes (empty: none listed), with UIDs firstUid, firstUid + 10, ... (none
// when firstUid is 0).
void fill(MessageListModel& rows, const std::vector<std::string>& sizes, std::uint64_t firstUid) {
    std::vector<MessageRow> all;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        MessageRow row;
        row.number = std::int64_t(i + 1);
        // Without the test for 0, a list meant to have no UIDs would get 0, 10, 20 and so on, and
        // its later rows would seem to have real ones.
        row.uid = firstUid > 0 ? firstUid + 10 * std::uint64_t(i) : 0;
        // std::stoll throws on an empty string, so an unlisted size is mapped to NoSize first.
        row.size = sizes[i].empty() ? imap::NoSize : std::stoll(sizes[i]);
        all.push_back(row);
    }
    rows.addRows(std::move(all));
}

// The default identity is the one in job(), so a case that gives only a length is about the length
// alone.
FileLook regular(std::int64_t length, FileIdentity identity = {2049, 131}) {
    return {FileLook::Kind::Regular, length, identity};
}

} // namespace

class TestSameMessage : public QObject {
    Q_OBJECT
private slots:
    void message_data();
    void message();
    void file_data();
    void file();
};

// The expected row is an index from 0, while message numbers start at 1: message 3 is row 2. With
// firstUid 50 the rows carry UIDs 50, 60 and 70, so the job's UID 70 is found at row 2.
void TestSameMessage::message_data() {
    QTest::addColumn<DownloadJob>("job");
    QTest::addColumn<MessagePlace>("place");
    QTest::addColumn<std::uint64_t>("firstUid");
    QTest::addColumn<std::vector<std::string>>("sizes");
    QTest::addColumn<SameMessage::Outcome>("outcome");
    QTest::addColumn<int>("row");
    using O = SameMessage::Outcome;
    using U = std::uint64_t;
    const std::vector<std::string> three{"100", "200", "5000"};
    QTest::newRow("same row") << job() << Here << U(50) << three << O::Same << 2;
    // Other messages went: the UID finds it one row up.
    QTest::newRow("moved up") << job() << Here << U(60) << std::vector<std::string>{"200", "5000"}
                              << O::Same << 1;
    QTest::newRow("moved down") << job() << Here << U(40)
                                << std::vector<std::string>{"1", "100", "200", "5000"} << O::Same
                                << 3;
    // The UIDs are 80, 90 and 100. Row 2 has the right number and size, yet a job with a UID is
    // not matched by those.
    QTest::newRow("UID not listed") << job() << Here << U(80) << three << O::Gone << -1;
    QTest::newRow("UIDs of a server that gave none")
        << job() << Here << U(0) << three << O::Gone << -1;
    QTest::newRow("size changed") << job() << Here << U(50)
                                  << std::vector<std::string>{"100", "200", "5001"}
                                  << O::SizeChanged << 2;
    // An unknown size counts as a changed one, since nothing shows that it is still 5000. The row
    // is reported all the same.
    QTest::newRow("no size listed")
        << job() << Here << U(50) << std::vector<std::string>{"100", "200", ""} << O::SizeChanged
        << 2;
    // UID 70 is in the list, but a UID has meaning only under its own UIDVALIDITY, so it may now
    // name another message and no row is given.
    QTest::newRow("uidvalidity changed")
        << job() << MessagePlace{Here.server, Here.user, Here.mailbox, 43} << U(50) << three
        << O::UidValidityChanged << -1;
    // The port is part of the server text, so the same host on another port is another place.
    QTest::newRow("other server") << job()
                                  << MessagePlace{"mail.example.org:993", "ivan", "Work", 42}
                                  << U(50) << three << O::OtherPlace << -1;
    QTest::newRow("other user") << job() << MessagePlace{Here.server, "olga", "Work", 42} << U(50)
                                << three << O::OtherPlace << -1;
    QTest::newRow("other mailbox") << job() << MessagePlace{Here.server, "ivan", "INBOX", 42}
                                   << U(50) << three << O::OtherPlace << -1;
    // Only the server is cleared; the user and mailbox still match. An empty server is taken as
    // not noted, not as a different one.
    DownloadJob noPlace = job();
    noPlace.server.clear();
    QTest::newRow("no place noted: this one") << noPlace << Here << U(50) << three << O::Same << 2;
    DownloadJob byNumber = job();
    byNumber.uid = 0;
    QTest::newRow("no UIDs: by number") << byNumber << Here << U(0) << three << O::Same << 2;
    // Number 3 now has 300 bytes. The 5000 at number 4 is not searched for: without UIDs only the
    // number decides which row is looked at.
    QTest::newRow("no UIDs: another size at the number")
        << byNumber << Here << U(0) << std::vector<std::string>{"100", "200", "300", "5000"}
        << O::SizeChanged << 2;
    // The outcome still carries row 2, computed from the number, though the list has just rows 0
    // and 1. A caller must look at the outcome before it uses the row as an index.
    QTest::newRow("no UIDs: number beyond the rows")
        << byNumber << Here << U(0) << std::vector<std::string>{"100", "200"} << O::SizeChanged
        << 2;
    QTest::newRow("no UIDs: no rows")
        << byNumber << Here << U(0) << std::vector<std::string>{} << O::SizeChanged << 2;
}

void TestSameMessage::message() {
    QFETCH(DownloadJob, job);
    QFETCH(MessagePlace, place);
    QFETCH(std::uint64_t, firstUid);
    QFETCH(std::vector<std::string>, sizes);
    QFETCH(SameMessage::Outcome, outcome);
    QFETCH(int, row);
    MessageListModel rows;
    // The model has to be filled before the search, which reads the rows as they stand at the
    // call.
    fill(rows, sizes, firstUid);
    const SameMessage found = findSameMessage(job, place, rows);
    QCOMPARE(found.outcome, outcome);
    QCOMPARE(found.row, row);
}

// The length must lie between the noted length, where there is one, and the message's 5000 bytes,
// both ends included: with 2000 noted, 1999 is too short, 2000 and 3000 pass, and 5001 is too
// long.
void TestSameMessage::file_data() {
    QTest::addColumn<DownloadJob>("job");
    QTest::addColumn<FileLook>("found");
    QTest::addColumn<std::optional<std::int64_t>>("noted");
    QTest::addColumn<SameFile>("result");
    const std::optional<std::int64_t> none;
    const std::optional<std::int64_t> noted = 2000;
    QTest::newRow("same, part") << job() << regular(2000) << none << SameFile::Same;
    QTest::newRow("same, empty") << job() << regular(0) << none << SameFile::Same;
    // A file that already holds all 5000 bytes is still the same file; being complete is no
    // separate result here.
    QTest::newRow("same, whole") << job() << regular(5000) << none << SameFile::Same;
    QTest::newRow("same, as noted") << job() << regular(2000) << noted << SameFile::Same;
    QTest::newRow("longer than noted") << job() << regular(3000) << noted << SameFile::Same;
    QTest::newRow("shorter than noted")
        << job() << regular(1999) << noted << SameFile::ShorterThanNoted;
    // Resume goes on from a shorter file's real length, once its end is checked.
    QTest::newRow("shorter, nothing noted") << job() << regular(1) << none << SameFile::Same;
    QTest::newRow("longer than the message")
        << job() << regular(5001) << none << SameFile::LongerThanMessage;
    QTest::newRow("longer than the message, noted")
        << job() << regular(5001) << noted << SameFile::LongerThanMessage;
    QTest::newRow("missing") << job() << FileLook{FileLook::Kind::Missing, -1, std::nullopt}
                             << noted << SameFile::Missing;
    // The length is right in this case and the next, so the identity alone has to tell the files
    // apart. Both of its parts count, as an inode number is unique only within one device.
    QTest::newRow("other inode") << job() << regular(2000, {2049, 132}) << none
                                 << SameFile::NotTheSameFile;
    QTest::newRow("other device") << job() << regular(2000, {2050, 131}) << none
                                  << SameFile::NotTheSameFile;
    QTest::newRow("a link or a folder")
        << job() << FileLook{FileLook::Kind::Other, -1, std::nullopt} << none
        << SameFile::NotTheSameFile;
    // With no identity in the job a fitting length proves nothing, so the answer is NoIdentity and
    // not Same.
    DownloadJob unknown = job();
    unknown.file.reset();
    QTest::newRow("which file not noted")
        << unknown << regular(2000) << noted << SameFile::NoIdentity;
    // A missing file is reported as missing even when the job has no identity, so that check has
    // to come first.
    QTest::newRow("which file not noted, missing")
        << unknown << FileLook{FileLook::Kind::Missing, -1, std::nullopt} << noted
        << SameFile::Missing;
}

void TestSameMessage::file() {
    QFETCH(DownloadJob, job);
    QFETCH(FileLook, found);
    QFETCH(std::optional<std::int64_t>, noted);
    QFETCH(SameFile, result);
    QCOMPARE(checkSameFile(job, found, noted), result);
}

QTEST_GUILESS_MAIN(TestSameMessage)
#include "tst_same_message.moc"
