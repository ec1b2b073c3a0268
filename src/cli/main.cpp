// talviren-imap-get: the program's engine from a terminal, for scripts, servers and cron.
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/run.h"
#include "cli/terminal.h"
#include "session/app_error.h"
#include "store/settings_file.h"
#include "store/user_config_dir.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

// Goes to standard error, so messages don't mix with a help text or other output sent to standard
// output.
void sayError(const QString& text) {
    std::fputs(("talviren-imap-get: " + text + "\n").toLocal8Bit().constData(), stderr);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talviren-imap-get"));
    const cli::ParseResult parsed = cli::parseArguments(QCoreApplication::arguments().mid(1));
    if (!parsed.options) {
        sayError(parsed.error);
        std::fputs("Try 'talviren-imap-get --help'.\n", stderr);
        return cli::Usage;
    }
    const cli::Options& options = *parsed.options;
    // Answered before the settings are touched, so help works even when they can't be read.
    if (options.action == cli::Options::Action::Help) {
        std::fputs(cli::helpText().toLocal8Bit().constData(), stdout);
        return cli::Done;
    }

    // The window's saved entries are the defaults; a settings file that can't be read leaves
    // only the options and the window's own defaults.
    std::optional<SettingsEntries> saved;
    SettingsFile settings = SettingsFile::forThisProgram();
    // An empty path means there is nothing to load, and saved stays empty.
    if (!settings.loadPath().isEmpty()) {
        settings.prepareProtection();
        try {
            if (std::optional<LoadedSettings> loaded = settings.load())
                saved = loaded->entries;
        } catch (const AppError& error) {
            // Reported, but not the end of the run: saved is assigned only after load() has
            // returned, so it is still empty here and chooseEntries() falls back to options and
            // defaults.
            sayError(error.message());
        }
    }
    const cli::ChosenEntries entries = cli::chooseEntries(options, saved);

    QString password;
    // The first source that exists wins. savedPassword is set only when the chosen connection
    // matches the saved one, so an option such as another --host moves on to the next source. A
    // variable that is set but empty still counts, and no question is asked.
    if (entries.savedPassword) {
        password = *entries.savedPassword;
    } else if (qEnvironmentVariableIsSet("TALVIREN_PASSWORD")) {
        password = qEnvironmentVariable("TALVIREN_PASSWORD");
    } else if (cli::stdinIsTerminal()) {
        // The arg() with two texts fills both places in one pass, so a "%2" inside the user name
        // is not replaced by the host.
        const std::optional<QString> typed = cli::readSecretLine(
            QStringLiteral("Password for %1 on %2: ").arg(entries.user, entries.host));
        if (!typed) {
            sayError(QStringLiteral("No password was typed."));
            return cli::LoginRefused;
        }
        password = *typed;
    } else {
        // With no terminal there is nobody to ask, so a cron job ends here with a status instead
        // of waiting for input.
        sayError(QStringLiteral("No password: none is saved for this server, port, user and "
                                "security, TALVIREN_PASSWORD is not set, and standard input is "
                                "not a terminal to ask on."));
        return cli::LoginRefused;
    }
    return cli::run(options, entries, password, {trustStorePath(), unfinishedDownloadsPath()});
}
