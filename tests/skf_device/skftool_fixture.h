#pragma once
// A virtual token with a folder for files, driven through skftool, with the
// openssl command beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "skftool_runner.h"
#include "virtual_bus.h"

namespace skf_test {

inline constexpr char pin[] = " --pin user1234";

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string pattern(size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i * 131 + seed * 17 + (i >> 7));
  return out;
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

// A token with the application "bank", whose user PIN is `pin`.
class SkftoolBank : public SkftoolToken {
protected:
  void SetUp() override {
    SkftoolToken::SetUp();
    std::ofstream(at("pins")) << "admin123\nuser1234\n";
    expect(0, "app create bank --pin-source file:" + at("pins"));
  }
};

}  // namespace skf_test
