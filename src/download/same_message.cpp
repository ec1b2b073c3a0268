#include "download/same_message.h"

#include "session/connection.h"
#include "session/dialogue.h"
#include "session/message_list_model.h"

MessagePlace placeOf(const LineLogin& login, const OpenMailbox& mailbox) {
    return {login.server, login.login, mailbox.name, mailbox.uidValidity};
}

SameMessage findSameMessage(const DownloadJob& job, const MessagePlace& place,
                            const MessageListModel& rows) {
    using Outcome = SameMessage::Outcome;
    // Another server or mailbox may well have a message of that UID, even under the same
    // UIDVALIDITY: it would be another message.
    if (!job.server.empty() &&
        (job.server != place.server || job.user != place.user || job.mailbox != place.mailbox))
        return {Outcome::OtherPlace, -1};
    int row = -1;
    if (job.uid > 0) {
        if (place.uidValidity != job.uidValidity)
            return {Outcome::UidValidityChanged, -1};
        row = rows.rowOfUid(job.uid);
        if (row < 0)
            return {Outcome::Gone, -1};
    } else {
        // Without UIDs the number is all there is: the size tells whether it is the same.
        row = int(job.messageNumber) - 1;
    }
    if (row < 0 || row >= rows.count() || rows.numbers(row).size != job.size)
        return {Outcome::SizeChanged, row};
    return {Outcome::Same, row};
}

SameFile checkSameFile(const DownloadJob& job, const FileLook& found,
                       std::optional<std::int64_t> noted) {
    if (found.kind == FileLook::Kind::Missing)
        return SameFile::Missing;
    // Noted by an older version, which did not note which file it was: the path alone may name
    // any file by now, an empty one taking the message unchecked.
    if (!job.file)
        return SameFile::NoIdentity;
    // Another file put under the name, or the same bytes copied there, is not the download's:
    // only the file it began in is ever added to.
    if (found.kind != FileLook::Kind::Regular || found.identity != job.file)
        return SameFile::NotTheSameFile;
    if (found.length > job.size)
        return SameFile::LongerThanMessage;
    if (noted && found.length < *noted)
        return SameFile::ShorterThanNoted;
    return SameFile::Same;
}
