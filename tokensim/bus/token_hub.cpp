/*
 * Holds what every connection of one token shares: a command handler, the bulk limit, a fault plan
 * with its budget, and a command count. A single mutex guards every method, so connection threads
 * reach the handler one call at a time and always see a consistent plan and count. take_fault
 * hands out the current plan and spends one unit of its budget; set_fault installs a plan and
 * refills that budget.
 */
#include "bus/token_hub.h"

namespace tokensim {

token_hub::token_hub(std::shared_ptr<command_handler> handler) : handler_(std::move(handler)) {}

std::vector<uint8_t> token_hub::run(const uint8_t* command, size_t length) {
  std::lock_guard lock(mutex_);
  // Only run counts commands; bulk and control calls leave the count alone.
  ++commands_;
  return handler_->handle(command, length);
}

std::optional<std::vector<uint8_t>> token_hub::run_bulk(uint32_t algorithm, uint8_t direction,
                                                        std::span<const uint8_t> block) {
  std::lock_guard lock(mutex_);
  return handler_->bulk(algorithm, direction, block);
}

std::string token_hub::control(const std::string& request) {
  std::lock_guard lock(mutex_);
  return handler_->control(request);
}

fault_plan token_hub::take_fault() {
  std::lock_guard lock(mutex_);
  // A plan with nothing set comes back as is and spends no budget.
  if (!fault_.any()) return fault_;
  fault_plan now = fault_;
  // A zero command budget keeps the plan until it is replaced. With a budget of 2, two calls get
  // the plan and the third gets an empty one.
  if (fault_.commands && --fault_left_ == 0) fault_ = fault_plan();
  return now;
}

void token_hub::set_fault(const fault_plan& plan) {
  std::lock_guard lock(mutex_);
  fault_ = plan;
  // The budget restarts from the new plan's count on every set.
  fault_left_ = plan.commands;
}

void token_hub::set_bulk_limit(uint32_t limit) {
  std::lock_guard lock(mutex_);
  bulk_limit_ = limit;
}

uint32_t token_hub::bulk_limit() const {
  std::lock_guard lock(mutex_);
  return bulk_limit_;
}

unsigned token_hub::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

}  // namespace tokensim
