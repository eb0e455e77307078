// skftool's application, PIN, file, container and certificate commands, as a
// token's owner runs them against a virtual token. PINs come from the
// sources a script would use; none is needed on the command line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "skftool_runner.h"
#include "virtual_bus.h"

namespace skf_test {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SkftoolObjects : public ::testing::Test {
protected:
  void SetUp() override {
    bus.plug("SN00042");
    folder = std::filesystem::path(bus.directory()).parent_path().string();
  }
  // Runs skftool and expects the exit code; the output for further checks.
  std::string expect(int code, const std::string& arguments) {
    const run_result r = skftool(arguments);
    EXPECT_EQ(r.exit_code, code) << arguments << "\n" << r.output;
    return r.output;
  }
  std::string in_folder(const std::string& name) const { return folder + "/" + name; }
  // Standard input from a file of these lines.
  std::string lines(const std::string& first, const std::string& second) {
    const std::string path = in_folder("lines" + std::to_string(++line_files));
    std::ofstream(path) << first << "\n" << second << "\n";
    return " < " + path;
  }

  virtual_bus bus;
  std::string folder;
  int line_files = 0;
};

TEST_F(SkftoolObjects, ApplicationsAndPins) {
  expect(0, "app create bank --user-retries 3 --pin-source stdin" + lines("admin123", "user1234"));
  EXPECT_EQ(expect(0, "app list"), "bank\n");
  EXPECT_NE(expect(0, "pin info bank").find("User PIN of bank: 3 of 3 tries left"), std::string::npos);

  // Every PIN source: the environment, a file, standard input and --pin.
  setenv("SKFTOOL_TEST_PIN", "user1234", 1);
  expect(0, "pin verify bank --pin-source env:SKFTOOL_TEST_PIN");
  std::ofstream(in_folder("pins")) << "user1234\nchanged-1\n";
  expect(0, "pin change bank --pin-source file:" + in_folder("pins"));
  const std::string refused = expect(5, "pin verify bank --pin user1234");
  EXPECT_NE(refused.find("0x0A000024 (SAR_PIN_INCORRECT): the PIN is wrong"), std::string::npos) << refused;
  EXPECT_NE(refused.find("2 tries left"), std::string::npos) << refused;
  expect(5, "pin verify bank --pin wrong");
  EXPECT_NE(expect(5, "pin verify bank --pin wrong").find("SAR_PIN_LOCKED"), std::string::npos);
  expect(5, "pin verify bank --pin changed-1");  // locked even for the right PIN
  expect(0, "pin unblock bank --pin-source stdin" + lines("admin123", "unblocked"));
  expect(0, "pin verify bank --pin unblocked");

  expect(6, "pin info nosuch");
  expect(2, "pin verify bank manager");
  expect(2, "pin verify bank --pin-source carrier-pigeon");
  expect(2, "app frobnicate");
  expect(0, "app delete bank");
  EXPECT_NE(expect(0, "app list").find("No applications"), std::string::npos);
}

TEST_F(SkftoolObjects, FilesContainersAndCertificates) {
  expect(0, "app create bank --pin-source stdin" + lines("admin123", "user1234"));
  std::string data(3000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  std::ofstream(in_folder("data.bin"), std::ios::binary) << data;

  // A file written from standard input and read back to a file.
  expect(0, "file write bank notes --write-rights 10 --pin user1234 < " + in_folder("data.bin"));
  EXPECT_NE(expect(0, "file list bank").find("3000 bytes  read 0xFF  write 0x10"), std::string::npos);
  expect(0, "file read bank notes " + in_folder("back.bin"));
  EXPECT_EQ(slurp(in_folder("back.bin")), data);
  expect(7, "file write bank other " + in_folder("missing"));
  expect(6, "file read bank missing -");
  expect(0, "file delete bank notes --pin user1234");

  // Containers need the user PIN, which is asked for when needed.
  expect(0, "container create bank keys --pin user1234");
  EXPECT_EQ(expect(0, "container list bank"), "keys\n");

  // A certificate in DER, out in PEM, back in from PEM, out in DER.
  const std::string der = std::string(CERT_FIXTURES) + "/rsa_root.der";
  expect(0, "cert import bank keys sign " + der + " --pin user1234");
  expect(0, "cert export bank keys sign " + in_folder("cert.pem") + " --format pem");
  EXPECT_EQ(slurp(in_folder("cert.pem")).rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  expect(0, "cert import bank keys exchange " + in_folder("cert.pem") + " --pin user1234");
  expect(0, "cert export bank keys exchange " + in_folder("cert.der"));
  EXPECT_EQ(slurp(in_folder("cert.der")), slurp(der));
  EXPECT_NE(expect(0, "cert list bank").find("keys: signing certificate yes, exchange certificate yes"),
            std::string::npos);
  expect(0, "cert delete bank keys sign --pin user1234");
  expect(6, "cert export bank keys sign -");
  expect(2, "cert export bank keys both -");
  expect(0, "container delete bank keys --pin user1234");
  EXPECT_NE(expect(0, "container list bank").find("No containers"), std::string::npos);
}

TEST_F(SkftoolObjects, DeviceKeyGuardsApplications) {
  const std::string wrong_key = "--auth-key 00112233445566778899AABBCCDDEEFF";
  const std::string refused = expect(1, "app create bank " + wrong_key + " --pin-source stdin" + lines("a1234567", "u1234567"));
  EXPECT_NE(refused.find("device authentication key is wrong"), std::string::npos) << refused;
  expect(2, "app create bank --auth-key 0011");
  expect(0, "app create bank --auth-key 31323334353637383132333435363738 --pin-source stdin" + lines("a1234567", "u1234567"));
}

}  // namespace
}  // namespace skf_test
