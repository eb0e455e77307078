// skftool's key, signature, encryption, digest and request commands against
// a virtual token, with the openssl command on the other side: what the token
// signs or encrypts, openssl verifies or decrypts, and the other way round.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "skftool_fixture.h"

namespace skf_test {
namespace {

std::string host_digest_hex(const EVP_MD* md, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) (hex += digits[digest[i] >> 4]) += digits[digest[i] & 15];
  return hex + "\n";
}

// A token with the application "bank" and the container "keys", which holds
// an SM2 signing pair whose public key is in token.pem.
class SkftoolKeys : public SkftoolBank {
protected:
  void SetUp() override {
    SkftoolBank::SetUp();
    expect(0, "container create bank keys" + std::string(pin));
    expect(0, "key gen bank keys " + at("token.pem") + pin);
  }
};

TEST_F(SkftoolToken, DigestsEqualOpenSSL) {
  struct algorithm {
    const char* name;
    const EVP_MD* md;
  };
  for (const algorithm& a : {algorithm{"sm3", EVP_sm3()}, {"sha1", EVP_sha1()}, {"sha256", EVP_sha256()}})
    for (size_t length : {0, 1, 3000}) {
      const std::string data = pattern(length, static_cast<unsigned>(length));
      EXPECT_EQ(expect(0, std::string("digest ") + a.name + " " + file("data", data)), host_digest_hex(a.md, data))
          << a.name << " of " << length << " bytes";
    }
  // The SM2 Z goes only with SM3, and an identity only with a public key.
  openssl_key("peer");
  expect(2, "digest sha256 --pubkey " + at("peer.pub") + " " + at("data"));
  expect(2, "digest sm3 --id alice " + at("data"));
  expect(2, "digest md5 " + at("data"));
}

TEST_F(SkftoolKeys, TokenSignaturesVerifiedByOpenSSL) {
  struct signing_case {
    size_t length;
    const char* id;  // empty for the default
  };
  for (const signing_case& c : {signing_case{0, ""}, {1, ""}, {100, "alice@example.com"}, {5000, ""}, {5000, "b"}}) {
    const std::string doc = file("doc", pattern(c.length, 3));
    const std::string id = c.id[0] ? c.id : "1234567812345678";
    expect(0, "sign bank keys " + doc + " " + at("doc.sig") + (c.id[0] ? std::string(" --id ") + c.id : "") + pin);
    EXPECT_EQ(openssl("dgst -sm3 -verify " + at("token.pem") + " -signature " + at("doc.sig") + " -sigopt distid:" +
                      id + " " + doc),
              "Verified OK\n")
        << c.length << " bytes, identity " << id;
    // The identity is part of what is signed.
    openssl("dgst -sm3 -verify " + at("token.pem") + " -signature " + at("doc.sig") + " -sigopt distid:x" + id + " " +
                doc,
            1);
  }
  // From standard input to standard output, raw r || s, checked by the token.
  expect(0, "sign bank keys --format raw" + std::string(pin) + " < " + at("doc") + " > " + at("raw.sig"));
  EXPECT_EQ(slurp(at("raw.sig")).size(), 64u);
  EXPECT_EQ(expect(0, "verify bank keys " + at("raw.sig") + " " + at("doc") + " --format raw"), "Signature verified.\n");
}

TEST_F(SkftoolKeys, OpenSSLSignaturesVerifiedByTheToken) {
  openssl_key("peer");
  const std::string doc = file("doc", pattern(777, 5));
  openssl("dgst -sm3 -sign " + at("peer.key") + " -sigopt distid:1234567812345678 -out " + at("doc.sig") + " " + doc);
  expect(0, "verify --pubkey " + at("peer.pub") + " " + at("doc.sig") + " " + doc);
  openssl("dgst -sm3 -sign " + at("peer.key") + " -sigopt distid:carol -out " + at("carol.sig") + " " + doc);
  expect(0, "verify --pubkey " + at("peer.pub") + " " + at("carol.sig") + " " + doc + " --id carol");

  // A changed document, another identity, another key: refused.
  const std::string changed = file("changed", pattern(777, 6));
  EXPECT_NE(expect(1, "verify --pubkey " + at("peer.pub") + " " + at("doc.sig") + " " + changed).find("SAR_HASHNOTEQUALERR"),
            std::string::npos);
  expect(1, "verify --pubkey " + at("peer.pub") + " " + at("carol.sig") + " " + doc);
  expect(1, "verify bank keys " + at("doc.sig") + " " + doc);
}

TEST_F(SkftoolKeys, RequestSignedByTheTokenIsAcceptedByOpenSSL) {
  expect(0, "req bank keys --subject '/CN=Alice Example/O=Example \\/ Co' " + at("req.pem") + pin);
  EXPECT_EQ(openssl("req -verify -in " + at("req.pem") + " -noout -vfyopt distid:1234567812345678"),
            "Certificate request self-signature verify OK\n");
  EXPECT_NE(openssl("req -in " + at("req.pem") + " -noout -subject").find("CN = Alice Example, O = Example / Co"),
            std::string::npos);
  EXPECT_EQ(openssl("req -in " + at("req.pem") + " -noout -pubkey"), slurp(at("token.pem")));

  // Another identity signs for another Z.
  expect(0, "req bank keys --subject /CN=Bob --id bob@example.com " + at("bob.pem") + pin);
  EXPECT_EQ(openssl("req -verify -in " + at("bob.pem") + " -noout -vfyopt distid:bob@example.com"),
            "Certificate request self-signature verify OK\n");
  // (openssl req exits 0 either way; its words tell.)
  EXPECT_NE(shell("openssl req -verify -in " + at("bob.pem") + " -noout -vfyopt distid:1234567812345678").output.find(
                "verify failure"),
            std::string::npos);

  // A test CA issues the certificate; signatures check against it.
  openssl_key("ca");
  openssl("req -x509 -new -key " + at("ca.key") + " -sm3 -sigopt distid:1234567812345678 -subj /CN=CA -days 1 -out " +
          at("ca.crt"));
  openssl("x509 -req -in " + at("req.pem") + " -vfyopt distid:1234567812345678 -CA " + at("ca.crt") + " -CAkey " +
          at("ca.key") + " -CAcreateserial -sm3 -sigopt distid:1234567812345678 -days 1 -out " + at("user.crt"));
  expect(0, "cert import bank keys sign " + at("user.crt") + pin);
  const std::string doc = file("doc", "pay 100 to Bob\n");
  expect(0, "sign bank keys " + doc + " " + at("doc.sig") + pin);
  expect(0, "verify --pubkey " + at("user.crt") + " " + at("doc.sig") + " " + doc);

  expect(2, "req bank keys " + at("x.pem"));
  for (const char* subject : {"CN=NoSlash", "/CN", "/=x", "/XYZZY=1", "/CN="})
    expect(2, std::string("req bank keys --subject '") + subject + "' " + at("x.pem"));
}

TEST_F(SkftoolKeys, EncryptionRoundTripsWithOpenSSL) {
  openssl_key("peer");
  for (size_t length : {1, 32, 100, 255}) {
    const std::string plain = file("plain", pattern(length, 9));
    // The token encrypts to an openssl key; openssl decrypts.
    expect(0, "encrypt --pubkey " + at("peer.pub") + " " + plain + " " + at("to-peer.der"));
    openssl("pkeyutl -decrypt -inkey " + at("peer.key") + " -in " + at("to-peer.der") + " -out " + at("back"));
    EXPECT_EQ(slurp(at("back")), slurp(plain)) << length;
    // openssl encrypts to the container's key; the token decrypts.
    openssl("pkeyutl -encrypt -pubin -inkey " + at("token.pem") + " -in " + plain + " -out " + at("to-token.der"));
    expect(0, "decrypt bank keys sign " + at("to-token.der") + " " + at("back") + pin);
    EXPECT_EQ(slurp(at("back")), slurp(plain)) << length;
  }
  // The container's public key from the token, standard streams both ways.
  expect(0, "encrypt bank keys sign < " + at("plain") + " > " + at("own.der"));
  expect(0, "decrypt bank keys sign" + std::string(pin) + " < " + at("own.der") + " > " + at("back"));
  EXPECT_EQ(slurp(at("back")), slurp(at("plain")));

  // Wrong PIN, nothing to encrypt, input that is no ciphertext, no such pair.
  expect(5, "decrypt bank keys sign " + at("own.der") + " --pin wrong");
  expect(2, "encrypt bank keys sign " + file("empty", ""));
  expect(2, "decrypt bank keys sign " + at("empty") + pin);
  expect(2, "decrypt bank keys sign " + at("plain") + pin);
  expect(2, "encrypt bank keys both " + at("plain"));
  expect(6, "encrypt bank keys exchange " + at("plain"));
}

TEST_F(SkftoolKeys, BadInputIsRefused) {
  const std::string doc = file("doc", "text");
  const std::string empty = file("empty", "");
  expect(0, "sign bank keys " + doc + " " + at("doc.sig") + pin);
  // Missing application or container, wrong PIN, no key of that kind.
  expect(6, "sign nosuch keys " + doc + pin);
  expect(6, "sign bank nosuch " + doc + pin);
  EXPECT_NE(expect(5, "sign bank keys " + doc + " --pin wrong").find("tries left"), std::string::npos);
  expect(0, "container create bank empty" + std::string(pin));
  expect(6, "key export bank empty sign");
  expect(6, "key export bank keys exchange");
  // Empty or malformed inputs.
  expect(2, "verify bank keys " + empty + " " + doc);
  expect(2, "verify bank keys " + at("doc.sig") + " " + doc + " --format raw");
  expect(2, "verify --pubkey " + doc + " " + at("doc.sig") + " " + doc);
  expect(7, "verify bank keys " + at("missing.sig") + " " + doc);
  expect(7, "sign bank keys " + at("missing") + pin);
  expect(2, "sign bank keys " + doc + " --id ''");
  expect(2, "sign bank keys " + doc + " --format pem");
  expect(2, "key gen bank");
  // A key that is not SM2.
  openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + at("p256.key"));
  openssl("pkey -in " + at("p256.key") + " -pubout -out " + at("p256.pub"));
  EXPECT_NE(expect(2, "verify --pubkey " + at("p256.pub") + " " + at("doc.sig") + " " + doc).find("not an SM2 key"),
            std::string::npos);
}

}  // namespace
}  // namespace skf_test
