// The settings file "settings.ini": the six entries of the main window (host, user name,
// protected password, port, block size, mailbox) and the security choice as Windows-1251 lines with
// CR LF ends, and after them, for a mailbox name Windows-1251 can't hold, that name in UTF-8; where
// it is looked for at start and where it is saved at closing.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class PasswordProtector;
class FileLayer;

namespace settings_text {

using Lines = std::array<std::string, 7>;

// A line ends at CR LF, at a CR alone or at an LF alone (files edited by hand on any system);
// lines the file does not have are empty, lines after the seventh are ignored.
Lines parseLines(std::string_view bytes);
// Each line followed by CR LF.
std::string composeLines(const Lines& lines);

// The eighth line, which parseLines passes over as earlier versions do: empty when there is none.
std::string eighthLine(std::string_view bytes);

// Opens the eighth line when the mailbox has characters Windows-1251 lacks: the whole name in UTF-8
// follows it. The sixth line still holds the name as earlier versions write it, '?' in place of
// those characters; they read it as before, and a file they save has no eighth line.
inline constexpr std::string_view MailboxMarker = "TIDMB1:";
// The eighth line for a mailbox name: the marker and its UTF-8, or empty when Windows-1251 holds
// the name.
std::string mailboxLine(const QString& mailbox);
// The mailbox from the eighth line, or nothing when the line holds no name this version wrote: no
// marker, bytes that are no UTF-8, or a name that does not give `sixthLine` (a sixth line changed
// since, by hand or by an earlier version that kept the eighth line, wins over it).
std::optional<QString> mailboxFromLine(std::string_view eighth, std::string_view sixthLine);

// Opens a protected password line; the Base64 of the protected block follows it. The block is
// sealed together with passwordBinding() of the host, port, user name and security lines.
inline constexpr std::string_view PasswordMarker = "TIDPW3:";
// Earlier forms: sealed with nothing beside the password, and sealed with the host and user name
// alone. Neither says which port and security the password was meant for, so neither is opened:
// such a line loads as no password and is not written again.
inline constexpr std::array<std::string_view, 2> OldPasswordMarkers{"TIDPW1:", "TIDPW2:"};
bool isOldPasswordLine(std::string_view line);

// The bytes a password line is sealed together with: the host, port and user name lines as the
// file holds them and the security choice as the program reads it ("auto" for an empty or unknown
// line), each after its length, so no two sets give the same bytes. A line whose server, port,
// user name or security was changed since (by hand, or by someone who would like the password
// sent to a listener of their own, or over a line without encryption) no longer opens.
std::string passwordBinding(std::string_view host, std::string_view port, std::string_view user,
                            std::string_view security);

} // namespace settings_text

// The entries as the window holds them.
struct SettingsEntries {
    QString host;      // Edit2
    QString user;      // logEdit4
    QString password;  // passEdit5, in the clear
    QString port;      // Edit3
    QString blockSize; // Edit1
    QString mailbox;   // EditMB
    // The security choice as the file words it ("auto", "tls", "starttls", "none"); a file of six
    // lines, from before the choice existed, reads as "auto".
    QString security = QStringLiteral("auto");
};

struct LoadedSettings {
    SettingsEntries entries;
    QString path; // the file that was read
    // The password line is protected, but not in a form this account can turn back (another
    // user's file, a lost key, a host, port, user name or security line changed since it was
    // saved): the password loads empty and the line is kept for the next save.
    bool passwordUnreadable = false;
    // The password line is of an earlier form that is no longer opened: the password loads empty
    // and the next save leaves the line empty unless a password is typed.
    bool passwordInOldForm = false;
};

class SettingsFile {
public:
    struct Places {
        QString workingDir;    // where the file is looked for first
        QString executableDir; // saved here when the folder can be written
        QString userConfigDir; // otherwise here, a folder of the program's own
    };

    SettingsFile(Places places, PasswordProtector& protector, FileLayer& files);

    // The program's own places, its own protector and the system's file layer.
    static SettingsFile forThisProgram();
    static Places defaultPlaces();
    // The places for a program started from executableDir. An installed program (its desktop
    // entry in share/applications beside its bin folder) keeps its settings only in the per-user
    // folder, even where its folder can be written (as root): a system folder holds no one
    // user's settings.
    static Places placesFor(const QString& workingDir, const QString& executableDir,
                            const QString& userConfigDir);
    static bool isInstalledIn(const QString& executableDir);

    static QString fileName() { return QStringLiteral("settings.ini"); }

    // Gets the password protection ready (making its key on first use); an empty text when it
    // can be used, otherwise the reason for the user.
    QString prepareProtection();

    // The file the next load() reads: the working directory's when there is one, otherwise the
    // one save() writes first, otherwise the other; empty when there is none.
    QString loadPath() const;
    // Where save() writes first: beside the executable when that folder can be written,
    // otherwise the per-user folder.
    QString savePath() const;

    // The most a settings file may hold: seven short lines need a few hundred bytes.
    static constexpr std::int64_t MaxBytes = 64 << 10;

    // Nothing when no place holds a file. Throws AppError with the system's message when the file
    // is there but can't be read, when it is not a regular file (a FIFO or a device is not
    // opened in a way that could wait for ever) and when it holds more than MaxBytes. The mailbox
    // comes from the eighth line when that holds one (mailboxFromLine), otherwise from the sixth.
    // An empty or one-space mailbox or block size gets its default.
    std::optional<LoadedSettings> load();
    // Replaces the file in one step (FileLayer::replaceWhole: the file is then readable by its
    // user alone, whatever an existing one allowed), first at savePath(), and when that fails at
    // the other place. Throws AppError with the system's messages when no place can be written.
    // A password line that load() could not turn back is written back unchanged unless another
    // password has been typed since; when the password can't be protected, its line is written
    // empty, never in the clear. A user name or password that Windows-1251 can't hold is written
    // as an empty line rather than with '?' in place of its other characters; such a mailbox name
    // is written whole on the eighth line (mailboxLine).
    void save(const SettingsEntries& entries);

private:
    QString otherSaveDir() const;
    QString preferredSaveDir() const;
    std::string passwordLine(const QString& password, std::string_view binding);

    Places places_;
    PasswordProtector& protector_;
    FileLayer& files_;
    std::optional<std::string> keptPasswordLine_;
};
