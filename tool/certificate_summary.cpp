/*
 * Turns an encoded certificate into the display strings of a CertificateSummary, using OpenSSL.
 * The input may be a DER X.509 certificate or a signed PKCS#7 bundle, in which case the first
 * certificate is used. Helper functions each format one part of the certificate, such as names,
 * times, serial, signature algorithm and public key, and return an empty string when OpenSSL
 * fails. certificateDetails then lays the summary out as the label and value pairs of the viewer's
 * details table.
 */
#include "certificate_summary.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// Lets unique_ptr release each OpenSSL object with its own free function.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

X509Ptr decodeCertificate(const QByteArray& encoded) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(encoded.constData());
  const unsigned char* at = bytes;
  // d2i_X509 advances the pointer it is given, so at is reset before the PKCS#7 attempt.
  X509Ptr certificate(d2i_X509(nullptr, &at, encoded.size()));
  if (certificate) return certificate;
  at = bytes;
  Pkcs7Ptr bundle(d2i_PKCS7(nullptr, &at, encoded.size()));
  // Only a signed bundle that has a signed-data part is accepted; any other PKCS#7 type gives
  // null.
  if (!bundle || !PKCS7_type_is_signed(bundle.get()) || !bundle->d.sign) return nullptr;
  STACK_OF(X509)* certificates = bundle->d.sign->cert;
  if (!certificates || sk_X509_num(certificates) < 1) return nullptr;
  // The first certificate is duplicated because the bundle, which owns it, is freed on return.
  return X509Ptr(X509_dup(sk_X509_value(certificates, 0)));
}

QString bioText(BIO* bio) {
  char* data = nullptr;
  // Memory BIO data is not NUL-terminated, so the returned length bounds the conversion.
  const long length = BIO_get_mem_data(bio, &data);
  return QString::fromUtf8(data, int(length));
}

// Attributes in their encoded order, separated by ", ", values in UTF-8.
QString nameText(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // Clearing ASN1_STRFLGS_ESC_MSB stops bytes above 0x7F from being escaped, so UTF-8 converted
  // values stay readable text.
  const unsigned long flags = (XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_RFC2253 |
                               ASN1_STRFLGS_UTF8_CONVERT) & ~ASN1_STRFLGS_ESC_MSB;
  // A negative result gives an empty string instead of partial output.
  if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return {};
  return bioText(bio.get());
}

QString timeText(const ASN1_TIME* time) {
  struct tm parts {};
  if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return {};
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; fields are not zero-padded, so
  // 7 minutes shows as "7".
  return QStringLiteral("%1年%2月%3日 %4:%5:%6")
      .arg(parts.tm_year + 1900)
      .arg(parts.tm_mon + 1)
      .arg(parts.tm_mday)
      .arg(parts.tm_hour)
      .arg(parts.tm_min)
      .arg(parts.tm_sec);
}

QString hexText(const unsigned char* bytes, size_t length) {
  // Bytes 0x0a 0xff become "0A FF".
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), int(length)).toHex(' ').toUpper());
}

QString keyAlgorithm(EVP_PKEY* key) {
  // A key of SM2 type, or an EC key on the group named SM2, is reported as SM2; other EC keys give
  // "ECC (group)", and anything else gives the type name.
  if (EVP_PKEY_is_a(key, "SM2")) return QStringLiteral("SM2");
  char group[64] = {};
  size_t groupLength = 0;
  if (EVP_PKEY_is_a(key, "EC") && EVP_PKEY_get_group_name(key, group, sizeof group, &groupLength) == 1)
    return QString::fromLatin1(group) == QLatin1String("SM2") ? QStringLiteral("SM2")
                                                               : QStringLiteral("ECC (%1)").arg(group);
  return QString::fromLatin1(EVP_PKEY_get0_type_name(key));
}

void readPublicKey(X509* certificate, CertificateSummary& summary) {
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (!key) return;
  summary.publicKeyAlgorithm = keyAlgorithm(key);
  summary.publicKeyBits = EVP_PKEY_get_bits(key);
  const unsigned char* bits = nullptr;
  int length = 0;
  X509_PUBKEY* publicKey = X509_get_X509_PUBKEY(certificate);
  // The hex is of the raw public-key bytes of the SubjectPublicKeyInfo, without the algorithm
  // identifier.
  if (publicKey && X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, publicKey) == 1)
    summary.publicKey = hexText(bits, size_t(length));
}

QString serialText(X509* certificate) {
  BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
  if (!serial) return {};
  // BN_bn2hex returns uppercase hex without leading zeros, and its buffer must be released with
  // OPENSSL_free.
  char* hex = BN_bn2hex(serial.get());
  const QString text = QString::fromLatin1(hex);
  OPENSSL_free(hex);
  return text;
}

QString signatureName(X509* certificate) {
  const int nid = X509_get_signature_nid(certificate);
  if (nid == NID_SM2_with_SM3) return QStringLiteral("SM2-with-SM3");
  const char* name = OBJ_nid2ln(nid);
  // Signature identifiers with no long name give an empty string.
  return name ? QString::fromLatin1(name) : QString();
}

}  // namespace

std::optional<CertificateSummary> summarizeCertificate(const QByteArray& encoded) {
  // Empty input is refused before it reaches OpenSSL.
  if (encoded.isEmpty()) return std::nullopt;
  X509Ptr certificate = decodeCertificate(encoded);
  if (!certificate) return std::nullopt;
  CertificateSummary summary;
  summary.subject = nameText(X509_get_subject_name(certificate.get()));
  summary.issuer = nameText(X509_get_issuer_name(certificate.get()));
  summary.notBefore = timeText(X509_get0_notBefore(certificate.get()));
  summary.notAfter = timeText(X509_get0_notAfter(certificate.get()));
  // The stored version number is zero-based, so a stored 2 shows as "V3".
  summary.version = QStringLiteral("V%1").arg(X509_get_version(certificate.get()) + 1);
  summary.serialNumber = serialText(certificate.get());
  summary.signatureAlgorithm = signatureName(certificate.get());
  readPublicKey(certificate.get(), summary);
  unsigned char* der = nullptr;
  // The certificate is re-encoded so der holds the single certificate even when the input was a
  // PKCS#7 bundle; if encoding fails, der stays empty.
  const int length = i2d_X509(certificate.get(), &der);
  if (length > 0) summary.der = QByteArray(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  return summary;
}

QList<QPair<QString, QString>> certificateDetails(const CertificateSummary& summary) {
  // RSA at 2048 bits gives "RSA (2048 Bits)"; when the bit count is 0 or less, only the algorithm
  // name shows.
  const QString key = summary.publicKeyBits > 0
                          ? QStringLiteral("%1 (%2 Bits)").arg(summary.publicKeyAlgorithm).arg(summary.publicKeyBits)
                          : summary.publicKeyAlgorithm;
  // This order is the row order of the viewer's details table.
  return {
      {QStringLiteral("版本"), summary.version},
      {QStringLiteral("序列号"), summary.serialNumber},
      {QStringLiteral("签名算法"), summary.signatureAlgorithm},
      {QStringLiteral("颁发者"), summary.issuer},
      {QStringLiteral("有效期从"), summary.notBefore},
      {QStringLiteral("到"), summary.notAfter},
      {QStringLiteral("使用者"), summary.subject},
      {QStringLiteral("公钥"), key},
      {QStringLiteral("公钥值"), summary.publicKey},
  };
}
