#pragma once
// A token with an application whose user PIN is verified and one
// container, for the session-key, cipher and MAC functions; the token's key
// store as tokensim lists it.
#include <sstream>
#include <string>
#include <vector>

#include "object_fixture.h"

namespace skf_test {

class KeyTest : public ObjectTest {
protected:
  void SetUp() override {
    ObjectTest::SetUp();
    ASSERT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});
    char name[] = "keys";
    ASSERT_EQ(skf->SKF_CreateContainer(app, name, &container), ULONG{SAR_OK});
  }

  // The keys the token holds, one "APP/CONTAINER/KEY:ALGORITHM" item each
  // (hexadecimal). Named by its path: a disk token spells its serial in
  // lower case.
  std::vector<std::string> token_keys() {
    std::istringstream reply(bus->ask("keys " + bus->path_of(serial)));
    std::string word;
    size_t count = 0;
    reply >> word >> count;
    std::vector<std::string> keys;
    while (reply >> word) keys.push_back(word);
    EXPECT_EQ(keys.size(), count);
    return keys;
  }

  void set_token(const std::string& settings) {
    const std::string reply = bus->ask(std::string("set ") + serial + " " + settings);
    ASSERT_EQ(reply.find("error"), std::string::npos) << reply;
  }

  HANDLE generate(ULONG algorithm, ULONG expected = SAR_OK) {
    HANDLE h = nullptr;
    EXPECT_EQ(skf->SKF_GenerateSessionKey(container, algorithm, &h), expected) << std::hex << algorithm;
    return h;
  }

  // Has the token make an SM4-ECB key in the container `ids`
  // ("APP/CONTAINER", as token_keys() lists it) with a raw command, behind
  // the library's back: no handle names it. The key's id, or 0.
  unsigned generate_behind_the_library(const std::string& ids) {
    std::vector<BYTE> unit = {0xC0, 0x10, 0x00, 0x00, 0x00, 0x00, 0x08};
    for (size_t at : {0, 2, 5, 7}) unit.push_back(static_cast<BYTE>(std::stoul(ids.substr(at, 2), nullptr, 16)));
    unit.insert(unit.end(), {0x00, 0x00, 0x04, 0x01, 0x00, 0x00});
    const std::vector<BYTE> answer = transmit(unit);
    return answer.size() == 4 ? static_cast<unsigned>(answer[0] << 8 | answer[1]) : 0;
  }

  HANDLE set_key(const std::vector<BYTE>& value, ULONG algorithm) {
    HANDLE h = nullptr;
    std::vector<BYTE> field(value);
    field.resize(32);
    EXPECT_EQ(skf->SKF_SetSessionKey(container, field.data(), algorithm, &h), ULONG{SAR_OK}) << std::hex << algorithm;
    return h;
  }

  HCONTAINER container = nullptr;
};

}  // namespace skf_test
