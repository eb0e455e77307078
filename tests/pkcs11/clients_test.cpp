// Real PKCS #11 clients from Debian packages load the module, as users run
// them, against the provisioned virtual token.
#include "module_fixture.h"

namespace p11_test {
namespace {

bool installed(const std::string& program) { return run("command -v " + program).exit_code == 0; }

class ClientTest : public TokenTest {
protected:
  // A client started with what the module needs; a sanitized build also
  // needs its sanitizer runtime loaded first into the uninstrumented client.
  run_result client(const std::string& command) {
    std::string environment = "env";
    if (std::string(SANITIZER_RUNTIME).size())
      environment += " LD_PRELOAD=" SANITIZER_RUNTIME " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";
    return run(environment + " " + command);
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

}  // namespace
}  // namespace p11_test
