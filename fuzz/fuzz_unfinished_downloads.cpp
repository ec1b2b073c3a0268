// The list of unfinished downloads on an arbitrary file: whatever it holds, each record read is
// one the program could have written, and writing the records and reading them again gives the
// same records, so that a save never loses or alters a download the program offers to continue.
#include "download/unfinished_downloads.h"
#include "fuzz_check.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::vector<UnfinishedDownload> records = UnfinishedDownloads::parse(text);
    FUZZ_CHECK(records.size() <= UnfinishedDownloads::MaxRecords);
    for (const UnfinishedDownload& r : records) {
        FUZZ_CHECK(UnfinishedDownloads::isWhole(r));
        FUZZ_CHECK(r.uid > 0 && r.size > 0 && r.bytesOnDisk >= 0 && r.bytesOnDisk <= r.size);
    }
    const QByteArray saved = UnfinishedDownloads::serialise(records);
    FUZZ_CHECK(UnfinishedDownloads::parse(saved) == records);
    FUZZ_CHECK(UnfinishedDownloads::serialise(UnfinishedDownloads::parse(saved)) == saved);
    return 0;
}
