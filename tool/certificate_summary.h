#pragma once
// What the tool shows of one DER certificate, read with OpenSSL.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

struct CertificateSummary {
  QString subject;    // X.500 string, attributes in their encoded order
  QString issuer;
  QString notBefore;  // "%1年%2月%3日 %4:%5:%6", UTC
  QString notAfter;
  QString version;
  QString serialNumber;        // hexadecimal
  QString signatureAlgorithm;  // e.g. SM2-with-SM3
  QString publicKeyAlgorithm;  // "SM2", "RSA", ...
  int publicKeyBits = 0;
  QString publicKey;  // hexadecimal
  QByteArray der;     // the certificate as decoded (the first of a PKCS #7 bundle)
};

// A DER X.509 certificate, or a DER PKCS #7 bundle holding one; nothing
// when neither decodes.
std::optional<CertificateSummary> summarizeCertificate(const QByteArray& encoded);

// The "name: value" rows of the details page, in display order.
QList<QPair<QString, QString>> certificateDetails(const CertificateSummary& summary);
