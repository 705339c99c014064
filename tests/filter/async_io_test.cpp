// The reader engine over a scripted stream: the request queue, positioning
// (seekable and forward-only), the length probe, the outcomes of one read,
// completion order, and the flush protocol step by step.
#include "filter/async_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "tests/filter/fake_reader_sample.h"
#include "tests/filter/fake_stream.h"

namespace {

using Calls = std::vector<TStreamCall>;

// stalledReadWaitMs: INFINITE for the tests that watch a flush wait for
// the read in flight, however long a test holds that read.
TComPtr<TAsyncIO> MakeEngine(TFakeStream* stream, bool forwardOnly, LONGLONG length,
                             DWORD stalledReadWaitMs = TAsyncIO::kStalledReadWaitMs) {
  return TComPtr<TAsyncIO>(new TAsyncIO(stream, forwardOnly, length, stalledReadWaitMs));
}

// The engine never dereferences a request's sample; distinct addresses
// are enough to tell requests apart.
IMediaSample* Tag(int i) {
  // The array is static so that the same index gives the same address on later calls, which lets a
  // test compare the returned sample with Tag(i). The index must stay within 0 to 15.
  static char tags[16];
  return reinterpret_cast<IMediaSample*>(&tags[i]);
}

// Compares only the first count bytes, which the buffer must be long enough to hold. A count of 0
// is true for whatever the buffer contains, and the outcome table relies on that for reads that
// deliver nothing.
bool HoldsPattern(const std::vector<BYTE>& buffer, LONGLONG position, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (buffer[i] != TFakeStream::PatternByte(position + static_cast<LONGLONG>(i))) return false;
  return true;
}

// What one wait hands back. VFW_E_TIMEOUT in Status has two meanings: with a sample it is a
// request cancelled unperformed, and with a null sample the wait itself ran out. Tests that must
// tell these apart check Sample too.
struct TCompletion {
  HRESULT Status;
  IMediaSample* Sample;
  DWORD User;
  LONG Count;
};
// The default of ten seconds turns a completion that does not arrive into a failed expectation
// instead of a hang. Tests pass 0 to look without blocking and INFINITE where something else must
// end the wait.
TCompletion Collect(TAsyncIO& engine, DWORD timeoutMs = 10000) {
  TCompletion c{};
  c.Status = engine.WaitForCompletion(timeoutMs, &c.Sample, &c.User, &c.Count);
  return c;
}

// The requests are declared before the queue, so they are destroyed after it. The queue hands back
// the very addresses that were pushed, not copies of the requests.
TEST(MyQueue, PopsInPushOrderAndYieldsNoneWhenEmpty) {
  TReadRequest a, b, c;
  TMyQueue queue;
  EXPECT_EQ(queue.Pop(), nullptr);
  queue.Push(&a);
  queue.Push(&b);
  queue.Push(&c);
  EXPECT_EQ(queue.Pop(), &a);
  EXPECT_EQ(queue.Pop(), &b);
  EXPECT_EQ(queue.Pop(), &c);
  EXPECT_EQ(queue.Pop(), nullptr);
  // Two pops have found the queue empty by now, one before the first push and one after the last
  // pop; neither may take the count below zero.
  EXPECT_EQ(queue.Count(), 0);
}

// --- Positioning -------------------------------------------------------------

struct TPositioningCase {
  const char* Name;
  // Applied to the fake stream and to the engine alike, so the two agree about what the stream can
  // do.
  bool ForwardOnly;
  std::vector<LONGLONG> Reads;  // positions of successive 10-byte reads
  // The complete call log in order, compared for equality, so an extra seek fails as surely as a
  // missing one. The last argument of each entry is the stream's position when the call was made.
  Calls Expected;
};

// Before a read the engine asks for the position with a seek of 0 from the current one, and seeks
// only if it differs from the wanted position. On a forward-only stream a backward target goes
// through 0 first: after 10 bytes at 5000 the stream is at 5010, so a read at 1000 seeks to 0 and
// then to 1000. A forward target is sought directly in both modes.
TEST(AsyncIOPositioning, SeeksOnlyWhereNeededAndRestartsForwardOnlyStreams) {
  constexpr ULONG n = 10;
  const TPositioningCase cases[] = {
      {"seekable: no seek at the current position",
       false,
       {0, 10, 500},
       {SeekCall(0, STREAM_SEEK_CUR, 0), ReadCall(n, 0), SeekCall(0, STREAM_SEEK_CUR, 10), ReadCall(n, 10),
        SeekCall(0, STREAM_SEEK_CUR, 20), SeekCall(500, STREAM_SEEK_SET, 20), ReadCall(n, 500)}},
      {"seekable: backwards directly",
       false,
       {5000, 1000},
       {SeekCall(0, STREAM_SEEK_CUR, 0), SeekCall(5000, STREAM_SEEK_SET, 0), ReadCall(n, 5000),
        SeekCall(0, STREAM_SEEK_CUR, 5010), SeekCall(1000, STREAM_SEEK_SET, 5010), ReadCall(n, 1000)}},
      {"forward-only: backwards restarts and skips",
       true,
       {5000, 1000},
       {SeekCall(0, STREAM_SEEK_CUR, 0), SeekCall(5000, STREAM_SEEK_SET, 0), ReadCall(n, 5000),
        SeekCall(0, STREAM_SEEK_CUR, 5010), SeekCall(0, STREAM_SEEK_SET, 5010), SeekCall(1000, STREAM_SEEK_SET, 0),
        ReadCall(n, 1000)}},
      {"forward-only: forwards without restarting",
       true,
       {1000, 5000, 5010},
       {SeekCall(0, STREAM_SEEK_CUR, 0), SeekCall(1000, STREAM_SEEK_SET, 0), ReadCall(n, 1000),
        SeekCall(0, STREAM_SEEK_CUR, 1010), SeekCall(5000, STREAM_SEEK_SET, 1010), ReadCall(n, 5000),
        SeekCall(0, STREAM_SEEK_CUR, 5010), ReadCall(n, 5010)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* stream = new TFakeStream(100000, c.ForwardOnly);
    TComPtr<IStream> hold(stream);
    // The length is given, so no probe adds seeks of its own to the log under comparison.
    auto engine = MakeEngine(stream, c.ForwardOnly, 100000);
    for (LONGLONG position : c.Reads) {
      std::vector<BYTE> buffer(n);
      ASSERT_EQ(engine->SyncRead(position, n, buffer.data()), S_OK);
      EXPECT_TRUE(HoldsPattern(buffer, position, n));
    }
    EXPECT_EQ(stream->Calls(), c.Expected);
    EXPECT_EQ(stream->ContractViolations(), 0);
  }
}

// --- Length ------------------------------------------------------------------

struct TProbeCase {
  const char* Name;
  LONGLONG Size;
  bool StreamForwardOnly;  // how the fake behaves
  bool EngineForwardOnly;  // what the engine is told
  // Gets each call with its index in the log, counted from 0, and chooses the fake's answer. A
  // null script leaves the fake to its own behaviour.
  std::function<TStreamAnswer(const TStreamCall&, std::size_t)> Script;
  LONGLONG ExpectedLength;
  Calls Expected;
  // A seekable stream is left at its end, since the next read positions itself anyway; a
  // forward-only one is taken back to 0.
  LONGLONG PositionAfter;
};

// On a seekable stream the result of one seek to the end is the length. Otherwise the engine
// restarts at 0 and seeks to 32768, 65536, 131072 and so on until the stream no longer reaches the
// target, then reads the position back. For 100,000 bytes the seek to 131072 ends at 100000, which
// is the length.
TEST(AsyncIOLength, ProbesSeekableAndForwardOnlyStreams) {
  // An absolute seek to p, made while the stream stands at position at.
  const auto set = [](LONGLONG p, LONGLONG at) { return SeekCall(p, STREAM_SEEK_SET, at); };
  const auto end = SeekCall(0, STREAM_SEEK_END, 0);
  // Raises at one call, given by its index, and lets the others through, so a row can place the
  // exception at a chosen step of the probe.
  const auto throwAt = [](std::size_t at) {
    return [at](const TStreamCall&, std::size_t i) {
      return i == at ? TStreamAnswer::Throw() : TStreamAnswer::Proceed();
    };
  };
  // A length of exactly 65,536 still needs the seek to 131072, because reaching 65536 does not
  // show that the stream ends there. With throwAt(2) the exception hits the seek to 65536; the
  // stream still stands at 32768, and that becomes the length. An exception at the restart itself
  // leaves no position to read back, and the row expects the fixed result 10000 after that single
  // call.
  const TProbeCase cases[] = {
      {"seekable 100,000: seek to the end, left there", 100000, false, false, nullptr, 100000, {end}, 100000},
      {"forward-only 100,000: doubling", 100000, true, true, nullptr, 100000,
       {set(0, 0), set(32768, 0), set(65536, 32768), set(131072, 65536), SeekCall(0, STREAM_SEEK_CUR, 100000),
        set(0, 100000)},
       0},
      {"forward-only 65,536: exact power of two", 65536, true, true, nullptr, 65536,
       {set(0, 0), set(32768, 0), set(65536, 32768), set(131072, 65536), SeekCall(0, STREAM_SEEK_CUR, 65536),
        set(0, 65536)},
       0},
      {"refusing the seek to its end makes it forward-only", 100000, true, false, nullptr, 100000,
       {end, set(0, 0), set(32768, 0), set(65536, 32768), set(131072, 65536), SeekCall(0, STREAM_SEEK_CUR, 100000),
        set(0, 100000)},
       0},
      {"raising at the seek to its end makes it forward-only", 100000, true, false, throwAt(0), 100000,
       {end, set(0, 0), set(32768, 0), set(65536, 32768), set(131072, 65536), SeekCall(0, STREAM_SEEK_CUR, 100000),
        set(0, 100000)},
       0},
      {"raising while restarting: 10000", 100000, true, true, throwAt(0), 10000, {set(0, 0)}, 0},
      {"raising while doubling ends only the doubling", 100000, true, true, throwAt(2), 32768,
       {set(0, 0), set(32768, 0), set(65536, 32768), SeekCall(0, STREAM_SEEK_CUR, 32768), set(0, 32768)},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* stream = new TFakeStream(c.Size, c.StreamForwardOnly);
    TComPtr<IStream> hold(stream);
    if (c.Script) stream->SetScript(c.Script);
    auto engine = MakeEngine(stream, c.EngineForwardOnly, 0);
    // Starting at -1, a value no row expects, shows an output that was left unwritten.
    LONGLONG total = -1, available = -1;
    EXPECT_EQ(engine->Length(&total, &available), S_OK);
    EXPECT_EQ(total, c.ExpectedLength);
    EXPECT_EQ(available, c.ExpectedLength);
    EXPECT_EQ(stream->Calls(), c.Expected);
    EXPECT_EQ(stream->Position(), c.PositionAfter);
    // The length is kept: no further probing.
    stream->ClearCalls();
    EXPECT_EQ(engine->Length(&total, &available), S_OK);
    EXPECT_EQ(total, c.ExpectedLength);
    EXPECT_TRUE(stream->Calls().empty());
  }
}

TEST(AsyncIOLength, GivenLengthIsNeverProbed) {
  auto* stream = new TFakeStream(100000, false);
  TComPtr<IStream> hold(stream);
  // The given length differs from the stream's real size of 100000, so the answer 12345 can only
  // come from the constructor.
  auto engine = MakeEngine(stream, false, 12345);
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(engine->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 12345);
  EXPECT_EQ(available, 12345);
  std::vector<BYTE> buffer(10);
  // A read positions the stream first, and that step must not probe either when the length was
  // given.
  EXPECT_EQ(engine->SyncRead(0, 10, buffer.data()), S_OK);
  for (const auto& call : stream->Calls()) EXPECT_NE(call.Origin, STREAM_SEEK_END);
}

// A length of 0 also stands for not yet determined, so the result of probing an empty stream
// cannot be kept. Whatever needs the length next probes again.
TEST(AsyncIOLength, EmptyStreamStaysUndeterminedAndIsProbedAgain) {
  auto* stream = new TFakeStream(0, false);
  TComPtr<IStream> hold(stream);
  auto engine = MakeEngine(stream, false, 0);
  const auto endSeeks = [&] {
    int n = 0;
    // The comparison adds 0 or 1. The log is not cleared in this test, so the counts 2 and 3 below
    // include the earlier probes.
    for (const auto& call : stream->Calls()) n += call.Origin == STREAM_SEEK_END;
    return n;
  };
  LONGLONG total = -1, available = -1;
  EXPECT_EQ(engine->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(available, 0);
  EXPECT_EQ(engine->Length(&total, &available), S_OK);
  EXPECT_EQ(endSeeks(), 2);
  std::vector<BYTE> buffer(10);
  EXPECT_EQ(engine->SyncRead(0, 10, buffer.data()), S_FALSE);  // positioning probes too
  EXPECT_EQ(endSeeks(), 3);
}

// With no refusal and no clamping at the real end, the doubling would go on for ever. It must stop
// at 2^62, since the next doubling, 2^63, does not fit in a LONGLONG.
TEST(AsyncIOLength, ForwardOnlyStreamAcceptingAnyPositionEndsTheProbe) {
  auto* stream = new TFakeStream(100000, true);
  TComPtr<IStream> hold(stream);
  stream->AcceptSeeksPastEnd();
  auto engine = MakeEngine(stream, true, 0);
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(engine->Length(&total, &available), S_OK);
  EXPECT_EQ(total, LONGLONG{1} << 62);
  // Restart, the 48 doublings from 2^15 to 2^62, read-back, restart.
  EXPECT_EQ(stream->Calls().size(), 1u + 48u + 1u + 1u);
}

// The engine is told that the stream is seekable and learns otherwise when the first read probes
// the length. It must remember this: the later backward read goes through 0, as on a stream
// declared forward-only.
TEST(AsyncIOLength, StreamThatRefusedItsEndStaysForwardOnly) {
  auto* stream = new TFakeStream(100000, true);  // refuses STREAM_SEEK_END
  TComPtr<IStream> hold(stream);
  auto engine = MakeEngine(stream, false, 0);
  std::vector<BYTE> buffer(10);
  ASSERT_EQ(engine->SyncRead(5000, 10, buffer.data()), S_OK);
  // Drops the probe and the first read from the log, leaving just the backward read to compare.
  stream->ClearCalls();
  ASSERT_EQ(engine->SyncRead(1000, 10, buffer.data()), S_OK);
  EXPECT_EQ(stream->Calls(), (Calls{SeekCall(0, STREAM_SEEK_CUR, 5010), SeekCall(0, STREAM_SEEK_SET, 5010),
                                    SeekCall(1000, STREAM_SEEK_SET, 0), ReadCall(10, 1000)}));
  EXPECT_EQ(stream->ContractViolations(), 0);
}

// Once the length is known, Length answers without waiting for the read
// that the worker is performing (every Request asks for it).
TEST(AsyncIOLength, KnownLengthIsAnsweredWhileAReadIsInFlight) {
  // A length of 0 is probed before the read is held, and 12345 is known from construction. Both
  // ways of knowing the length must give an answer without waiting.
  for (const LONGLONG given : {LONGLONG{0}, LONGLONG{12345}}) {
    SCOPED_TRACE(given);
    auto* stream = new TFakeStream(100000, false);
    TComPtr<IStream> hold(stream);
    auto engine = MakeEngine(stream, false, given);
    const LONGLONG expected = given ? given : 100000;
    LONGLONG total = 0, available = 0;
    if (!given) {
      ASSERT_EQ(engine->Length(&total, &available), S_OK);  // probes
    }
    // Reads must be held before the request is queued, or the worker could finish it before Length
    // is asked. WaitReadEntered then confirms that the worker really is inside Read.
    stream->HoldReads(true);
    std::vector<BYTE> buffer(100);
    ASSERT_EQ(engine->QueueRequest(100, 0, buffer.data(), Tag(0), 0), S_OK);
    ASSERT_TRUE(stream->WaitReadEntered());
    TBCAMEvent answered;
    // Length is asked on a thread of its own, so that if it did block, the wait below would fail
    // after ten seconds instead of hanging the test.
    std::thread asker([&] {
      EXPECT_EQ(engine->Length(&total, &available), S_OK);
      answered.Set();
    });
    EXPECT_TRUE(answered.Wait(10000));
    // Reads are let go before the join, so the asker can finish even if it was waiting for the
    // read. Joining first also makes its writes to total and available visible here.
    stream->HoldReads(false);
    asker.join();
    EXPECT_EQ(total, expected);
    EXPECT_EQ(available, expected);
    EXPECT_EQ(Collect(*engine).Status, S_OK);
  }
}

// --- One read ----------------------------------------------------------------

struct TOutcomeCase {
  const char* Name;
  bool ForwardOnly;
  LONGLONG Position;
  LONG Count;
  std::function<TStreamAnswer(const TStreamCall&, std::size_t)> Script;
  HRESULT Status;
  LONG CountAfter;     // the request's ByteCount once performed
  LONG BytesWritten;   // bytes of the buffer that the read filled
  // False where the count is zero or negative: such a request completes with its status and no
  // call on the stream at all.
  bool StreamTouched;
};

// Each row runs as a queued request and then again through SyncRead, which must give the same
// status. The positions are not 0, where the stream starts, so a seek to the target is really
// needed and can be made to fail.
TEST(AsyncIORequest, OutcomesOfOneRead) {
  const auto on = [](TStreamCall::TKind kind, TStreamAnswer answer) {
    return [kind, answer](const TStreamCall& call, std::size_t) {
      // The seek of 0 from the current position only asks where the stream is. It is let through
      // so that the scripted failure hits the seek to the target.
      return call.Kind == kind && !(kind == TStreamCall::kSeek && call.Origin == STREAM_SEEK_CUR)
                 ? answer
                 : TStreamAnswer::Proceed();
    };
  };
  // At 98000 a read of 4096 would end at 102096, so 2000 bytes arrive and the status is S_FALSE.
  // When positioning fails no read takes place and the count stays as requested, 4096; when the
  // read itself fails the count becomes 0. An exception turns into a status code, a different one
  // for seeking than for reading.
  const TOutcomeCase cases[] = {
      {"whole read", false, 100, 4096, nullptr, S_OK, 4096, 4096, true},
      {"ends past the end of the stream", false, 98000, 4096, nullptr, S_FALSE, 2000, 2000, true},
      {"starts past the end of a forward-only stream", true, 150000, 4096, nullptr, STG_E_INVALIDPOINTER, 4096,
       0, true},
      {"positioning fails with a code", false, 100, 4096, on(TStreamCall::kSeek, TStreamAnswer::Fail(E_FAIL)),
       E_FAIL, 4096, 0, true},
      {"positioning raises", false, 100, 4096, on(TStreamCall::kSeek, TStreamAnswer::Throw()), STG_E_SEEKERROR,
       4096, 0, true},
      {"read fails without a count", false, 100, 4096, on(TStreamCall::kRead, TStreamAnswer::Fail(E_FAIL)),
       E_FAIL, 0, 0, true},
      {"read raises", false, 100, 4096, on(TStreamCall::kRead, TStreamAnswer::Throw()), STG_E_READFAULT, 0, 0,
       true},
      {"zero bytes", false, 100, 0, nullptr, S_OK, 0, 0, false},
      {"negative count", false, 100, -5, nullptr, S_FALSE, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* stream = new TFakeStream(100000, c.ForwardOnly);
    TComPtr<IStream> hold(stream);
    if (c.Script) stream->SetScript(c.Script);
    auto engine = MakeEngine(stream, c.ForwardOnly, 100000);
    // The filler makes untouched bytes recognisable, and the buffer is twice the largest read, so
    // bytes written past the requested count are seen as well.
    std::vector<BYTE> buffer(8192, 0xEE);
    ASSERT_EQ(engine->QueueRequest(c.Count, c.Position, buffer.data(), Tag(1), 77), S_OK);
    const TCompletion done = Collect(*engine);
    EXPECT_EQ(done.Status, c.Status);
    EXPECT_EQ(done.Count, c.CountAfter);
    EXPECT_EQ(done.Sample, Tag(1));
    EXPECT_EQ(done.User, 77u);
    // Nothing beyond what was read is written.
    const auto written = static_cast<std::size_t>(c.BytesWritten);
    EXPECT_TRUE(HoldsPattern(buffer, c.Position, written));
    for (std::size_t i = written; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "byte " << i;
    // The synchronous path gives the same status.
    EXPECT_EQ(engine->SyncRead(c.Position, c.Count, buffer.data()), c.Status);
    // The log covers both paths, so a row marked untouched shows that neither the queued nor the
    // synchronous read called the stream.
    EXPECT_EQ(!stream->Calls().empty(), c.StreamTouched);
  }
}

TEST(AsyncIORequest, CompletesInArrivalOrderWithOwnSamplesAndValues) {
  auto* stream = new TFakeStream(100000, false);
  TComPtr<IStream> hold(stream);
  auto engine = MakeEngine(stream, false, 100000);
  std::vector<std::vector<BYTE>> buffers(3, std::vector<BYTE>(100));
  // Position, tag and user value all differ from one request to the next, so mixing up two of them
  // shows in at least one check below.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(engine->QueueRequest(100, i * 1000, buffers[static_cast<std::size_t>(i)].data(), Tag(i),
                                   static_cast<DWORD>(10 + i)),
              S_OK);
  for (int i = 0; i < 3; ++i) {
    const TCompletion done = Collect(*engine);
    EXPECT_EQ(done.Status, S_OK);
    EXPECT_EQ(done.Sample, Tag(i));
    EXPECT_EQ(done.User, static_cast<DWORD>(10 + i));
    EXPECT_EQ(done.Count, 100);
    EXPECT_TRUE(HoldsPattern(buffers[static_cast<std::size_t>(i)], i * 1000, 100));
  }
}

TEST(AsyncIORequest, WaitWithNothingFinishedTimesOutWithClearedOutputs) {
  auto* stream = new TFakeStream(1000, false);
  TComPtr<IStream> hold(stream);
  auto engine = MakeEngine(stream, false, 1000);
  // The outputs start out non-empty so that a timed-out wait has to clear them to pass. A caller
  // can therefore rely on a null sample to mean that nothing was handed over.
  IMediaSample* sample = Tag(3);
  DWORD user = 99;
  LONG count = 99;
  EXPECT_EQ(engine->WaitForCompletion(0, &sample, &user, &count), VFW_E_TIMEOUT);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(user, 0u);
  EXPECT_EQ(count, 0);
}

// --- Flushing ----------------------------------------------------------------

// A request held in the stream's Read while more wait behind it.
class AsyncIOFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    FStream = new TFakeStream(100000, false, &FStreamsDestroyed);
    FHold = TComPtr<IStream>(FStream);
    FEngine = MakeEngine(FStream, false, 100000, INFINITE);
    FStream->HoldReads(true);
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(FEngine->QueueRequest(100, i * 1000, FBuffers[i].data(), Tag(i), static_cast<DWORD>(i)), S_OK);
    ASSERT_TRUE(FStream->WaitReadEntered());  // request 0 is in flight
  }
  void TearDown() override {
    if (FStreamsDestroyed == 0) FStream->HoldReads(false);
    if (FFlusher.joinable()) FFlusher.join();
  }
  void FlushOnThread() {
    FFlusher = std::thread([this] {
      (void)FEngine->BeginFlush();
      FFlushReturned = true;
    });
  }

  // Declared first and thus destroyed last: the stream counts its destruction here, which may
  // happen as late as the release of FHold or FEngine.
  std::atomic<int> FStreamsDestroyed{0};
  TFakeStream* FStream = nullptr;
  TComPtr<IStream> FHold;
  TComPtr<TAsyncIO> FEngine;
  std::vector<BYTE> FBuffers[3] = {std::vector<BYTE>(100), std::vector<BYTE>(100), std::vector<BYTE>(100)};
  std::thread FFlusher;
  std::atomic<bool> FFlushReturned{false};
};

TEST_F(AsyncIOFlush, CancelsQueuedRequestsInOrderAndWaitsForTheOneInFlight) {
  FlushOnThread();
  // The queued two reach the done queue unperformed, in order.
  for (int i : {1, 2}) {
    const TCompletion done = Collect(*FEngine);
    EXPECT_EQ(done.Status, VFW_E_TIMEOUT);
    EXPECT_EQ(done.Sample, Tag(i));
    EXPECT_EQ(done.User, static_cast<DWORD>(i));
    EXPECT_EQ(done.Count, 100);
  }
  // While the read is held, the flush blocks and so does a waiter that has
  // collected everything; new work is refused without touching the stream.
  EXPECT_EQ(Collect(*FEngine, 50).Status, VFW_E_TIMEOUT);
  // Collecting the two cancelled requests is not enough to finish the flush; it still waits for
  // request 0.
  EXPECT_FALSE(FFlushReturned);
  const std::size_t callsBefore = FStream->Calls().size();
  std::vector<BYTE> buffer(10);
  EXPECT_EQ(FEngine->QueueRequest(10, 0, buffer.data(), Tag(5), 5), VFW_E_WRONG_STATE);

  // The read that was in flight is allowed to finish and comes back as performed, with its bytes,
  // although the flush began before it ended.
  FStream->ReleaseRead();
  const TCompletion first = Collect(*FEngine);
  EXPECT_EQ(first.Status, S_OK);
  EXPECT_EQ(first.Sample, Tag(0));
  EXPECT_TRUE(HoldsPattern(FBuffers[0], 0, 100));
  FFlusher.join();
  EXPECT_TRUE(FFlushReturned);

  // Drained: waits answer at once, whatever their time-out.
  EXPECT_EQ(Collect(*FEngine, INFINITE).Status, VFW_E_WRONG_STATE);
  EXPECT_EQ(FEngine->SyncRead(0, 10, buffer.data()), VFW_E_WRONG_STATE);
  // Neither the refused request nor the refused synchronous read may have reached the stream.
  EXPECT_EQ(FStream->Calls().size(), callsBefore);

  // Without this the reads that follow EndFlush would be held in the stream and the test would
  // block in SyncRead.
  FStream->HoldReads(false);
  EXPECT_EQ(FEngine->EndFlush(), S_OK);
  EXPECT_EQ(FEngine->SyncRead(0, 10, buffer.data()), S_OK);
  ASSERT_EQ(FEngine->QueueRequest(10, 50, buffer.data(), Tag(6), 6), S_OK);
  const TCompletion after = Collect(*FEngine);
  EXPECT_EQ(after.Status, S_OK);
  EXPECT_EQ(after.Sample, Tag(6));
  EXPECT_EQ(Collect(*FEngine, 0).Status, VFW_E_TIMEOUT);
}

// Request 0 finishes while two more wait behind it: the worker may hold the
// collector's wake-up back for a batch, and then goes on to the next read,
// which stays held. A flush still wakes the collector at once: it gets
// request 0 while reads are held.
TEST_F(AsyncIOFlush, AFlushWakesACollectorWhoseWakeUpWasHeldBack) {
  std::atomic<IMediaSample*> first{nullptr};
  std::atomic<HRESULT> firstStatus{E_FAIL};
  std::thread collector([&] {
    const TCompletion done = Collect(*FEngine, INFINITE);
    first = done.Sample;
    firstStatus = done.Status;
  });
  FStream->ReleaseRead();  // request 0 completes; request 1's read is held next
  FlushOnThread();
  collector.join();  // while reads are held: woken by the flush, not by a read
  // Keyed by sample, so a request that came back twice would leave fewer than three entries.
  std::map<IMediaSample*, HRESULT> outcomes{{first.load(), firstStatus.load()}};
  FStream->HoldReads(false);
  FFlusher.join();
  // Whether the flush came before or after the worker finished request 0
  // and took request 1, every request comes back once, request 0 read.
  for (int i = 0; i < 2; ++i) {
    // BeginFlush has returned, so the remaining requests are already on the done queue and a zero
    // time-out is enough.
    const TCompletion done = Collect(*FEngine, 0);
    outcomes[done.Sample] = done.Status;
  }
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[Tag(0)], S_OK);
  // Their statuses are left open: request 1 may have been read or cancelled, depending on which
  // thread came first.
  EXPECT_TRUE(outcomes.count(Tag(1)) && outcomes.count(Tag(2)));
  EXPECT_EQ(FEngine->EndFlush(), S_OK);
}

// Requests that nobody collected during the flush survive EndFlush. The done queue keeps the order
// in which they got there: request 2 was cancelled while request 0 was still being read, so it
// comes out first.
TEST_F(AsyncIOFlush, EndFlushHandsOutWhatIsLeft) {
  FlushOnThread();
  // Collecting the first cancelled request shows the flush has begun.
  EXPECT_EQ(Collect(*FEngine).Sample, Tag(1));
  FStream->HoldReads(false);
  FFlusher.join();
  EXPECT_EQ(FEngine->EndFlush(), S_OK);
  const TCompletion cancelled = Collect(*FEngine, 0);
  EXPECT_EQ(cancelled.Status, VFW_E_TIMEOUT);
  EXPECT_EQ(cancelled.Sample, Tag(2));
  const TCompletion performed = Collect(*FEngine, 0);
  EXPECT_EQ(performed.Status, S_OK);
  EXPECT_EQ(performed.Sample, Tag(0));
  EXPECT_EQ(Collect(*FEngine, 0).Status, VFW_E_TIMEOUT);
}

TEST_F(AsyncIOFlush, PendingWaitReturnsWhenAFlushFindsNothingLeft) {
  FStream->HoldReads(false);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Collect(*FEngine).Status, S_OK);
  std::atomic<HRESULT> waited{S_OK};
  // The waiter may start before or after BeginFlush. Both orders end in VFW_E_WRONG_STATE, because
  // the flush is not ended before the join and nothing is left to collect.
  std::thread waiter([&] { waited = Collect(*FEngine, INFINITE).Status; });
  EXPECT_EQ(FEngine->BeginFlush(), S_OK);
  waiter.join();
  EXPECT_EQ(waited.load(), VFW_E_WRONG_STATE);
}

TEST_F(AsyncIOFlush, LastReleaseWithRequestsQueuedCancelsThemAndFreesEverything) {
  // Taken beforehand because the other thread resets FEngine, which must not be read at the same
  // time.
  TAsyncIO* engine = FEngine.Get();
  std::thread releaser([this] {
    // The test's own reference goes first, so the engine's is the last one and the stream's
    // destruction can be tied to the engine's.
    FHold.Reset();
    FEngine.Reset();  // the destructor waits for the held read
  });
  // The destructor's flush hands the queued requests over unperformed; the
  // engine is still whole, since its destructor cannot pass the held read.
  const TCompletion cancelled = Collect(*engine);
  EXPECT_EQ(cancelled.Status, VFW_E_TIMEOUT);
  EXPECT_EQ(cancelled.Sample, Tag(1));
  // The engine must keep the stream alive for as long as the worker is inside its Read.
  EXPECT_EQ(FStreamsDestroyed.load(), 0);
  FStream->ReleaseRead();
  releaser.join();
  // The stream went with the engine, after the read in flight had ended; the
  // request left on the done queue was freed (the leak checker watches).
  EXPECT_EQ(FStreamsDestroyed.load(), 1);
  EXPECT_TRUE(HoldsPattern(FBuffers[0], 0, 100));
  // The buffers started out zeroed, so zeros show that the cancelled requests were not read, not
  // even during destruction.
  for (int i : {1, 2})
    for (BYTE b : FBuffers[i]) ASSERT_EQ(b, 0);
}

// --- Reads that wait on their medium -----------------------------------------

// A stream whose reads wait until the test lets them go (or, abortable, as
// a network stream is, until the engine aborts them). Calls that must not
// wait on the stream run on threads of their own, watched by a generous
// failure guard: one still blocked fails the test, and TearDown lets every
// held read go so that it ends.
class AsyncIOHeldReads : public ::testing::Test {
 protected:
  AsyncIOHeldReads(bool abortable, DWORD stalledReadWaitMs)
      : FAbortable(abortable), FStalledReadWaitMs(stalledReadWaitMs) {}
  void SetUp() override {
    FStream = new TFakeStream(100000, false, &FStreamsDestroyed, FAbortable);
    FHold = TComPtr<IStream>(FStream);
    FEngine = MakeEngine(FStream, false, 100000, FStalledReadWaitMs);
    FStream->HoldReads(true);
  }
  void TearDown() override {
    if (FStreamsDestroyed == 0) FStream->HoldReads(false);
    for (std::future<void>& call : FCalls) call.wait();
  }
  std::size_t Start(std::function<void()> call) {
    FCalls.push_back(std::async(std::launch::async, std::move(call)));
    return FCalls.size() - 1;
  }
  [[nodiscard]] bool Ended(std::size_t call) {
    return FCalls[call].wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }
  [[nodiscard]] bool Returns(std::function<void()> call) { return Ended(Start(std::move(call))); }
  // Drops the test's references on the stream and the engine: the last
  // release of the engine.
  [[nodiscard]] bool LastReleaseReturns() {
    return Returns([this] {
      FHold.Reset();
      FEngine.Reset();
    });
  }
  [[nodiscard]] bool FlushReturns() {
    const bool returned = Returns([this] { FFlushResult = FEngine->BeginFlush(); });
    EXPECT_TRUE(!returned || FFlushResult == S_OK);
    return returned;
  }
  std::size_t Reads() const {
    std::size_t n = 0;
    for (const TStreamCall& call : FStream->Calls()) n += call.Kind == TStreamCall::kRead;
    return n;
  }

  const bool FAbortable;
  const DWORD FStalledReadWaitMs;
  std::atomic<int> FStreamsDestroyed{0};
  TFakeStream* FStream = nullptr;
  TComPtr<IStream> FHold;
  TComPtr<TAsyncIO> FEngine;
  std::vector<std::future<void>> FCalls;
  std::atomic<HRESULT> FFlushResult{E_FAIL};
};

class AsyncIOAbort : public AsyncIOHeldReads {
 protected:
  AsyncIOAbort() : AsyncIOHeldReads(true, TAsyncIO::kStalledReadWaitMs) {}
};

// A plain stream (a file on a medium that has stopped answering) cannot be
// aborted: the flush lets its read go at once here (no wait).
class AsyncIOLetGo : public AsyncIOHeldReads {
 protected:
  AsyncIOLetGo() : AsyncIOHeldReads(false, 0) {}
};

// BeginFlush while the worker's read waits: the read is aborted and comes
// back as a failure with nothing read, the queued requests are cancelled
// unperformed as in any flush, and after EndFlush the stream reads again.
TEST_F(AsyncIOAbort, BeginFlushEndsTheWorkersBlockedReadAndEndFlushResumes) {
  std::vector<BYTE> buffers[3] = {std::vector<BYTE>(100), std::vector<BYTE>(100), std::vector<BYTE>(100)};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(FEngine->QueueRequest(100, i * 1000, buffers[i].data(), Tag(i), static_cast<DWORD>(i)), S_OK);
  ASSERT_TRUE(FStream->WaitReadEntered());
  ASSERT_TRUE(FlushReturns()) << "BeginFlush waits on the read";

  // The aborted read may finish before or after the flush moved the others.
  std::map<IMediaSample*, TCompletion> done;
  for (int i = 0; i < 3; ++i) {
    const TCompletion c = Collect(*FEngine, 0);
    done[c.Sample] = c;
  }
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[Tag(0)].Status, E_ABORT);
  EXPECT_EQ(done[Tag(0)].Count, 0);
  for (int i : {1, 2}) {
    EXPECT_EQ(done[Tag(i)].Status, VFW_E_TIMEOUT);
    EXPECT_EQ(done[Tag(i)].Count, 100);
  }
  for (const std::vector<BYTE>& buffer : buffers)
    for (BYTE b : buffer) ASSERT_EQ(b, 0);
  EXPECT_EQ(Reads(), 1u);  // only the read in flight reached the stream
  EXPECT_EQ(Collect(*FEngine, INFINITE).Status, VFW_E_WRONG_STATE);

  EXPECT_EQ(FEngine->EndFlush(), S_OK);
  EXPECT_EQ(FStream->Resumes(), 1);
  FStream->HoldReads(false);
  std::vector<BYTE> buffer(100);
  ASSERT_EQ(FEngine->QueueRequest(100, 500, buffer.data(), Tag(5), 5), S_OK);
  const TCompletion after = Collect(*FEngine);
  EXPECT_EQ(after.Status, S_OK);
  EXPECT_EQ(after.Sample, Tag(5));
  EXPECT_TRUE(HoldsPattern(buffer, 500, 100));
  EXPECT_EQ(FEngine->SyncRead(2000, 100, buffer.data()), S_OK);
  EXPECT_TRUE(HoldsPattern(buffer, 2000, 100));
}

// Between the abort and the flush's taking the list lock the worker is free:
// the aborted read comes back, and the requests it takes next are cancelled
// unperformed (as the flush would have), never read against the aborted
// stream; a synchronous read then is refused as in a flush. The stream's
// abort hook collects in that moment.
TEST_F(AsyncIOAbort, RequestsTakenWhileAFlushIsOnItsWayAreCancelledUnperformed) {
  std::vector<BYTE> buffers[3] = {std::vector<BYTE>(100), std::vector<BYTE>(100), std::vector<BYTE>(100)};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(FEngine->QueueRequest(100, i * 1000, buffers[i].data(), Tag(i), static_cast<DWORD>(i)), S_OK);
  ASSERT_TRUE(FStream->WaitReadEntered());
  std::vector<TCompletion> inTheMoment;
  HRESULT syncRead = S_OK;
  FStream->SetAbortHook([&] {
    for (int i = 0; i < 3; ++i) inTheMoment.push_back(Collect(*FEngine));
    syncRead = FEngine->SyncRead(0, 100, buffers[0].data());
  });
  ASSERT_TRUE(FlushReturns()) << "BeginFlush waits on the read";
  ASSERT_EQ(inTheMoment.size(), 3u);
  EXPECT_EQ(inTheMoment[0].Sample, Tag(0));
  EXPECT_EQ(inTheMoment[0].Status, E_ABORT);
  for (int i : {1, 2}) {
    EXPECT_EQ(inTheMoment[i].Sample, Tag(i));
    EXPECT_EQ(inTheMoment[i].Status, VFW_E_TIMEOUT);
  }
  EXPECT_EQ(syncRead, VFW_E_WRONG_STATE);
  EXPECT_EQ(Reads(), 1u);
  EXPECT_EQ(FEngine->EndFlush(), S_OK);
}

// A synchronous read holds the engine's list lock while it waits on the
// stream: the flush still gets through, and the read fails at once.
TEST_F(AsyncIOAbort, BeginFlushEndsASynchronousReadInProgress) {
  std::vector<BYTE> buffer(100);
  std::atomic<HRESULT> result{S_OK};
  const std::size_t reader = Start([&] { result = FEngine->SyncRead(0, 100, buffer.data()); });
  ASSERT_TRUE(FStream->WaitReadEntered());
  ASSERT_TRUE(FlushReturns()) << "BeginFlush waits on the read";
  ASSERT_TRUE(Ended(reader));
  EXPECT_EQ(result.load(), E_ABORT);
  for (BYTE b : buffer) ASSERT_EQ(b, 0);

  EXPECT_EQ(FEngine->EndFlush(), S_OK);
  FStream->HoldReads(false);
  EXPECT_EQ(FEngine->SyncRead(0, 100, buffer.data()), S_OK);
  EXPECT_TRUE(HoldsPattern(buffer, 0, 100));
}

// The last release flushes: it returns while the read waits, and the stream
// goes with the engine.
TEST_F(AsyncIOAbort, LastReleaseWhileAReadWaitsReturns) {
  std::vector<BYTE> buffer(100);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(FEngine->QueueRequest(100, i * 100, buffer.data(), Tag(i), 0), S_OK);
  ASSERT_TRUE(FStream->WaitReadEntered());
  ASSERT_TRUE(LastReleaseReturns()) << "the release waits on the read";
  EXPECT_EQ(FStreamsDestroyed.load(), 1);
}

// --- Letting a stalled read go -------------------------------------------------

// The flush returns while the worker is still in the read: the read comes
// back aborted, never as data; what was queued behind it is cancelled as
// always. A request queued after the flush waits for the late read and then
// reads its own bytes; the late result never reaches the done queue, and
// the sample the late read writes into is held until it ends.
TEST_F(AsyncIOLetGo, AFlushReturnsDuringAStalledReadAndItsLateResultIsDiscarded) {
  const auto stalled = ComPtrFrom(new TFakeReaderSample(100, 0));
  std::vector<BYTE> queued(100);
  ASSERT_EQ(FEngine->QueueRequest(100, 0, stalled->Data().data(), stalled.Get(), 0), S_OK);
  ASSERT_EQ(FEngine->QueueRequest(100, 1000, queued.data(), nullptr, 1), S_OK);
  ASSERT_TRUE(FStream->WaitReadEntered());
  ASSERT_TRUE(FlushReturns()) << "BeginFlush waits for the stalled read";

  std::map<DWORD, TCompletion> done;
  for (int i = 0; i < 2; ++i) {
    const TCompletion c = Collect(*FEngine, 0);
    done[c.User] = c;
  }
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].Status, E_ABORT);
  EXPECT_EQ(done[0].Count, 0);
  EXPECT_EQ(done[0].Sample, stalled.Get());
  EXPECT_EQ(done[1].Status, VFW_E_TIMEOUT);
  EXPECT_EQ(done[1].Count, 100);
  EXPECT_EQ(Collect(*FEngine, INFINITE).Status, VFW_E_WRONG_STATE);
  EXPECT_TRUE(FEngine->InLetGoRead());
  EXPECT_EQ(stalled->RefCount(), 2u) << "the late read's buffer must stay alive";

  EXPECT_EQ(FEngine->EndFlush(), S_OK);
  const auto next = ComPtrFrom(new TFakeReaderSample(100, 0));
  ASSERT_EQ(FEngine->QueueRequest(100, 5000, next->Data().data(), next.Get(), 2), S_OK);
  EXPECT_EQ(Collect(*FEngine, 0).Status, VFW_E_TIMEOUT);  // behind the late read
  FStream->HoldReads(false);
  const TCompletion after = Collect(*FEngine);
  EXPECT_EQ(after.Status, S_OK);
  EXPECT_EQ(after.Sample, next.Get());
  EXPECT_EQ(after.User, 2u);
  EXPECT_TRUE(HoldsPattern(next->Data(), 5000, 100));
  EXPECT_EQ(Collect(*FEngine, 0).Status, VFW_E_TIMEOUT) << "the late result was handed out";
  EXPECT_FALSE(FEngine->InLetGoRead());
  EXPECT_EQ(stalled->RefCount(), 1u);
  for (BYTE b : queued) ASSERT_EQ(b, 0);
}

// The last release (the graph's close) returns while the read waits; the
// stream, the engine and the worker stay until the read ends, and then a
// thread of the engine's own joins the worker and frees them.
TEST_F(AsyncIOLetGo, TheLastReleaseDuringAStalledReadReturnsAndTheEngineGoesWhenTheReadEnds) {
  std::promise<void> gone;
  FStream->SetDestroyedHook([&gone] { gone.set_value(); });
  const auto stalled = ComPtrFrom(new TFakeReaderSample(100, 0));
  ASSERT_EQ(FEngine->QueueRequest(100, 0, stalled->Data().data(), stalled.Get(), 0), S_OK);
  ASSERT_EQ(FEngine->QueueRequest(100, 100, stalled->Data().data(), stalled.Get(), 1), S_OK);
  ASSERT_TRUE(FStream->WaitReadEntered());
  ASSERT_TRUE(LastReleaseReturns()) << "the release waits for the stalled read";
  EXPECT_EQ(FStreamsDestroyed.load(), 0);
  EXPECT_EQ(stalled->RefCount(), 2u);

  FStream->HoldReads(false);
  ASSERT_EQ(gone.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(FStreamsDestroyed.load(), 1);
  EXPECT_EQ(stalled->RefCount(), 1u);
}

}  // namespace
