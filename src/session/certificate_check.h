// The question about a server certificate that failed the system's checks: what the user is shown
// (host, port and SHA-256 fingerprint first, then the reasons in plain words, the validity, and the
// subject and issuer as the certificate names them, made safe to show), and what the answer does:
// Yes pins the certificate for that server, No refuses it. A certificate pinned before is taken
// without a question; one that differs from the pinned one is asked about again, in words that say
// it has changed.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

class Prompts;
class TrustStore;

struct CertificateFacts {
    QString host; // as typed
    int port = 0;
    QStringList reasons; // in plain words, one per problem
    QString subject;     // the certificate's own words, made safe to show (session/display_text.h)
    QString issuer;
    QDateTime validFrom;
    QDateTime validTo;
    QByteArray sha256; // of the certificate's DER form
};

// The facts of the server's own certificate and the checks it failed.
CertificateFacts certificateFacts(const QSslCertificate& certificate,
                                  const QList<QSslError>& errors, const QString& host, int port);

class CertificateCheck {
public:
    CertificateCheck(TrustStore& store, Prompts& prompts);

    // Whether the handshake may go on with this certificate; asks the user unless it is pinned.
    bool trust(const CertificateFacts& facts);

    // The question's text; `changed` when another certificate was pinned for the server.
    static QString question(const CertificateFacts& facts, bool changed);
    // "AB:CD:..." in upper-case hexadecimal.
    static QString fingerprint(const QByteArray& sha256);

private:
    TrustStore& store_;
    Prompts& prompts_;
};
