// Real PKCS #11 clients from Debian packages load the module, as users run
// them, against the provisioned virtual token.
#include <unistd.h>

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
  run_result client(const std::string& command) { return shell(client_environment() + " " + command); }
  static std::string client_environment() {
    std::string environment = "env";
    if (std::string(SANITIZER_RUNTIME).size())
      environment += " LD_PRELOAD=" SANITIZER_RUNTIME " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";
    return environment;
  }
  bool rsa_keys_offered() {
    CK_MECHANISM_INFO info{};
    return p11->C_GetMechanismInfo(slots().at(0), CKM_RSA_PKCS_KEY_PAIR_GEN, &info) == CKR_OK;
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
  if (!rsa_keys_offered()) GTEST_SKIP() << "the SKF library has no RSA key functions";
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
  if (!rsa_keys_offered()) GTEST_SKIP() << "the SKF library has no RSA key functions";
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

// p11-kit's proxy module finds the token through a module file, as the
// installed package registers it: in a private copy of the user's p11-kit
// configuration, or for root (whose user configuration p11-kit skips) in a
// private mount of the system's module folder.
TEST_F(ClientTest, P11KitProxyFindsTheRegisteredModule) {
  REQUIRE_CLIENT("pkcs11-tool");
  const std::string proxy = "/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so";
  if (!installed("test -f " + proxy + " && echo")) GTEST_SKIP() << "p11-kit is not installed";
  const bool root = geteuid() == 0;
  if (root && shell("unshare -m true").exit_code != 0) GTEST_SKIP() << "no private mounts here";
  // The slots the proxy shows with a module file in a fresh configuration.
  const auto slots_seen = [&](const std::string& home, const std::string& module_file) {
    const std::string modules = home + "/.config/pkcs11/modules";
    EXPECT_EQ(shell("mkdir -p " + scratch(modules)).exit_code, 0);
    write_scratch(modules + "/veltrakey.module", module_file);
    const std::string list = "pkcs11-tool --module " + proxy + " --list-slots";
    return client(root ? "unshare -m sh -c 'mount --bind " + scratch(modules) + " /usr/share/p11-kit/modules && " +
                             list + "'"
                       : "HOME=" + scratch(home) + " " + list);
  };
  const auto listed = slots_seen("home", "module: " + module + "\n");
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  EXPECT_NE(listed.output.find("token label        : bank"), std::string::npos) << listed.output;
  // The same file, kept out of the proxy: the token is gone from it.
  const auto kept_out = slots_seen("other", "module: " + module + "\ndisable-in: p11-kit-proxy\n");
  EXPECT_EQ(kept_out.output.find("token label        : bank"), std::string::npos) << kept_out.output;
}

// ssh-keygen lists the token's RSA public keys for authorized_keys: the key
// of the certificate in container "keys", as OpenSSH writes it from the
// certificate itself.
TEST_F(ClientTest, SshKeygenListsTheTokensRsaKey) {
  REQUIRE_CLIENT("ssh-keygen");
  const auto listed = client("ssh-keygen -D " + module);
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  const auto expected = shell("openssl x509 -inform DER -in " + fixture("rsa_sub_ca.der") + " -pubkey -noout > " +
                              scratch("ca.pem") + " && ssh-keygen -i -m PKCS8 -f " + scratch("ca.pem"));
  ASSERT_EQ(expected.exit_code, 0) << expected.output;
  const std::string key = expected.output.substr(0, expected.output.find('\n'));
  ASSERT_EQ(key.rfind("ssh-rsa ", 0), 0u) << key;
  EXPECT_NE(listed.output.find(key), std::string::npos) << listed.output << "\nwanted: " << key;
}

// An ssh-agent holds the token's keys (ssh-add -s, the PIN from an askpass
// program) and signs with a key pair made in the token; OpenSSH checks the
// signature against the key ssh-keygen lists.
TEST_F(ClientTest, SshAgentSignsWithTheTokensKey) {
  REQUIRE_CLIENT("ssh-agent");
  if (!rsa_keys_offered()) GTEST_SKIP() << "the SKF library has no RSA key functions";
  const auto made = client("pkcs11-tool --module " + module + " --login --pin " + user_pin +
                           " --keypairgen --key-type rsa:2048 --id 0c --label ssh");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const auto listed = client("ssh-keygen -D " + module);
  // The key's comment is its label: the container name, "#" and the ID in hex.
  const size_t at = listed.output.find(" #0c\n");
  ASSERT_NE(at, std::string::npos) << listed.output;
  const size_t start = listed.output.rfind("ssh-rsa ", at);
  write_scratch("ssh.pub", listed.output.substr(start, at - start) + "\n");
  write_scratch("askpass", std::string("#!/bin/sh\necho ") + user_pin + "\n");
  write_scratch("message", "signed through ssh-agent");
  write_scratch("allowed", "tester " + listed.output.substr(start, at - start) + "\n");
  // The agent takes modules from this build only when told; it is stopped
  // however the steps end.
  // ssh-agent runs set-group-ID, so the loader drops LD_PRELOAD for it: its
  // PKCS #11 helper gets the client environment back through a wrapper.
  write_scratch("helper", "#!/bin/sh\nexec " + client_environment() + " /usr/lib/openssh/ssh-pkcs11-helper \"$@\"\n");
  const std::string socket = scratch("agent.sock");
  const auto signed_ = client(
      "sh -c 'chmod +x " + scratch("askpass") + " " + scratch("helper") + " && SSH_PKCS11_HELPER=" + scratch("helper") +
      " ssh-agent -d -a " + socket + " -P \"" + module + "\" 2>" +
      scratch("agent.log") + " & agent=$!; trap \"kill $agent\" EXIT; for i in $(seq 50); do [ -S " + socket +
      " ] && break; sleep 0.2; done; export SSH_AUTH_SOCK=" + socket +
      "; SSH_ASKPASS=" + scratch("askpass") + " SSH_ASKPASS_REQUIRE=force ssh-add -s " + module +
      " </dev/null && ssh-keygen -Y sign -f " + scratch("ssh.pub") + " -n file " + scratch("message") + "'");
  std::ifstream log(scratch("agent.log"));
  const std::string agent_log((std::istreambuf_iterator<char>(log)), {});
  ASSERT_EQ(signed_.exit_code, 0) << signed_.output << "\nagent: " << agent_log;
  const auto verified = shell("ssh-keygen -Y verify -f " + scratch("allowed") + " -I tester -n file -s " +
                              scratch("message") + ".sig < " + scratch("message"));
  EXPECT_EQ(verified.exit_code, 0) << verified.output;
  EXPECT_NE(verified.output.find("Good \"file\" signature for tester"), std::string::npos) << verified.output;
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
