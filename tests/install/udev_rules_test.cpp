// The installed udev rules must open exactly the tokens the library looks
// for: every HID identifier and disk pattern of the library's device filters
// has a rule, every rule belongs to one of them, and each grants access the
// same way.
#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/library_config.h"
#include "transport/device_discover.h"
#include "transport/device_manager.h"
#include <gtest/gtest.h>

namespace {

using veltrakey::split_fields;

// One parsed rules line; the whole line stays in text for the access checks and failure messages.
struct rule {
  std::string subsystem;
  std::string vendor_product;  // "7c31:c3d4" for HID rules
  std::string model_glob;      // for SCSI generic rules
  std::string text;
};

std::string key_value(const std::string& line, const std::string& key) {
  // Braces in the key are escaped so "ATTRS{model}" matches literally; the captured group is the
  // quoted value after ==, or empty if the key is absent.
  const std::regex pattern(std::regex_replace(key, std::regex(R"([{}])"), R"(\$&)") + R"(=="([^"]*)\")");
  std::smatch match;
  return std::regex_search(line, match, pattern) ? match[1].str() : std::string();
}

std::vector<rule> read_rules(const std::string& file) {
  std::ifstream in(file);
  std::vector<rule> rules;
  for (std::string line; std::getline(in, line);) {
    const std::string subsystem = key_value(line, "SUBSYSTEM");
    // Lines without SUBSYSTEM==, such as comments and blank lines, are skipped.
    if (subsystem.empty()) continue;
    rule r{subsystem, "", key_value(line, "ATTRS{model}"), line};
    const std::string vendor = key_value(line, "ATTRS{idVendor}");
    // idVendor "7c31" and idProduct "c3d4" become "7c31:c3d4", the form hid_identifier produces.
    if (!vendor.empty()) r.vendor_product = vendor + ":" + key_value(line, "ATTRS{idProduct}");
    rules.push_back(r);
  }
  return rules;
}

// Fields of a device filter: disk pattern, event-only pattern, HID patterns.
std::vector<std::string> filter_fields(const std::string& filter) {
  return split_fields(filter, ',', 3);
}

// "vid_7c31&pid_c3d4" -> "7c31:c3d4"
std::string hid_identifier(const std::string& pattern) {
  unsigned vendor = 0, product = 0;
  char tail = 0;
  // sscanf returns 2 only when nothing follows the product id; any trailing character fills tail
  // and makes it 3.
  EXPECT_EQ(std::sscanf(pattern.c_str(), "vid_%4x&pid_%4x%c", &vendor, &product, &tail), 2) << pattern;
  char text[16];
  // Printing with %04x gives four lower-case digits whatever case the filter used.
  std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
  return text;
}

const std::vector<std::string>& library_filters() {
  static const std::vector<std::string> filters = {veltrakey::default_enum_device_string,
                                                   veltrakey::default_device_filter};
  return filters;
}

std::set<std::string> library_hid_identifiers() {
  std::set<std::string> ids;
  for (const std::string& filter : library_filters())
    for (const std::string& pattern : split_fields(filter_fields(filter).at(2), '|', SIZE_MAX))
      ids.insert(hid_identifier(pattern));
  return ids;
}

std::set<std::string> library_disk_patterns() {
  std::set<std::string> patterns;
  for (const std::string& filter : library_filters()) patterns.insert(filter_fields(filter).at(0));
  return patterns;
}

// Discovery matches the disk pattern anywhere in the SCSI model, in any case;
// SCSI models come padded with blanks.
bool glob_takes_model(const std::string& glob, std::string model) {
  // The glob must accept both the upper-case and the lower-case model, so a case-sensitive glob
  // fails. The blanks test that padding around the model is tolerated.
  for (auto convert : {::toupper, ::tolower}) {
    std::transform(model.begin(), model.end(), model.begin(), convert);
    if (fnmatch(glob.c_str(), ("  " + model + "   ").c_str(), 0) != 0) return false;
  }
  return true;
}

class UdevRules : public ::testing::Test {
protected:
  std::vector<rule> rules = read_rules(VK_UDEV_RULES);
};

TEST_F(UdevRules, EveryLibraryIdentifierHasARuleAndNoRuleIsExtra) {
  std::set<std::string> hid_rules;
  for (const rule& r : rules)
    if (r.subsystem == "hidraw") hid_rules.insert(r.vendor_product);
  // Set equality checks both directions: a missing rule and an extra rule both fail.
  EXPECT_EQ(hid_rules, library_hid_identifiers());

  const std::set<std::string> disk_patterns = library_disk_patterns();
  size_t scsi_rules = 0;
  for (const rule& r : rules) {
    if (r.subsystem != "scsi_generic") continue;
    ++scsi_rules;
    // Each SCSI generic rule has to accept at least one of the library's disk patterns.
    EXPECT_TRUE(std::any_of(disk_patterns.begin(), disk_patterns.end(),
                            [&](const std::string& p) { return glob_takes_model(r.model_glob, p); }))
        << r.text;
  }
  for (const std::string& pattern : disk_patterns) {
    // In the other direction, each disk pattern has to be accepted by some SCSI generic rule.
    EXPECT_TRUE(std::any_of(rules.begin(), rules.end(),
                            [&](const rule& r) { return r.subsystem == "scsi_generic" && glob_takes_model(r.model_glob, pattern); }))
        << "no SCSI generic rule for the disk pattern " << pattern;
  }
  EXPECT_GT(scsi_rules, 0u);
  // This fails on a rule for any other subsystem, and also on two hidraw rules for the same
  // identifier, since the set counts that identifier once.
  EXPECT_EQ(rules.size(), hid_rules.size() + scsi_rules) << "a rule for another subsystem";
}

TEST_F(UdevRules, EveryRuleGrantsTheSeatAndTheGroup) {
  ASSERT_FALSE(rules.empty());
  for (const rule& r : rules) {
    EXPECT_NE(r.text.find(R"(TAG+="uaccess")"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(R"(GROUP="plugdev")"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(R"(MODE="0660")"), std::string::npos) << r.text;
  }
}

TEST_F(UdevRules, RunBeforeTheSeatManagerAppliesUaccess) {
  // systemd-logind's 73-seat-late.rules turns the uaccess tag into access.
  const std::string name = std::string(VK_UDEV_RULES).substr(std::string(VK_UDEV_RULES).rfind('/') + 1);
  // udev reads rules files in lexical order, so the file's two-digit prefix decides when it runs.
  ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(name[0])) && std::isdigit(static_cast<unsigned char>(name[1])))
      << name;
  EXPECT_LT(std::stoi(name.substr(0, 2)), 73) << name;
}

TEST(UdevRuleGlob, TakesThePatternInAnyCaseAndNothingElse) {
  EXPECT_TRUE(glob_takes_model("*[Tt][Kk]5100*", "tk5100"));
  // An upper-case-only glob matches "TK5100" but not "tk5100", so it must fail.
  EXPECT_FALSE(glob_takes_model("*TK5100*", "tk5100"));
  EXPECT_FALSE(glob_takes_model("*[Tt][Kk]5100*", "tk5200"));
}

}  // namespace
