// Whether a download can go on: its message is still the one it began with, in the same place,
// and its file is still the one it began in. Resume (by the user or by the program after a lost
// line) and the offer of a remembered download after a listing ask the same questions; each says
// the answer in its own words.
#pragma once

#include "download/download_job.h"
#include "io/file_identity.h"

#include <cstdint>
#include <optional>
#include <string>

struct LineLogin;
class MessageListModel;
struct OpenMailbox;

// The session a download would go on in.
struct MessagePlace {
    std::string server;
    std::string user;
    std::string mailbox;
    std::uint64_t uidValidity = 0;
};

// The place of the line logged in as `login` with `mailbox` open.
MessagePlace placeOf(const LineLogin& login, const OpenMailbox& mailbox);

struct SameMessage {
    enum class Outcome {
        Same,
        OtherPlace,         // another server, login or mailbox
        UidValidityChanged, // the mailbox was rebuilt: its UIDs name other messages
        Gone,               // no row holds the message's UID (or its number)
        SizeChanged,        // the row's size is not the one the download began with
    };
    Outcome outcome = Outcome::Gone;
    int row = -1; // where the message is now (with Same), or where its UID or number points
};

// The message of the job among the rows listed in `place`. A job that names no place (begun
// before places were noted) is taken to be of this one; one without a UID is found by its number,
// the size telling whether it is still the same message.
SameMessage findSameMessage(const DownloadJob& job, const MessagePlace& place,
                            const MessageListModel& rows);

enum class SameFile {
    Same,
    Missing,           // nothing of that name
    NoIdentity,        // the job does not say which file it began in
    NotTheSameFile,    // another file, a link or not a regular file, under the name
    LongerThanMessage, // more bytes than the message has
    ShorterThanNoted,  // fewer bytes than were noted as downloaded
};

// Whether the file found at the job's path is the one the download began in. `noted`: the bytes
// noted as downloaded, when a shorter file can't be taken up (a remembered download); without it
// a shorter file goes on from its real length.
SameFile checkSameFile(const DownloadJob& job, const FileLook& found,
                       std::optional<std::int64_t> noted = std::nullopt);
