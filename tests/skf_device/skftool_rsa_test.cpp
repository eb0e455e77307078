// skftool with RSA keys on a virtual token: pairs made by the token, their
// public keys, PKCS #1 v1.5 signatures and certificate requests, checked by
// the openssl command both ways; the container's key decides the scheme.
#include <gtest/gtest.h>

#include <string>

#include "skftool_fixture.h"

namespace skf_test {
namespace {

class SkftoolRsa : public SkftoolBank {
protected:
  // A container NAME with a signing pair made by the token (RSA of `rsa_bits`,
  // or SM2 for 0); its public key in NAME.pem.
  std::string container_with_key(const std::string& name, int rsa_bits) {
    expect(0, "container create bank " + name + pin);
    expect(0, "key gen bank " + name + " " + at(name + ".pem") +
                  (rsa_bits ? " --rsa " + std::to_string(rsa_bits) : std::string()) + pin);
    return at(name + ".pem");
  }
};

struct digest_case {
  const char* option;  // what --digest is given, or "" for the default
  const char* name;    // the digest as openssl names it
};
constexpr digest_case digests[] = {{"", "sha256"}, {"sha1", "sha1"}, {"sha256", "sha256"}};

std::string digest_option(const digest_case& d) { return d.option[0] ? std::string(" --digest ") + d.option : ""; }

TEST_F(SkftoolRsa, TokenSignaturesAndRequestsAreAcceptedByOpenSSL) {
  const std::string doc = file("doc", pattern(3000, 7));
  const std::string changed = file("changed", pattern(3000, 8));
  for (int bits : {1024, 2048}) {
    const std::string name = "rsa" + std::to_string(bits);
    const std::string pem = container_with_key(name, bits);
    EXPECT_NE(openssl("pkey -pubin -in " + pem + " -noout -text").find("Public-Key: (" + std::to_string(bits) + " bit)"),
              std::string::npos);
    expect(0, "key export bank " + name + " sign " + at("exported.pem"));
    EXPECT_EQ(slurp(at("exported.pem")), slurp(pem));

    for (const digest_case& d : digests) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + d.name);
      const std::string sig = at(name + ".sig");
      expect(0, "sign bank " + name + " " + doc + " " + sig + digest_option(d) + pin);
      EXPECT_EQ(slurp(sig).size(), static_cast<size_t>(bits / 8));
      EXPECT_EQ(openssl("dgst -" + std::string(d.name) + " -verify " + pem + " -signature " + sig + " " + doc),
                "Verified OK\n");
      // Back through the token, with the container's key and with the PEM.
      EXPECT_EQ(expect(0, "verify bank " + name + " " + sig + " " + doc + digest_option(d)), "Signature verified.\n");
      expect(0, "verify --pubkey " + pem + " " + sig + " " + doc + digest_option(d));
      expect(1, "verify bank " + name + " " + sig + " " + changed + digest_option(d));
      const std::string other = std::string(d.name) == "sha1" ? "sha256" : "sha1";
      expect(1, "verify --pubkey " + pem + " " + sig + " " + doc + " --digest " + other);

      const std::string req = at(name + ".csr");
      expect(0, "req bank " + name + " --subject /CN=Alice/O=Example " + req + digest_option(d) + pin);
      EXPECT_EQ(openssl("req -verify -in " + req + " -noout"), "Certificate request self-signature verify OK\n");
      EXPECT_NE(openssl("req -in " + req + " -noout -text").find(std::string(d.name) + "WithRSAEncryption"),
                std::string::npos);
      EXPECT_EQ(openssl("req -in " + req + " -noout -pubkey"), slurp(pem));
    }
  }
}

TEST_F(SkftoolRsa, OpenSSLSignaturesAreVerifiedByTheToken) {
  const std::string doc = file("doc", pattern(500, 3));
  for (int bits : {1024, 2048}) {
    const std::string key = at("peer.key"), pub = at("peer.pub");
    openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " -out " + key);
    openssl("pkey -in " + key + " -pubout -out " + pub);
    for (const digest_case& d : digests) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + d.name);
      openssl("dgst -" + std::string(d.name) + " -sign " + key + " -out " + at("peer.sig") + " " + doc);
      expect(0, "verify --pubkey " + pub + " " + at("peer.sig") + " " + doc + digest_option(d));
      // A certificate of the key serves as well.
      openssl("req -x509 -new -key " + key + " -subj /CN=Peer -days 1 -out " + at("peer.crt"));
      expect(0, "verify --pubkey " + at("peer.crt") + " " + at("peer.sig") + " " + doc + digest_option(d));
    }
  }
  // A signature of another key is refused.
  openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + at("other.key"));
  openssl("dgst -sha256 -sign " + at("other.key") + " -out " + at("other.sig") + " " + doc);
  expect(1, "verify --pubkey " + at("peer.pub") + " " + at("other.sig") + " " + doc);
}

TEST_F(SkftoolRsa, TheContainersKeyDecidesTheScheme) {
  const std::string rsa_pem = container_with_key("rsa", 1024);
  const std::string sm2_pem = container_with_key("sm2", 0);
  const std::string doc = file("doc", "pay 100 to Bob\n");
  // An SM2 container still signs SM2, beside an RSA one.
  expect(0, "sign bank sm2 " + doc + " " + at("sm2.sig") + pin);
  EXPECT_EQ(openssl("dgst -sm3 -verify " + sm2_pem + " -signature " + at("sm2.sig") +
                    " -sigopt distid:1234567812345678 " + doc),
            "Verified OK\n");
  expect(0, "sign bank rsa " + doc + " " + at("rsa.sig") + pin);

  // Options of the other scheme, digests not known, key sizes not taken.
  for (const char* refused : {"sign bank sm2 --digest sha256", "sign bank rsa --id alice", "sign bank rsa --format raw",
                              "sign bank rsa --digest md5", "sign bank rsa --digest sm3", "req bank sm2 --subject /CN=A --digest sha1",
                              "key gen bank rsa --rsa 1536", "key gen bank rsa --rsa 4096"})
    expect(2, std::string(refused) + " " + doc + pin);
  // A signature of the wrong size or kind for the key.
  expect(2, "verify bank rsa " + doc + " " + doc);
  expect(2, "verify --pubkey " + rsa_pem + " " + at("sm2.sig") + " " + doc);
  expect(2, "verify bank sm2 " + at("rsa.sig") + " " + doc);
  // An RSA key that the token cannot take.
  openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out " + at("big.key"));
  openssl("pkey -in " + at("big.key") + " -pubout -out " + at("big.pub"));
  expect(2, "verify --pubkey " + at("big.pub") + " " + at("rsa.sig") + " " + doc);
  // SM2 encryption refuses the RSA pair.
  EXPECT_NE(expect(1, "encrypt bank rsa sign " + doc).find("not an SM2 key"), std::string::npos);
}

}  // namespace
}  // namespace skf_test
