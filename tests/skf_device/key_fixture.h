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
  // (hexadecimal).
  std::vector<std::string> token_keys() {
    std::istringstream reply(bus->ask(std::string("keys ") + serial));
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
