#include "store/settings_file.h"

#include "imap/tls_policy.h"
#include "io/file_layer.h"
#include "io/regular_file.h"
#include "session/app_error.h"
#include "session/defaults.h"
#include "session/display_text.h"
#include "store/app_info.h"
#include "store/password_protection.h"
#include "store/user_config_dir.h"
#include "text/cp1251.h"
#include "text/secure_bytes.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>

#include <tuple>
#include <utility>
#include <vector>

#ifdef _WIN32
// Qt reads a file's access list only when asked to; its plain answer on Windows looks at the
// read-only attribute, which a folder the user may not write to need not have.
extern Q_CORE_EXPORT int qt_ntfs_permission_lookup;
#endif

namespace {

bool folderIsWritable(const QString& folder) {
#ifdef _WIN32
    ++qt_ntfs_permission_lookup;
    const bool writable = QFileInfo(folder).isWritable();
    --qt_ntfs_permission_lookup;
    return writable;
#else
    return QFileInfo(folder).isWritable();
#endif
}

} // namespace

namespace settings_text {

namespace {

// The first `count` lines; lines the file does not have are empty.
std::vector<std::string> firstLines(std::string_view bytes, std::size_t count) {
    std::vector<std::string> lines(count);
    std::size_t pos = 0;
    for (std::string& line : lines) {
        if (pos >= bytes.size())
            break;
        const std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            line = std::string(bytes.substr(pos));
            pos = bytes.size();
            break;
        }
        line = std::string(bytes.substr(pos, end - pos));
        pos = end + 1;
        if (bytes[end] == '\r' && pos < bytes.size() && bytes[pos] == '\n')
            ++pos;
    }
    return lines;
}

} // namespace

Lines parseLines(std::string_view bytes) {
    std::vector<std::string> found = firstLines(bytes, std::tuple_size_v<Lines>);
    Lines lines;
    std::move(found.begin(), found.end(), lines.begin());
    return lines;
}

std::string eighthLine(std::string_view bytes) {
    return std::move(firstLines(bytes, 8).back());
}

std::string mailboxLine(const QString& mailbox) {
    if (fitsCp1251(mailbox))
        return {};
    return std::string(MailboxMarker) + mailbox.toUtf8().toStdString();
}

std::optional<QString> mailboxFromLine(std::string_view eighth, std::string_view sixthLine) {
    if (!eighth.starts_with(MailboxMarker))
        return std::nullopt;
    const std::string_view utf8 = eighth.substr(MailboxMarker.size());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = decoder.decode(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
    if (decoder.hasError() || toCp1251(name) != sixthLine)
        return std::nullopt;
    return name;
}

bool isOldPasswordLine(std::string_view line) {
    for (const std::string_view marker : OldPasswordMarkers)
        if (line.starts_with(marker))
            return true;
    return false;
}

std::string passwordBinding(std::string_view host, std::string_view port, std::string_view user,
                            std::string_view security) {
    std::string bytes;
    for (const auto& [name, value] : {std::pair{"host", host}, std::pair{"port", port},
                                      std::pair{"user", user}, std::pair{"security", security}}) {
        if (!bytes.empty())
            bytes += ' ';
        bytes += name;
        bytes += ' ' + std::to_string(value.size()) + ':';
        bytes += value;
    }
    return bytes;
}

std::string composeLines(const Lines& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

} // namespace settings_text

namespace {

QString joined(const QString& dir) {
    return dir.isEmpty() ? QString() : QDir(dir).filePath(SettingsFile::fileName());
}

bool isSpaceOrEmpty(const QString& text) {
    return text.isEmpty() || text == QStringLiteral(" ");
}

std::string readAll(const QString& path) {
    RegularFileRead read = readRegularFileUpTo(path, SettingsFile::MaxBytes);
    if (read.outcome != RegularFileRead::Outcome::Read)
        throw AppError(read.error);
    return std::move(read.bytes);
}

// The security choice as the program reads the line: the word it saves for it.
std::string_view securityWord(std::string_view line) {
    return imap::securityModeName(imap::securityModeFromName(line));
}

std::optional<std::string> base64Block(std::string_view base64) {
    const QByteArray::FromBase64Result block =
        QByteArray::fromBase64Encoding(QByteArray(base64.data(), qsizetype(base64.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!block)
        return std::nullopt;
    return block.decoded.toStdString();
}

// What a user name or password line holds: the entry as Windows-1251 bytes, or an empty line
// when the entry has characters that code page lacks ('?' in their place would be another name
// or password).
std::string wholeOrEmpty(const QString& entry) {
    return fitsCp1251(entry) ? toCp1251(entry) : std::string();
}

} // namespace

SettingsFile::SettingsFile(Places places, PasswordProtector& protector, FileLayer& files)
    : places_(std::move(places)), protector_(protector), files_(files) {}

SettingsFile SettingsFile::forThisProgram() {
    return SettingsFile(defaultPlaces(), PasswordProtector::forThisUser(), FileLayer::system());
}

SettingsFile::Places SettingsFile::defaultPlaces() {
    return placesFor(QDir::currentPath(), QCoreApplication::applicationDirPath(), userConfigDir());
}

SettingsFile::Places SettingsFile::placesFor(const QString& workingDir,
                                             const QString& executableDir,
                                             const QString& userConfigDir) {
    if (isInstalledIn(executableDir))
        return {workingDir, QString(), userConfigDir};
    return {workingDir, executableDir, userConfigDir};
}

bool SettingsFile::isInstalledIn(const QString& executableDir) {
    if (executableDir.isEmpty())
        return false;
#ifdef _WIN32
    // The installer puts its uninstaller beside the program; the portable zip has none.
    return QFileInfo::exists(executableDir + QLatin1Char('/') + AppInfo::Uninstaller);
#else
    return QFileInfo::exists(executableDir + QStringLiteral("/../share/applications/") +
                             AppInfo::Id + QStringLiteral(".desktop"));
#endif
}

QString SettingsFile::prepareProtection() {
    return protector_.prepare();
}

QString SettingsFile::preferredSaveDir() const {
    // A program installed where the user can't write (a system folder) keeps its settings in
    // the user's own folder instead, so the window can still be closed.
    if (!places_.executableDir.isEmpty() && folderIsWritable(places_.executableDir))
        return places_.executableDir;
    return places_.userConfigDir.isEmpty() ? places_.executableDir : places_.userConfigDir;
}

QString SettingsFile::otherSaveDir() const {
    const QString first = preferredSaveDir();
    const QString other =
        first == places_.executableDir ? places_.userConfigDir : places_.executableDir;
    return other == first ? QString() : other;
}

QString SettingsFile::savePath() const {
    return joined(preferredSaveDir());
}

QString SettingsFile::loadPath() const {
    for (const QString& dir : {places_.workingDir, preferredSaveDir(), otherSaveDir()}) {
        const QString path = joined(dir);
        if (!path.isEmpty() && QFileInfo::exists(path))
            return path;
    }
    return {};
}

std::optional<LoadedSettings> SettingsFile::load() {
    keptPasswordLine_.reset();
    const QString path = loadPath();
    if (path.isEmpty())
        return std::nullopt;
    const std::string bytes = readAll(path);
    const settings_text::Lines lines = settings_text::parseLines(bytes);

    LoadedSettings loaded;
    loaded.path = path;
    SettingsEntries& e = loaded.entries;
    e.host = fromCp1251(lines[0]);
    e.user = fromCp1251(lines[1]);
    e.port = fromCp1251(lines[3]);
    e.blockSize = fromCp1251(lines[4]);
    e.mailbox = settings_text::mailboxFromLine(settings_text::eighthLine(bytes), lines[5])
                    .value_or(fromCp1251(lines[5]));
    e.security = QString::fromLatin1(imap::securityModeName(imap::securityModeFromName(lines[6])));

    const std::string& passwordLine = lines[2];
    const std::string_view line = passwordLine;
    const std::string_view marker = settings_text::PasswordMarker;
    if (line.starts_with(marker)) {
        std::optional<std::string> plain;
        if (const auto block = base64Block(line.substr(marker.size())))
            plain = protector_.unprotect(
                *block, settings_text::passwordBinding(lines[0], lines[3], lines[1],
                                                       securityWord(lines[6])));
        if (plain) {
            // The field keeps a copy of its own, out of reach; this one goes.
            e.password = fromCp1251(*plain);
            SecureBytes::wipe(*plain);
        } else {
            // Taking the marker text as the password would send it to the server and protect it
            // again at closing, losing the real one for good.
            loaded.passwordUnreadable = true;
            keptPasswordLine_ = passwordLine;
        }
    } else if (settings_text::isOldPasswordLine(line)) {
        // Sealed without its port and security: opened, it could be sent to whatever port and
        // over whatever line the file names now. Kept, it would never open again.
        loaded.passwordInOldForm = true;
    } else {
        // A password saved in the clear (an older file, or edited by hand); protected at closing.
        e.password = fromCp1251(passwordLine);
    }

    if (isSpaceOrEmpty(e.mailbox))
        e.mailbox = QString::fromLatin1(defaults::Mailbox);
    if (isSpaceOrEmpty(e.blockSize))
        e.blockSize = QString::number(defaults::BlockSize);
    return loaded;
}

std::string SettingsFile::passwordLine(const QString& password, std::string_view binding) {
    if (keptPasswordLine_ && password.isEmpty())
        return *keptPasswordLine_;
    if (password.isEmpty() || !fitsCp1251(password))
        return {};
    const SecureBytes plain = cp1251::secretFromUtf16(
        {reinterpret_cast<const char16_t*>(password.constData()), std::size_t(password.size())});
    const std::optional<std::string> block = protector_.protect(plain.view(), binding);
    if (!block)
        return {}; // the user was told at start that the password can't be kept
    const QByteArray base64 =
        QByteArray(block->data(), qsizetype(block->size())).toBase64(QByteArray::Base64Encoding);
    return std::string(settings_text::PasswordMarker) + base64.toStdString();
}

void SettingsFile::save(const SettingsEntries& entries) {
    const std::string host = toCp1251(entries.host);
    const std::string user = wholeOrEmpty(entries.user);
    const std::string port = toCp1251(entries.port);
    const std::string security(securityWord(toCp1251(entries.security)));
    std::string bytes = settings_text::composeLines(
        {host, user,
         passwordLine(entries.password, settings_text::passwordBinding(host, port, user, security)),
         port, toCp1251(entries.blockSize), toCp1251(entries.mailbox), security});
    if (const std::string mailbox = settings_text::mailboxLine(entries.mailbox); !mailbox.empty())
        bytes += mailbox + "\r\n";

    QStringList errors;
    for (const QString& dir : {preferredSaveDir(), otherSaveDir()}) {
        if (dir.isEmpty())
            continue;
        if (!QDir().mkpath(dir)) {
            errors << QStringLiteral("Cannot create folder \"%1\"").arg(dir);
            continue;
        }
        std::string error;
        if (files_.replaceWhole(QFile::encodeName(joined(dir)).toStdString(), bytes, &error))
            return;
        errors << QString::fromLocal8Bit(error.c_str());
    }
    if (errors.isEmpty())
        errors << QStringLiteral("No folder to save \"%1\" in").arg(fileName());
    throw AppError(errors.join(QLatin1Char('\r')));
}
