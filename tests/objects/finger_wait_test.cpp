// Waits for a finger: bounded, ended by the first answer that is not
// "still waiting", and by cancels raised after they began, not before.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "objects/finger_steps.h"

namespace veltrakey {
namespace {

// A token that answers "still waiting" `waits` times, then `last`.
struct counted_poll {
  int waits;
  ULONG last;
  int polls = 0;
  ULONG operator()() { return ++polls <= waits ? XAR_TOKEN_WAITING : last; }
};

TEST(FingerWait, EndsWithTheFirstOtherAnswer) {
  const std::pair<int, ULONG> rows[] = {{0, SAR_OK}, {3, SAR_OK}, {2, SAR_PIN_INCORRECT}};
  for (const auto& [waits, last] : rows) {
    counted_poll poll{waits, last};
    EXPECT_EQ(wait_for_sensor(std::ref(poll), {1, 60000}, finger_cancel.count()), last);
    EXPECT_EQ(poll.polls, waits + 1);
  }
}

TEST(FingerWait, IsBounded) {
  counted_poll poll{1 << 30, SAR_OK};
  EXPECT_EQ(wait_for_sensor(std::ref(poll), {5, 50}, finger_cancel.count()), ULONG{SAR_TIMEOUTERR});
  EXPECT_GT(poll.polls, 1);
  EXPECT_LT(poll.polls, 1000);
}

TEST(FingerWait, CancelsCountFromTheStartOfTheWait) {
  // A cancel raised before the wait began is not this wait's.
  finger_cancel.raise();
  counted_poll earlier{2, SAR_OK};
  EXPECT_EQ(wait_for_sensor(std::ref(earlier), {1, 60000}, finger_cancel.count()), ULONG{SAR_OK});

  // One raised meanwhile ends the pause between polls.
  counted_poll never{1 << 30, SAR_OK};
  const uint64_t seen = finger_cancel.count();
  std::thread canceller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finger_cancel.raise();
  });
  EXPECT_EQ(wait_for_sensor(std::ref(never), {60000, 600000}, seen), finger_wait_cancelled);
  canceller.join();
  EXPECT_EQ(never.polls, 1);

  // A wait that starts with a cancel pending since `seen` sends nothing.
  counted_poll unsent{0, SAR_OK};
  EXPECT_EQ(wait_for_sensor(std::ref(unsent), {1, 60000}, seen), finger_wait_cancelled);
  EXPECT_EQ(unsent.polls, 0);
}

}  // namespace
}  // namespace veltrakey
