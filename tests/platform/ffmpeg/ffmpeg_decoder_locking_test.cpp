// The decoder's streaming thread blocked in a renderer's Receive holds no
// lock of the decoder: a flush or a stop from another thread goes through,
// and nothing decoded before the flush is delivered after it. The stream is
// synthetic PCM, so no FFmpeg thread runs and ThreadSanitizer sees only
// ours. Each second-long packet leaves ten pending pieces of output.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "decoder_test_support.h"
#include "platform/dshow/errors.h"
#include "platform/framework/mem_allocator.h"

namespace {

constexpr int kRate = 8000;

std::int16_t Ramp(int, std::int64_t n) { return static_cast<std::int16_t>(n % 1000); }

// Waits for f, or gives up after a deadlock-sized wait; true when it ended.
template <class F>
bool Ended(std::future<F>& f) {
  return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

class DecoderLockingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterMemoryAllocator(); }

  void SetUp() override {
    FStream = MakePcmStream(1, kRate, 3, kRate, Ramp);
    ASSERT_EQ(FChain.Build(FStream), S_OK);
    ASSERT_EQ(FChain.Pause(), S_OK);
  }

  // Pushes the first packet on a streaming thread of its own and waits
  // until the sink holds that thread in Receive.
  std::future<HRESULT> PushHeld() {
    FChain.Sink->HoldReceive();
    auto pushed = std::async(std::launch::async, [this] { return FChain.Source->Push(FStream.Packets[0], true); });
    EXPECT_TRUE(FChain.Sink->WaitHeld(10'000));
    return pushed;
  }

  TTestStream FStream;
  TDecoderChain FChain;
};

TEST_F(DecoderLockingTest, FlushWhileDeliverBlocksDropsThePendingOutput) {
  std::future<HRESULT> pushed = PushHeld();
  ASSERT_EQ(FChain.Sink->Samples().size(), 1u);

  // Passing BeginFlush downstream releases the held Receive.
  auto flushed = std::async(std::launch::async, [this] { return FChain.Source->Pin()->DeliverBeginFlush(); });
  const bool flushEnded = Ended(flushed);
  if (!flushEnded) FChain.Sink->ReleaseReceive();
  ASSERT_TRUE(flushEnded) << "BeginFlush waited for the blocked streaming thread";
  EXPECT_EQ(flushed.get(), S_OK);
  ASSERT_TRUE(Ended(pushed));
  EXPECT_EQ(pushed.get(), S_FALSE);  // downstream refused: the stream is flushing

  ASSERT_EQ(FChain.Source->Pin()->DeliverEndFlush(), S_OK);
  // The nine pieces left of the first packet were dropped, not delivered
  // during or after the flush.
  EXPECT_EQ(FChain.Sink->SamplesWhileFlushing(), 0);
  EXPECT_EQ(FChain.Sink->Samples().size(), 1u);

  // The next packet goes through whole, marked as a new start.
  FChain.Sink->ClearSamples();
  ASSERT_EQ(FChain.Source->Push(FStream.Packets[2]), S_OK);
  const std::vector<TSinkSample> after = FChain.Sink->Samples();
  ASSERT_EQ(after.size(), 10u);
  EXPECT_TRUE(after.front().Discontinuity);
  EXPECT_EQ(after.front().Start, 2 * UNITS);
  EXPECT_EQ(after.back().Stop, 3 * UNITS);
}

TEST_F(DecoderLockingTest, StopWhileDeliverBlocksReturnsAndTheStreamEnds) {
  std::future<HRESULT> pushed = PushHeld();

  // The decoder stops while the sink (still running) keeps holding the
  // streaming thread: the stop must not wait for it.
  auto stopped = std::async(std::launch::async, [this] { return FChain.Decoder->Stop(); });
  const bool stopEnded = Ended(stopped);
  FChain.Sink->ReleaseReceive();
  ASSERT_TRUE(stopEnded) << "Stop waited for the blocked streaming thread";
  EXPECT_EQ(stopped.get(), S_OK);
  ASSERT_TRUE(Ended(pushed));
  // The released thread abandoned the rest of the stopped run.
  EXPECT_EQ(pushed.get(), S_FALSE);
  EXPECT_EQ(FChain.Sink->Samples().size(), 1u);

  // Stopped: samples are refused; after a restart of the chain the stream
  // starts over with a discontinuity.
  EXPECT_TRUE(FAILED(FChain.Source->Push(FStream.Packets[1])));
  ASSERT_EQ(FChain.Stop(), S_OK);
  ASSERT_EQ(FChain.Pause(), S_OK);
  FChain.Sink->ClearSamples();
  ASSERT_EQ(FChain.Source->Push(FStream.Packets[1]), S_OK);
  const std::vector<TSinkSample> after = FChain.Sink->Samples();
  ASSERT_EQ(after.size(), 10u);
  EXPECT_TRUE(after.front().Discontinuity);
  EXPECT_EQ(after.front().Start, UNITS);
}

}  // namespace
