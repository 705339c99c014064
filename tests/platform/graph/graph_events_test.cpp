// The graph's event queue on its own: order, time-outs, the notification
// hook, and the renderers' EC_COMPLETE folded into one.
#include "platform/graph/graph_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Each test feeds its own TGraphEventQueue through Post or Notify and reads it back with Get or
// Drain, so no graph or filter is needed. The EC_COMPLETE tests first give the queue a set of
// renderers through ResetCompletion, since that set decides when the reports are folded into one
// event. Renderers are bare addresses, passed as the second parameter to say who finished. The
// hook counts in atomics because the queue may call it from several posting threads at once.
struct TCountingHook final : IGraphEventNotify {
  void GraphEventQueued(LONG message, LONG_PTR instance) override {
    ++Calls;
    LastMessage = message;
    LastInstance = instance;
  }
  std::atomic<int> Calls{0};
  std::atomic<LONG> LastMessage{0};
  std::atomic<LONG_PTR> LastInstance{0};
};

// The zero time-out ends the loop at the first empty read, so this takes what is queued now
// without waiting. Parameters are dropped.
std::vector<LONG> Drain(TGraphEventQueue& q) {
  std::vector<LONG> codes;
  LONG code;
  LONG_PTR p1, p2;
  while (q.Get(&code, &p1, &p2, 0) == S_OK) codes.push_back(code);
  return codes;
}

// Gives 0x1000 for 1 and 0x2000 for 2. No object lives there, so the pointers serve only as
// identities and must not be dereferenced. Zero would give null, which the tests use for an
// unlisted sender.
IBaseFilter* FakeRenderer(int n) { return reinterpret_cast<IBaseFilter*>(static_cast<std::uintptr_t>(0x1000 * n)); }
LONG_PTR AsParam(IBaseFilter* f) { return reinterpret_cast<LONG_PTR>(f); }

TEST(GraphEventQueueTest, GetReturnsEventsInQueueOrderWithTheirParameters) {
  TGraphEventQueue q;
  q.Post(EC_CLOCK_CHANGED, 0, 0);
  q.Notify(EC_VIDEO_SIZE_CHANGED, (120 << 16) | 160, 0);
  q.Notify(EC_ERRORABORT, E_FAIL, 0);

  LONG code;
  LONG_PTR p1, p2;
  ASSERT_EQ(q.Get(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_CLOCK_CHANGED);
  ASSERT_EQ(q.Get(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_VIDEO_SIZE_CHANGED);
  EXPECT_EQ(p1, (120 << 16) | 160);
  ASSERT_EQ(q.Get(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(p1, E_FAIL);
  // With the queue empty, the wait runs out after 10 ms, returns E_ABORT and sets the code to 0.
  EXPECT_EQ(q.Get(&code, &p1, &p2, 10), E_ABORT);
  EXPECT_EQ(code, 0);
}

TEST(GraphEventQueueTest, GetWaitsForAnEventFromAnotherThread) {
  TGraphEventQueue q;
  std::thread poster([&] { q.Notify(EC_USERABORT, 0, 0); });
  LONG code;
  LONG_PTR p1, p2;
  // The wait has no limit, and the event may arrive before or after it begins. Both orders must
  // succeed; a lost wake-up would hang the test.
  EXPECT_EQ(q.Get(&code, &p1, &p2, -1), S_OK);
  EXPECT_EQ(code, EC_USERABORT);
  poster.join();
}

TEST(GraphEventQueueTest, HookIsCalledOncePerEventUntilDetachedOrDisabled) {
  TGraphEventQueue q;
  TCountingHook hook;
  q.SetHook(&hook, 0x8001, 42);
  q.Post(EC_PAUSED, 0, 0);
  q.Notify(EC_ERRORABORT, E_FAIL, 0);
  EXPECT_EQ(hook.Calls, 2);
  EXPECT_EQ(hook.LastMessage, 0x8001);
  EXPECT_EQ(hook.LastInstance, 42);

  q.SetHookEnabled(false);
  q.Post(EC_PAUSED, 0, 0);
  // Enabling the hook again does not replay the event posted while it was off, so the count stays
  // at 2.
  q.SetHookEnabled(true);
  q.SetHook(nullptr, 0, 0);
  q.Post(EC_PAUSED, 0, 0);
  EXPECT_EQ(hook.Calls, 2);
  EXPECT_EQ(Drain(q).size(), 4u);  // events are queued whether or not anyone is told
}

TEST(GraphEventQueueTest, ConcurrentPostersLoseNothingAndKeepEachThreadsOrder) {
  TGraphEventQueue q;
  TCountingHook hook;
  q.SetHook(&hook, 1, 0);
  constexpr int threads = 4, perThread = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t)
    posters.emplace_back([&, t] {
      // The code names the posting thread and the first parameter numbers its events, so the
      // reader can check each thread's order separately.
      for (int i = 0; i < perThread; ++i) q.Notify(0x8000 + t, i, 0);
    });
  for (auto& p : posters) p.join();

  std::vector<LONG_PTR> next(threads, 0);
  LONG code;
  LONG_PTR p1, p2;
  int total = 0;
  while (q.Get(&code, &p1, &p2, 0) == S_OK) {
    const int t = code - 0x8000;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, threads);
    // Threads may interleave freely, but the events coded 0x8002, for example, must carry 0, 1, 2
    // and so on up to 199.
    EXPECT_EQ(p1, next[t]++);
    ++total;
  }
  EXPECT_EQ(total, threads * perThread);
  EXPECT_EQ(hook.Calls, threads * perThread);
}

TEST(GraphEventQueueTest, CompleteIsQueuedOnceEveryListedRendererHasFinished) {
  TGraphEventQueue q;
  q.ResetCompletion({FakeRenderer(1), FakeRenderer(2)});
  q.Notify(EC_COMPLETE, S_OK, AsParam(FakeRenderer(1)));
  q.Notify(EC_COMPLETE, S_OK, AsParam(FakeRenderer(1)));  // repeated: still one renderer
  EXPECT_TRUE(Drain(q).empty());
  EXPECT_FALSE(q.Completed());

  q.Notify(EC_COMPLETE, S_OK, AsParam(FakeRenderer(2)));
  q.Notify(EC_COMPLETE, S_OK, AsParam(FakeRenderer(2)));
  EXPECT_EQ(Drain(q), std::vector<LONG>{EC_COMPLETE});
  EXPECT_TRUE(q.Completed());
  LONG code;
  // Drain has already removed the event, yet the wait still succeeds: completion is remembered
  // apart from the queue.
  EXPECT_EQ(q.WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);

  // A new round (a seek) needs every renderer again.
  q.ResetCompletion({FakeRenderer(1), FakeRenderer(2)});
  EXPECT_EQ(q.WaitForCompletion(0, &code), E_ABORT);
  q.Notify(EC_COMPLETE, S_OK, AsParam(FakeRenderer(2)));
  EXPECT_TRUE(Drain(q).empty());
}

TEST(GraphEventQueueTest, CompleteFromUnlistedSendersStillCountsTowardsTheTotal) {
  TGraphEventQueue q;
  q.ResetCompletion({FakeRenderer(1), FakeRenderer(2)});
  // A null sender matches neither renderer but counts as one of two. Renderer 1 then makes two,
  // although renderer 2 never reported.
  q.Notify(EC_COMPLETE, S_OK, 0);
  EXPECT_TRUE(Drain(q).empty());
  q.Notify(EC_COMPLETE, S_OK, AsParam(FakeRenderer(1)));
  EXPECT_EQ(Drain(q), std::vector<LONG>{EC_COMPLETE});
}

TEST(GraphEventQueueTest, CompletePassesThroughWithNoRenderersOrWithDefaultHandlingCancelled) {
  TGraphEventQueue q;
  q.Notify(EC_COMPLETE, S_OK, AsParam(FakeRenderer(1)));
  EXPECT_EQ(Drain(q), std::vector<LONG>{EC_COMPLETE});

  q.ResetCompletion({FakeRenderer(1), FakeRenderer(2)});
  EXPECT_EQ(q.SetDefaultHandling(EC_COMPLETE, false), S_OK);
  q.Notify(EC_COMPLETE, S_OK, AsParam(FakeRenderer(1)));
  q.Notify(EC_COMPLETE, S_OK, AsParam(FakeRenderer(2)));
  // With the default handling cancelled, nothing is folded: each report becomes its own event.
  EXPECT_EQ(Drain(q), (std::vector<LONG>{EC_COMPLETE, EC_COMPLETE}));
  EXPECT_EQ(q.SetDefaultHandling(EC_REPAINT, false), E_INVALIDARG);
}

TEST(GraphEventQueueTest, WaitForCompletionWakesOnErrorAbortFromAnotherThread) {
  TGraphEventQueue q;
  q.ResetCompletion({FakeRenderer(1)});
  std::thread failer([&] { q.Notify(EC_ERRORABORT, E_FAIL, 0); });
  LONG code;
  // The one listed renderer never reports, so only the abort can end this unlimited wait.
  EXPECT_EQ(q.WaitForCompletion(-1, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  failer.join();
  EXPECT_EQ(Drain(q), std::vector<LONG>{EC_ERRORABORT});  // the queue keeps it for GetEvent
}

}  // namespace
