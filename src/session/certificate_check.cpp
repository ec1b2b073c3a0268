#include "session/certificate_check.h"

#include "session/prompts.h"
#include "session/trust_store.h"

#include <QCryptographicHash>

namespace {

QString dateText(const QDateTime& when) {
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

QString nameOf(const QStringList& parts) {
    return parts.join(QStringLiteral(", "));
}

QString distinguishedName(const QSslCertificate& certificate, bool issuer) {
    const auto info = [&](QSslCertificate::SubjectInfo field) {
        return issuer ? certificate.issuerInfo(field) : certificate.subjectInfo(field);
    };
    QStringList parts;
    for (const auto field : {QSslCertificate::CommonName, QSslCertificate::Organization,
                             QSslCertificate::OrganizationalUnitName, QSslCertificate::CountryName})
        parts += info(field);
    const QString name = nameOf(parts);
    if (!name.isEmpty())
        return name;
    return issuer ? certificate.issuerDisplayName() : certificate.subjectDisplayName();
}

QString reasonOf(const QSslError& error, const QSslCertificate& certificate, const QString& host) {
    switch (error.error()) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
        return QStringLiteral(
            "it is self-signed: no authority this computer trusts vouches for it");
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return QStringLiteral("it is issued by an authority this computer does not trust");
    case QSslError::HostNameMismatch:
        return QStringLiteral("it is made out for another name, not %1").arg(host);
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
    const QString server = QStringLiteral("%1, port %2").arg(facts.host).arg(facts.port);
    QString text = changed ? QStringLiteral("The certificate of %1 has changed since you last "
                                            "trusted it, and it can't be checked:")
                                 .arg(server)
                           : QStringLiteral("The certificate of %1 can't be checked:").arg(server);
    for (const QString& reason : facts.reasons)
        text += QStringLiteral("\r- ") + reason;
    text += QStringLiteral("\r\rSubject: ") + facts.subject;
    text += QStringLiteral("\rIssuer: ") + facts.issuer;
    text += QStringLiteral("\rValid from %1 to %2")
                .arg(dateText(facts.validFrom), dateText(facts.validTo));
    text += QStringLiteral("\rSHA-256: ") + fingerprint(facts.sha256);
    text += changed ? QStringLiteral("\r\rTrust the new certificate for this server?")
                    : QStringLiteral("\r\rTrust this certificate for this server?");
    return text;
}

bool CertificateCheck::trust(const CertificateFacts& facts) {
    const QString server = TrustStore::serverKey(facts.host, facts.port);
    const std::optional<QByteArray> pinned = store_.pinned(server);
    if (pinned && *pinned == facts.sha256)
        return true;
    if (!prompts_.yesNo(question(facts, pinned.has_value())))
        return false;
    QString error;
    // The user's Yes holds for this connection even when it can't be kept for the next one.
    if (!store_.pin(server, facts.sha256, &error))
        prompts_.warning(QStringLiteral("The certificate could not be remembered: ") + error);
    return true;
}
