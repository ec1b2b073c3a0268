// The settings loader on an arbitrary settings.ini: the seven lines, their Windows-1251 text, the
// protected password line (sealed with its host, port, user name and security, or in an earlier
// form that loads as no password), and the eighth line with a mailbox name in UTF-8.
// What a file loads as must survive a save and a second load unchanged, so that closing the window
// never loses or alters an entry.
//
// The password is opened with a fixed key (bytes 0 to 31), so that the seed corpus can hold a line
// that opens and the fuzzer can mutate it. Files live in a fresh folder on /dev/shm when there is
// one (the file layer flushes every save to the disk), removed at exit.
#include "app/password_protection.h"
#include "app/settings_file.h"
#include "fuzz_check.h"
#include "io/file_layer.h"
#include "session/display_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

struct Fixture {
    std::string dir;
    std::string file;
    SodiumPasswordProtector* protector = nullptr;
    SettingsFile* settings = nullptr;
};

Fixture& fixture() {
    // Never destroyed: the exit handler below still needs the folder's name.
    static Fixture& f = *[] {
        auto* made = new Fixture;
        char pattern[] = "/dev/shm/fuzz-settings-XXXXXX";
        char fallback[] = "/tmp/fuzz-settings-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (dir == nullptr)
            dir = ::mkdtemp(fallback);
        FUZZ_CHECK(dir != nullptr);
        made->dir = dir;
        made->file = made->dir + "/settings.ini";
        const std::string keyPath = made->dir + "/key";
        const int fd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        FUZZ_CHECK(fd >= 0);
        unsigned char key[32];
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<unsigned char>(i);
        FUZZ_CHECK(::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key));
        ::close(fd);
        made->protector = new SodiumPasswordProtector(QString::fromStdString(keyPath));
        const QString folder = QString::fromStdString(made->dir);
        made->settings =
            new SettingsFile({folder, folder, QString()}, *made->protector, FileLayer::system());
        FUZZ_CHECK(made->settings->prepareProtection().isEmpty());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(fixture().dir, ignored);
        });
        return made;
    }();
    return f;
}

void writeInput(const std::string& path, std::string_view bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size());
    FUZZ_CHECK(std::fclose(out) == 0);
}

bool sameEntries(const SettingsEntries& a, const SettingsEntries& b) {
    return a.host == b.host && a.user == b.user && a.password == b.password && a.port == b.port &&
           a.blockSize == b.blockSize && a.mailbox == b.mailbox;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Fixture& f = fixture();

    const settings_text::Lines lines = settings_text::parseLines(input);
    for (const std::string& line : lines)
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(settings_text::parseLines(settings_text::composeLines(lines)) == lines);

    writeInput(f.file, input);
    const std::optional<LoadedSettings> loaded = f.settings->load();
    FUZZ_CHECK(loaded.has_value());
    const SettingsEntries& e = loaded->entries;
    FUZZ_CHECK(e.host == fromCp1251(lines[0]) && e.user == fromCp1251(lines[1]));
    FUZZ_CHECK(e.port == fromCp1251(lines[3]));
    FUZZ_CHECK(!e.blockSize.isEmpty() && e.blockSize != QStringLiteral(" "));
    FUZZ_CHECK(!e.mailbox.isEmpty() && e.mailbox != QStringLiteral(" "));
    // The eighth line is taken only when its name gives the sixth line back.
    const std::optional<QString> fromEighth =
        settings_text::mailboxFromLine(settings_text::eighthLine(input), lines[5]);
    if (fromEighth) {
        FUZZ_CHECK(toCp1251(*fromEighth) == lines[5]);
        if (!fromEighth->isEmpty() && *fromEighth != QStringLiteral(" "))
            FUZZ_CHECK(e.mailbox == *fromEighth);
    } else if (!lines[5].empty() && lines[5] != " ") {
        FUZZ_CHECK(e.mailbox == fromCp1251(lines[5]));
    }
    const bool oldForm = settings_text::isOldPasswordLine(lines[2]);
    FUZZ_CHECK(loaded->passwordInOldForm == oldForm);
    if (!lines[2].starts_with(settings_text::PasswordMarker) && !oldForm)
        FUZZ_CHECK(e.password == fromCp1251(lines[2]) && !loaded->passwordUnreadable);
    if (loaded->passwordUnreadable || oldForm)
        FUZZ_CHECK(e.password.isEmpty());

    // Closing the window saves what was loaded; the next start must show the same.
    f.settings->save(e);
    const std::optional<LoadedSettings> again = f.settings->load();
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(sameEntries(again->entries, e));
    FUZZ_CHECK(again->passwordUnreadable == loaded->passwordUnreadable);
    // A line of an earlier form is not written again.
    FUZZ_CHECK(!again->passwordInOldForm);
    return 0;
}
