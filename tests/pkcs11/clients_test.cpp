// Real PKCS #11 clients from Debian packages load the module, as users run
// them, against the provisioned virtual token.
#include <fstream>
#include <iterator>

#include "module_fixture.h"
#include "openssl_peer.h"

namespace p11_test {
namespace {

bool installed(const std::string& program) { return run("command -v " + program).exit_code == 0; }

class ClientTest : public ModuleTest {
protected:
  // A client started with what the module needs; a sanitized build also
  // needs its sanitizer runtime loaded first into the uninstrumented client.
  run_result client(const std::string& command) {
    std::string environment = "env";
    if (std::string(SANITIZER_RUNTIME).size())
      environment += " LD_PRELOAD=" SANITIZER_RUNTIME " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";
    return run(environment + " " + command);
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
  ASSERT_EQ(run("mkdir -p " + scratch("nss") + " && certutil -N -d " + db + " --empty-password").exit_code, 0);
  const auto added = client("modutil -force -dbdir " + db + " -add veltrakey -libfile " + module);
  ASSERT_EQ(added.exit_code, 0) << added.output;
  const auto modules = client("modutil -force -dbdir " + db + " -list veltrakey");
  EXPECT_NE(modules.output.find("Token Name: bank"), std::string::npos) << modules.output;
  const auto certs = client("certutil -L -d " + db + " -h all");
  ASSERT_EQ(certs.exit_code, 0) << certs.output;
  EXPECT_NE(certs.output.find("bank:keys"), std::string::npos) << certs.output;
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

}  // namespace
}  // namespace p11_test
