// skftool finger against a virtual token with a fingerprint sensor: a finger
// enrolled press by press, listed, standing in for the PIN, refused with the
// tries left, and deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "skftool_runner.h"
#include "virtual_bus.h"

namespace skf_test {
namespace {

class SkftoolFinger : public ::testing::Test {
protected:
  static constexpr char serial[] = "SN00043";

  void SetUp() override {
    bus.plug(serial);
    const std::string pins = std::filesystem::path(bus.directory()).parent_path().string() + "/pins";
    std::ofstream(pins) << "admin123\nuser1234\n";
    expect(0, "app create bank --pin-source file:" + pins);
    set("fingerprint=on,enroll-presses=2");
  }
  void set(const std::string& settings) {
    ASSERT_EQ(bus.ask(std::string("set ") + serial + " " + settings), "set " + settings);
  }
  std::string expect(int code, const std::string& arguments) {
    const run_result r = skftool(arguments);
    EXPECT_EQ(r.exit_code, code) << arguments << "\n" << r.output;
    return r.output;
  }
  static bool has(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
  }

  virtual_bus bus;
};

TEST_F(SkftoolFinger, EnrollListVerifyDelete) {
  const std::string enrolled = expect(0, "finger enroll bank 3");
  EXPECT_TRUE(has(enrolled, "place it again (1 more)")) << enrolled;
  EXPECT_TRUE(has(enrolled, "Finger 3 enrolled for the User PIN of bank.")) << enrolled;
  const std::string listed = expect(0, "finger list bank");
  EXPECT_TRUE(has(listed, "User PIN of bank: on, 1 enrolled, 5 of 5 tries left")) << listed;
  EXPECT_TRUE(has(expect(0, "finger list bank admin"), "0 enrolled"));

  set("finger=3");
  EXPECT_TRUE(has(expect(0, "finger verify bank"), "User PIN of bank verified by fingerprint."));
  set("finger=4");
  const std::string refused = expect(5, "finger verify bank");
  EXPECT_TRUE(has(refused, "SAR_PIN_INCORRECT")) << refused;
  EXPECT_TRUE(has(refused, "4 tries left")) << refused;

  // Fingers beyond one byte never reach the token; "all" deletes them all.
  expect(2, "finger delete bank 300");
  expect(2, "finger enroll bank 255");
  expect(2, "finger verify bank guest");
  expect(0, "finger delete bank 3");
  expect(6, "finger delete bank 3");
  expect(0, "finger enroll bank 5");
  expect(0, "finger delete bank all");
  EXPECT_TRUE(has(expect(0, "finger list bank"), "0 enrolled"));
}

// A token without a sensor refuses, and says so.
TEST_F(SkftoolFinger, TokenWithoutSensor) {
  set("fingerprint=off");
  const std::string output = expect(1, "finger list bank");
  EXPECT_TRUE(has(output, "SKF_GetFingerInfo failed")) << output;
}

}  // namespace
}  // namespace skf_test
