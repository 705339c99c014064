// TBCAMEvent: a manual-reset event stays set for every waiter until reset,
// and a Set never loses a waiter that blocked while the event was reset,
// however Set, Reset and Wait interleave.

#include "platform/rtl/sync.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(AMEvent, StaysSetUntilResetAndSettingTwiceChangesNothing) {
  TBCAMEvent event;
  EXPECT_FALSE(event.Wait(0));
  EXPECT_FALSE(event.Wait(1));
  event.Set();
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(INFINITE));
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(1));
}

// Two threads hand a turn back and forth, each blocking on its own event
// until the other sets it: a lost wake-up hangs the test (CTest's time-out
// fails it). Many rounds make both orders of Wait and Set happen.
TEST(AMEvent, PingPongLosesNoWakeUp) {
  constexpr int kRounds = 20000;
  TBCAMEvent ping, pong;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(ping.Wait(INFINITE));
      ping.Reset();
      pong.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Set();
    EXPECT_TRUE(pong.Wait(i % 2 ? INFINITE : 60000));
    pong.Reset();
  }
  other.join();
}

// Every blocked waiter wakes on one Set, also those that blocked after a
// Reset that followed an earlier Set.
TEST(AMEvent, OneSetWakesEveryWaiter) {
  for (int round = 0; round < 200; ++round) {
    TBCAMEvent event;
    event.Set();
    event.Reset();
    std::thread waiters[4];
    for (auto& t : waiters) t = std::thread([&] { EXPECT_TRUE(event.Wait(INFINITE)); });
    event.Set();
    for (auto& t : waiters) t.join();
  }
}

}  // namespace
