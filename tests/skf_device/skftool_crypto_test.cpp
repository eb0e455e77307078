// skftool's key, signature, encryption, digest and request commands against
// a virtual token, with the openssl command on the other side: what the token
// signs or encrypts, openssl verifies or decrypts, and the other way round.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "skftool_runner.h"
#include "virtual_bus.h"

namespace skf_test {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string pattern(size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i * 131 + seed * 17 + (i >> 7));
  return out;
}

std::string host_digest_hex(const EVP_MD* md, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) (hex += digits[digest[i] >> 4]) += digits[digest[i] & 15];
  return hex + "\n";
}

// A token, a folder for files, and the tools.
class SkftoolToken : public ::testing::Test {
protected:
  void SetUp() override {
    bus.plug("SN00077");
    folder = std::filesystem::path(bus.directory()).parent_path().string();
  }
  std::string at(const std::string& name) const { return folder + "/" + name; }
  std::string file(const std::string& name, const std::string& content) {
    std::ofstream(at(name), std::ios::binary) << content;
    return at(name);
  }
  std::string expect(int code, const std::string& arguments) {
    const run_result r = skftool(arguments);
    EXPECT_EQ(r.exit_code, code) << arguments << "\n" << r.output;
    return r.output;
  }
  std::string openssl(const std::string& arguments, int code = 0) {
    const run_result r = shell("openssl " + arguments);
    EXPECT_EQ(r.exit_code, code) << "openssl " << arguments << "\n" << r.output;
    return r.output;
  }
  // An SM2 key pair made by openssl: NAME.key and NAME.pub.
  void openssl_key(const std::string& name) {
    openssl("genpkey -algorithm SM2 -out " + at(name + ".key"));
    openssl("pkey -in " + at(name + ".key") + " -pubout -out " + at(name + ".pub"));
  }

  virtual_bus bus;
  std::string folder;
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

}  // namespace
}  // namespace skf_test
