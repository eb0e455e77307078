// Real PKCS #11 clients from Debian packages load the module, as users run
// them, against the provisioned virtual token.
#include <fstream>
#include <iterator>

#include "exchange_pairs.h"
#include "openssl_peer.h"

namespace p11_test {
namespace {

bool installed(const std::string& program) { return shell("command -v " + program).exit_code == 0; }

class ClientTest : public ModuleTest {
protected:
  // A client started with what the module needs; a sanitized build also
  // needs its sanitizer runtime loaded first into the uninstrumented client.
  run_result client(const std::string& command) {
    std::string environment = "env";
    if (std::string(SANITIZER_RUNTIME).size())
      environment += " LD_PRELOAD=" SANITIZER_RUNTIME " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";
    return shell(environment + " " + command);
  }
  std::vector<uint8_t> read_back(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  const std::string module = PKCS11_MODULE_PATH;
};

#define REQUIRE_CLIENT(program) \
  if (!installed(program)) GTEST_SKIP() << program " is not installed (scripts/install-deps.sh)"

TEST_F(ClientTest, PkcsToolListsSlotsLogsInAndListsObjects) {
  REQUIRE_CLIENT("pkcs11-tool");
  const auto slots = client("pkcs11-tool --module " + module + " --list-slots");
  ASSERT_EQ(slots.exit_code, 0) << slots.output;
  EXPECT_NE(slots.output.find("token label        : bank"), std::string::npos) << slots.output;

  const auto objects = client("pkcs11-tool --module " + module + " --login --pin " + user_pin + " --list-objects");
  ASSERT_EQ(objects.exit_code, 0) << objects.output;
  for (const char* shown : {"Certificate Object; type = X.509 cert", "subject:    DN: O=Sub Org, CN=Sub CA",
                            "ID:         6b657973", "Public Key Object; RSA 2048 bits", "label:          'secret'"})
    EXPECT_NE(objects.output.find(shown), std::string::npos) << shown << "\n" << objects.output;

  const auto wrong = client("pkcs11-tool --module " + module + " --login --pin wrong-pin --list-objects");
  EXPECT_NE(wrong.exit_code, 0);
  EXPECT_NE(wrong.output.find("CKR_PIN_INCORRECT"), std::string::npos) << wrong.output;
}

TEST_F(ClientTest, P11toolListsTheCertificates) {
  REQUIRE_CLIENT("p11tool");
  const auto listed = client("p11tool --provider " + module + " --list-all-certs");
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  EXPECT_NE(listed.output.find("token=bank;id=%6B%65%79%73;object=keys;type=cert"), std::string::npos)
      << listed.output;
  EXPECT_NE(listed.output.find("X.509 Certificate (RSA-2048)"), std::string::npos) << listed.output;
}

TEST_F(ClientTest, NssLoadsTheModuleAndListsTheCertificate) {
  REQUIRE_CLIENT("modutil");
  const std::string db = "sql:" + scratch("nss");
  ASSERT_EQ(shell("mkdir -p " + scratch("nss") + " && certutil -N -d " + db + " --empty-password").exit_code, 0);
  const auto added = client("modutil -force -dbdir " + db + " -add veltrakey -libfile " + module);
  ASSERT_EQ(added.exit_code, 0) << added.output;
  const auto modules = client("modutil -force -dbdir " + db + " -list veltrakey");
  EXPECT_NE(modules.output.find("Token Name: bank"), std::string::npos) << modules.output;
  const auto certs = client("certutil -L -d " + db + " -h all");
  ASSERT_EQ(certs.exit_code, 0) << certs.output;
  EXPECT_NE(certs.output.find("bank:keys"), std::string::npos) << certs.output;
}

TEST_F(ClientTest, PkcsToolGeneratesAnRsaPairWhoseSha256SignatureOpenSslVerifies) {
  REQUIRE_CLIENT("pkcs11-tool");
  CK_MECHANISM_INFO info{};
  if (p11->C_GetMechanismInfo(slots().at(0), CKM_RSA_PKCS_KEY_PAIR_GEN, &info) != CKR_OK)
    GTEST_SKIP() << "the SKF library has no RSA key functions";
  const std::string tool = "pkcs11-tool --module " + module + " --login --pin " + user_pin + " ";
  const auto made = client(tool + "--keypairgen --key-type rsa:2048 --id 01 --label signer");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  EXPECT_NE(made.output.find("Public Key Object; RSA 2048 bits"), std::string::npos) << made.output;
  write_scratch("message", "signed with SHA256-RSA-PKCS");
  const auto signed_ = client(tool + "--sign -m SHA256-RSA-PKCS --id 01 -i " + scratch("message") + " -o " +
                              scratch("signature"));
  ASSERT_EQ(signed_.exit_code, 0) << signed_.output;
  const auto key = client(tool + "--read-object --type pubkey --id 01 -o " + scratch("public.der"));
  ASSERT_EQ(key.exit_code, 0) << key.output;
  const auto verified =
      shell("openssl pkey -pubin -inform DER -in " + scratch("public.der") + " -out " + scratch("public.pem") +
          " && openssl dgst -sha256 -verify " + scratch("public.pem") + " -signature " + scratch("signature") + " " +
          scratch("message"));
  EXPECT_EQ(verified.exit_code, 0) << verified.output;
  EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
}

// OpenSSL's PKCS #11 engine makes a certificate for a key of the token, the
// certificate goes into the key's container, and the engine's signature
// verifies with the certificate.
TEST_F(ClientTest, OpenSslEngineSignsAndTheCertificateVerifies) {
  REQUIRE_CLIENT("pkcs11-tool");
  if (!installed("test -f /usr/lib/x86_64-linux-gnu/engines-3/pkcs11.so && echo"))
    GTEST_SKIP() << "libengine-pkcs11-openssl is not installed";
  CK_MECHANISM_INFO info{};
  if (p11->C_GetMechanismInfo(slots().at(0), CKM_RSA_PKCS_KEY_PAIR_GEN, &info) != CKR_OK)
    GTEST_SKIP() << "the SKF library has no RSA key functions";
  const auto made = client("pkcs11-tool --module " + module + " --login --pin " + user_pin +
                           " --keypairgen --key-type rsa:2048 --id 02");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  write_scratch("openssl.cnf", "openssl_conf = init\n[init]\nengines = engines\n[engines]\npkcs11 = pkcs11\n"
                               "[pkcs11]\nengine_id = pkcs11\nMODULE_PATH = " + module + "\ninit = 0\n");
  const std::string engine = "OPENSSL_CONF=" + scratch("openssl.cnf") + " openssl ";
  const std::string key = "'pkcs11:token=bank;id=%02;type=private;pin-value=" + std::string(user_pin) + "'";
  const auto cert = client(engine + "req -new -x509 -engine pkcs11 -keyform engine -key " + key +
                           " -subj /CN=engine-test -days 1 -out " + scratch("cert.pem"));
  ASSERT_EQ(cert.exit_code, 0) << cert.output;
  // A binary CKA_ID names the container "#" and its hex digits.
  ASSERT_EQ(skftool("cert import bank '#02' sign " + scratch("cert.pem")).exit_code, 0);
  const auto listed = client("pkcs11-tool --module " + module + " --list-objects --type cert");
  EXPECT_NE(listed.output.find("subject:    DN: CN=engine-test"), std::string::npos) << listed.output;

  write_scratch("message", "signed through the engine");
  const auto signed_ = client(engine + "dgst -sha256 -engine pkcs11 -keyform engine -sign " + key + " -out " +
                              scratch("signature") + " " + scratch("message"));
  ASSERT_EQ(signed_.exit_code, 0) << signed_.output;
  const auto verified = shell("openssl x509 -in " + scratch("cert.pem") + " -pubkey -noout > " + scratch("cert_key.pem") +
                            " && openssl dgst -sha256 -verify " + scratch("cert_key.pem") + " -signature " +
                            scratch("signature") + " " + scratch("message"));
  EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
}

// The key is made through the module in this process (pkcs11-tool names no
// SM2 curve), then pkcs11-tool signs with the vendor mechanism by its number.
TEST_F(ClientTest, Sm2SignatureThroughTheVendorMechanismVerifiesWithOpenSsl) {
  REQUIRE_CLIENT("pkcs11-tool");
  const CK_SESSION_HANDLE session = open_session(slots().at(0), true);
  ASSERT_EQ(login(session, CKU_USER, user_pin), CKR_OK);
  CK_MECHANISM generation = {CKM_VK_SM2_KEY_PAIR_GEN, nullptr, 0};
  CK_BYTE id[] = {0x0A, 0x0B};
  CK_ATTRIBUTE with_id = {CKA_ID, id, sizeof id};
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  const CK_RV made = p11->C_GenerateKeyPair(session, &generation, &with_id, 1, &with_id, 1, &pub, &priv);
  if (made == CKR_MECHANISM_INVALID) GTEST_SKIP() << "the SKF library has no SM2 key functions";
  ASSERT_EQ(made, CKR_OK);
  const auto point = attribute(session, pub, CKA_EC_POINT);
  ASSERT_EQ(point.size(), 67u);

  const std::string message = "signed through pkcs11-tool";
  write_scratch("message", message);
  char mechanism[32];
  snprintf(mechanism, sizeof mechanism, "0x%lX", static_cast<unsigned long>(CKM_VK_SM2_SM3_SIGN));
  const auto signed_ = client("pkcs11-tool --module " + module + " --login --pin " + user_pin + " --sign -m " +
                              mechanism + " --id 0a0b -i " + scratch("message") + " -o " + scratch("signature"));
  ASSERT_EQ(signed_.exit_code, 0) << signed_.output;
  EXPECT_TRUE(openssl_sm2_verify({point.begin() + 2, point.end()}, CK_VK_SM2_DEFAULT_ID, message,
                                 read_back(scratch("signature"))));
}

// pkcs11-tool decrypts with the token's RSA encryption pair what OpenSSL
// encrypted (it takes no vendor mechanism for decryption: SM2 is checked
// against OpenSSL in the module's own tests).
class DecryptingClientTest : public ClientTest {
protected:
  void provision() override {
    ClientTest::provision();
    import_exchange_pairs(pairs);
  }
  exchange_pairs pairs;
};

TEST_F(DecryptingClientTest, PkcsToolDecryptsWhatOpenSslEncrypted) {
  REQUIRE_CLIENT("pkcs11-tool");
  const std::string message = "decrypted by pkcs11-tool";
  const std::vector<uint8_t> plain(message.begin(), message.end());
  const auto cipher = openssl_rsa(pairs.rsa.get(), true, plain);
  write_scratch("cipher", std::string(cipher.begin(), cipher.end()));
  // The encryption pair's CKA_ID: the container name's bytes, then 01.
  const auto decrypted = client("pkcs11-tool --module " + module + " --login --pin " + user_pin +
                                " --decrypt -m RSA-PKCS --id 6d61696c01 -i " + scratch("cipher") + " -o " + scratch("plain"));
  ASSERT_EQ(decrypted.exit_code, 0) << decrypted.output;
  EXPECT_EQ(read_back(scratch("plain")), plain);
}

}  // namespace
}  // namespace p11_test
