// The downloads that stopped before their end, remembered between runs of the program so that the
// next start can offer to continue them. One small file per user, beside the TLS store, replaced
// whole on every change, so a crash leaves either the old list or the new one.
//
// The file: a version line, then one download a line, its fields parted by a tab; the text fields
// percent-encoded (tabs, line ends and any byte of a path or a mailbox survive), the numbers in
// decimal. A line that can't be read is passed over; a file of another version holds nothing, and
// the next save writes it afresh. Version 2 adds the identity of the download's file (device and
// inode) as the last two fields, empty when it is not known; the lines of a version 1 file are
// read as records without it, which are never taken up (see DownloadMemory::offer).
#pragma once

#include "download/download_job.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class FileLayer;

class UnfinishedDownloads {
public:
    // A file larger than this is taken for something else and holds nothing.
    static constexpr std::int64_t MaxFileBytes = 1024 * 1024;
    // The most records kept; remembering more drops the oldest.
    static constexpr std::size_t MaxRecords = 1000;

    UnfinishedDownloads(QString filePath, FileLayer& files);

    static QString fileName() { return QStringLiteral("unfinished-downloads"); }
    const QString& filePath() const { return filePath_; }

    // Every record the file holds; lines that can't be read are passed over. A missing file, or
    // one that can't be read, is none.
    std::vector<UnfinishedDownload> all() const;
    // Those of one server, user and mailbox, in the order they were remembered.
    std::vector<UnfinishedDownload> of(const std::string& server, const std::string& user,
                                       const std::string& mailbox) const;
    // Adds the record, or replaces the one for the same file (one file holds one download) and
    // makes it the newest. A record that would not read back is refused, as is a change to a
    // file that is there but can't be read: false with the reason in *error.
    bool remember(const UnfinishedDownload& record, QString* error);
    // Drops the record for that file, if any (no write when there is none).
    bool forget(const std::string& path, QString* error);

    // The text of the file and back; parse keeps the last record for a path and the newest
    // MaxRecords, so what it gives is what remember() could have written.
    static QByteArray serialise(const std::vector<UnfinishedDownload>& records);
    static std::vector<UnfinishedDownload> parse(const QByteArray& text);
    // Whether a record is one that parse() reads back.
    static bool isWhole(const UnfinishedDownload& record);

private:
    // The records, or false with the reason when the file is there but can't be read.
    bool load(std::vector<UnfinishedDownload>* records, QString* error) const;
    bool save(const std::vector<UnfinishedDownload>& records, QString* error);

    QString filePath_;
    FileLayer& files_;
};
