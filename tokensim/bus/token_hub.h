#pragma once
// What all connections of one virtual token share: the command handler (which
// also runs the bulk cipher), the bulk limit and the fault plan. Thread-safe.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bus/fault_plan.h"
#include "core/command_handler.h"

namespace tokensim {

class token_hub {
public:
  explicit token_hub(std::shared_ptr<command_handler> handler);

  std::vector<uint8_t> run(const uint8_t* command, size_t length);
  // One bulk block; nothing when the token refuses it.
  std::optional<std::vector<uint8_t>> run_bulk(uint32_t algorithm, uint8_t direction, std::span<const uint8_t> block);
  // A console line for the token's command handler.
  std::string control(const std::string& request);
  // The plan for the next command; counts it against the plan's budget.
  fault_plan take_fault();
  void set_fault(const fault_plan& plan);
  // 0 makes the limit query fail.
  void set_bulk_limit(uint32_t limit);
  uint32_t bulk_limit() const;
  // Commands handled so far.
  unsigned commands() const;

private:
  mutable std::mutex mutex_;
  std::shared_ptr<command_handler> handler_;
  fault_plan fault_;
  unsigned fault_left_ = 0;
  uint32_t bulk_limit_ = 4096;
  unsigned commands_ = 0;
};

}  // namespace tokensim
