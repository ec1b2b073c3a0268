#include "session/certificate_check.h"

#include "session/display_text.h"
#include "session/prompts.h"
#include "session/trust_store.h"

#include <QCryptographicHash>

namespace {

const QString UnknownAuthority =
    QStringLiteral("it is issued by an authority this computer does not know or trust");

QString dateText(const QDateTime& when) {
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

// A certificate's names are the server's words: each value is made safe on its own (so a line
// break in one can't pose as a line of the question), and the whole name is cut like any other.
QString distinguishedName(const QSslCertificate& certificate, bool issuer) {
    const auto info = [&](QSslCertificate::SubjectInfo field) {
        return issuer ? certificate.issuerInfo(field) : certificate.subjectInfo(field);
    };
    QStringList parts;
    for (const auto field : {QSslCertificate::CommonName, QSslCertificate::Organization,
                             QSslCertificate::OrganizationalUnitName, QSslCertificate::CountryName})
        for (const QString& value : info(field))
            parts += safeText(value);
    const QString name = parts.join(QStringLiteral(", "));
    return safeText(name.isEmpty() ? (issuer ? certificate.issuerDisplayName()
                                             : certificate.subjectDisplayName())
                                   : name);
}

QString reasonOf(const QSslError& error, const QSslCertificate& certificate, const QString& host) {
    switch (error.error()) {
    case QSslError::SelfSignedCertificate:
        // Qt's word for a certificate that names itself as its issuer; the certificate itself
        // says whether it is signed with its own key.
        if (certificate.isSelfSigned())
            return QStringLiteral(
                "it is self-signed: no authority this computer trusts vouches for it");
        return UnknownAuthority;
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return UnknownAuthority;
    case QSslError::HostNameMismatch:
        return QStringLiteral("it is made out for another name, not %1").arg(safeText(host));
    case QSslError::CertificateExpired:
        return QStringLiteral("it expired on %1").arg(dateText(certificate.expiryDate()));
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("it is not valid before %1")
            .arg(dateText(certificate.effectiveDate()));
    default:
        return error.errorString();
    }
}

} // namespace

CertificateFacts certificateFacts(const QSslCertificate& certificate,
                                  const QList<QSslError>& errors, const QString& host, int port) {
    CertificateFacts facts;
    facts.host = host;
    facts.port = port;
    for (const QSslError& error : errors) {
        // Errors about other certificates of the chain are told through the server's own.
        const QString reason = reasonOf(error, certificate, host);
        if (!facts.reasons.contains(reason))
            facts.reasons << reason;
    }
    facts.subject = distinguishedName(certificate, false);
    facts.issuer = distinguishedName(certificate, true);
    facts.validFrom = certificate.effectiveDate();
    facts.validTo = certificate.expiryDate();
    facts.sha256 = certificate.digest(QCryptographicHash::Sha256);
    return facts;
}

CertificateCheck::CertificateCheck(TrustStore& store, Prompts& prompts)
    : store_(store), prompts_(prompts) {}

QString CertificateCheck::fingerprint(const QByteArray& sha256) {
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

QString CertificateCheck::question(const CertificateFacts& facts, bool changed) {
    // What the program itself knows comes first: the server the user asked for and the
    // fingerprint. The certificate's own words follow, where whatever they hold can no longer
    // push those out of sight.
    QString text = QStringLiteral("Server: %1, port %2").arg(safeText(facts.host)).arg(facts.port);
    text += QStringLiteral("\rSHA-256: ") + fingerprint(facts.sha256);
    text += changed ? QStringLiteral("\r\rThe certificate of this server has changed since you "
                                     "last trusted it, and it can't be checked:")
                    : QStringLiteral("\r\rThe certificate of this server can't be checked:");
    for (const QString& reason : facts.reasons)
        text += QStringLiteral("\r- ") + reason;
    text += QStringLiteral("\r\rValid from %1 to %2")
                .arg(dateText(facts.validFrom), dateText(facts.validTo));
    text += QStringLiteral("\rSubject: ") + facts.subject;
    text += QStringLiteral("\rIssuer: ") + facts.issuer;
    text += changed ? QStringLiteral("\r\rTrust the new certificate for this server?")
                    : QStringLiteral("\r\rTrust this certificate for this server?");
    return text;
}

bool CertificateCheck::trust(const CertificateFacts& facts) {
    const QString server = TrustStore::serverKey(facts.host, facts.port);
    const std::optional<QByteArray> pinned = store_.pinned(server);
    if (pinned && *pinned == facts.sha256)
        return true;
    if (!prompts_.yesNo(question(facts, pinned.has_value()), Prompts::EnterGives::No))
        return false;
    QString error;
    // The user's Yes holds for this connection even when it can't be kept for the next one.
    if (!store_.pin(server, facts.sha256, &error))
        prompts_.warning(QStringLiteral("The certificate could not be remembered: ") + error);
    return true;
}
