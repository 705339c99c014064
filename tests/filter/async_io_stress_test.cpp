// The engine under concurrent use: threads that queue and collect, a thread
// that reads synchronously and one that flushes, for a bounded number of
// rounds. Every queued request must come back exactly once, performed (with
// the right bytes) or cancelled, with its own sample and value; nothing may
// deadlock or leak.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "filter/async_io.h"
#include "tests/filter/fake_stream.h"

namespace {

constexpr LONGLONG kSize = 1 << 20;
constexpr LONG kRead = 512;

struct TIssued {
  LONGLONG Position = 0;
  std::vector<BYTE> Buffer = std::vector<BYTE>(kRead);
  int Returned = 0;  // guarded by the registry's mutex
  bool Performed = false;
};

// Every queued request, found again by its user value. A request's sample
// is the address of its entry: the engine never dereferences it.
class TRegistry {
 public:
  TIssued* Issue(LONGLONG position, DWORD& value) {
    std::lock_guard lock(FMutex);
    FIssued.push_back(std::make_unique<TIssued>());
    FIssued.back()->Position = position;
    value = static_cast<DWORD>(FIssued.size() - 1);
    return FIssued.back().get();
  }
  void Withdraw(DWORD value) {
    std::lock_guard lock(FMutex);
    FIssued[value]->Returned = -1;  // refused: never queued
  }
  TIssued* Find(DWORD value) {
    std::lock_guard lock(FMutex);
    return value < FIssued.size() ? FIssued[value].get() : nullptr;
  }
  void MarkReturned(TIssued* issued, bool performed) {
    std::lock_guard lock(FMutex);
    ++issued->Returned;
    issued->Performed = performed;
  }
  std::vector<std::unique_ptr<TIssued>>& All() { return FIssued; }

 private:
  std::mutex FMutex;
  std::vector<std::unique_ptr<TIssued>> FIssued;
};

bool HoldsPattern(const BYTE* data, LONGLONG position, LONG count) {
  for (LONG i = 0; i < count; ++i)
    if (data[i] != TFakeStream::PatternByte(position + i)) return false;
  return true;
}

TEST(AsyncIOStress, ConcurrentQueueWaitReadAndFlush) {
  constexpr int kRequesters = 3, kRounds = 150, kFlushes = 200, kSyncReads = 400;
  TComPtr<IStream> stream(new TFakeStream(kSize, false));
  TComPtr<TAsyncIO> engine(new TAsyncIO(stream.Get(), false, kSize));
  TRegistry registry;
  std::atomic<int> queued{0}, collected{0}, cancelled{0}, badReturns{0};

  const auto requester = [&](unsigned seed) {
    std::mt19937 rng(seed);
    for (int round = 0; round < kRounds; ++round) {
      int mine = 0;
      const int batch = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < batch; ++k) {
        const LONGLONG position = static_cast<LONGLONG>(rng() % (kSize - kRead));
        DWORD value = 0;
        TIssued* issued = registry.Issue(position, value);
        const HRESULT hr = engine->QueueRequest(kRead, position, issued->Buffer.data(),
                                                reinterpret_cast<IMediaSample*>(issued), value);
        if (hr == S_OK) {
          ++mine;
          ++queued;
        } else {
          EXPECT_EQ(hr, VFW_E_WRONG_STATE);
          registry.Withdraw(value);
        }
      }
      if (rng() % 8 == 0) {
        LONGLONG total = 0, available = 0;
        EXPECT_EQ(engine->Length(&total, &available), S_OK);
        EXPECT_EQ(total, kSize);
      }
      // Collect as many as this thread queued (whoever's they are), so the
      // threads together take exactly what was queued.
      while (mine > 0) {
        IMediaSample* sample = nullptr;
        DWORD value = 0;
        LONG count = 0;
        const HRESULT hr = engine->WaitForCompletion(INFINITE, &sample, &value, &count);
        if (!sample) {
          EXPECT_EQ(hr, VFW_E_WRONG_STATE);  // flushing, nothing left right now
          continue;
        }
        --mine;
        ++collected;
        TIssued* issued = registry.Find(value);
        if (!issued || reinterpret_cast<IMediaSample*>(issued) != sample) {
          ++badReturns;
          continue;
        }
        if (hr == S_OK) {
          EXPECT_EQ(count, kRead);
          EXPECT_TRUE(HoldsPattern(issued->Buffer.data(), issued->Position, kRead));
        } else {
          EXPECT_EQ(hr, VFW_E_TIMEOUT);
          EXPECT_EQ(count, kRead);
          ++cancelled;
        }
        registry.MarkReturned(issued, hr == S_OK);
      }
    }
  };
  const auto syncReader = [&] {
    std::mt19937 rng(99);
    std::vector<BYTE> buffer(kRead);
    for (int i = 0; i < kSyncReads; ++i) {
      const LONGLONG position = static_cast<LONGLONG>(rng() % (kSize - kRead));
      const HRESULT hr = engine->SyncRead(position, kRead, buffer.data());
      if (hr == S_OK)
        EXPECT_TRUE(HoldsPattern(buffer.data(), position, kRead));
      else
        EXPECT_EQ(hr, VFW_E_WRONG_STATE);
    }
  };
  const auto flusher = [&] {
    for (int i = 0; i < kFlushes; ++i) {
      EXPECT_EQ(engine->BeginFlush(), S_OK);
      EXPECT_EQ(engine->EndFlush(), S_OK);
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kRequesters; ++t) threads.emplace_back(requester, 1000u + static_cast<unsigned>(t));
  threads.emplace_back(syncReader);
  threads.emplace_back(flusher);
  for (auto& t : threads) t.join();

  EXPECT_EQ(badReturns.load(), 0);
  EXPECT_EQ(collected.load(), queued.load());
  int returnedOnce = 0;
  for (const auto& issued : registry.All()) {
    if (issued->Returned == -1) continue;
    EXPECT_EQ(issued->Returned, 1) << "at " << issued->Position;
    returnedOnce += issued->Returned == 1;
  }
  EXPECT_EQ(returnedOnce, queued.load());
  IMediaSample* sample = nullptr;
  DWORD value = 0;
  LONG count = 0;
  EXPECT_EQ(engine->WaitForCompletion(0, &sample, &value, &count), VFW_E_TIMEOUT);
  EXPECT_EQ(sample, nullptr);
  // Let a few queued requests be outstanding at destruction as well.
  std::vector<BYTE> tail(kRead * 4);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(engine->QueueRequest(kRead, k * kRead, &tail[static_cast<std::size_t>(k) * kRead], nullptr, 0), S_OK);
  engine.Reset();
  RecordProperty("cancelled", cancelled.load());
}

}  // namespace
