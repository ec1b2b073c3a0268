/*
 * Settles each connection entry by one order of preference, then decides whether the saved
 * password may go with the result.
 */
#include "cli/entries_choice.h"

#include "imap/tls_policy.h"
#include "session/defaults.h"

namespace cli {

namespace {

// An option wins even when it is empty, while a saved entry that is blank counts as not saved. The
// text is returned untrimmed.
QString pick(const std::optional<QString>& option, const QString* saved, const QString& fallback) {
    if (option)
        return *option;
    if (saved && !saved->trimmed().isEmpty())
        return *saved;
    return fallback;
}

} // namespace

ChosenEntries chooseEntries(const Options& options, const std::optional<SettingsEntries>& saved) {
    const SettingsEntries* s = saved ? &*saved : nullptr;
    ChosenEntries c;
    c.host = pick(options.host, s ? &s->host : nullptr, QString());
    c.port = pick(options.port, s ? &s->port : nullptr, QString::number(defaults::Port));
    c.user = pick(options.user, s ? &s->user : nullptr, QString());
    c.mailbox =
        pick(options.mailbox, s ? &s->mailbox : nullptr, QString::fromLatin1(defaults::Mailbox));
    c.security = pick(options.security, s ? &s->security : nullptr, QStringLiteral("auto"));
    c.blockSize =
        pick(options.blockSize, s ? &s->blockSize : nullptr, QString::number(defaults::BlockSize));
    // The password was sealed for one server, port, user and security: it goes nowhere else.
    const auto mode = [](const QString& name) {
        return imap::securityModeFromName(name.toStdString());
    };
    // The test of s comes first because the later ones read through it. A blank saved port stands
    // for the default port, so it matches that port given as an option. The user must match
    // exactly, the host in any letter case.
    if (s && !s->password.isEmpty() &&
        c.host.trimmed().compare(s->host.trimmed(), Qt::CaseInsensitive) == 0 &&
        c.port.trimmed() ==
            pick(std::nullopt, &s->port, QString::number(defaults::Port)).trimmed() &&
        c.user == s->user && mode(c.security) == mode(s->security))
        c.savedPassword = s->password;
    return c;
}

} // namespace cli
