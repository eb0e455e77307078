#pragma once
// The slots: one per application of every token the SKF library lists,
// numbered in the order they were first seen and kept while the module is
// initialised, so a token that comes back gets its old slot numbers.
#include <deque>
#include <memory>
#include <vector>

#include "token.h"

namespace vk_pkcs11 {

class skf_binding;

class slot_manager {
public:
  explicit slot_manager(skf_binding& skf) : skf_(skf) {}
  slot_manager(const slot_manager&) = delete;
  slot_manager& operator=(const slot_manager&) = delete;
  ~slot_manager();

  // Looks at the tokens present: connects new ones and opens their
  // applications, lets go of those that are gone. Every slot whose token
  // came or went is queued as an event. The slots that lost their token.
  std::vector<CK_SLOT_ID> refresh();
  // After a failed call on a slot's token: whether the token is gone (its
  // slots then lose it and are queued as events).
  bool lost_token(slot& s);

  slot* find(CK_SLOT_ID id);
  const std::vector<std::unique_ptr<slot>>& slots() const { return slots_; }

  std::optional<CK_SLOT_ID> next_event();

  CK_OBJECT_HANDLE& next_object_handle() { return next_object_; }

private:
  void connect(const std::string& name);
  void disconnect(std::shared_ptr<token_device> device, std::vector<CK_SLOT_ID>& lost);
  slot& slot_for(const std::string& serial, const std::string& app_name);

  skf_binding& skf_;
  std::vector<std::shared_ptr<token_device>> devices_;
  std::vector<std::unique_ptr<slot>> slots_;
  std::deque<CK_SLOT_ID> events_;
  CK_SLOT_ID next_slot_ = 1;
  CK_OBJECT_HANDLE next_object_ = 1;
};

}  // namespace vk_pkcs11
