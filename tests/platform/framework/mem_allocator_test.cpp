// The memory allocator and its samples: what SetProperties grants and
// refuses, buffer alignment, the commit cycle, blocking GetBuffer woken by a
// release and by Decommit, samples returning to the pool reset, samples that
// outlive Decommit and the allocator's last outside reference, and the
// sample's times, flags and side data.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/dshow/media_type.h"
#include "platform/framework/mem_allocator.h"
#include "platform/rtl/sync.h"

namespace {

// The defaults ask for byte alignment and no prefix. They use alignment 1 rather than 0 because
// SetProperties is expected to refuse 0 with VFW_E_BADALIGN.
ALLOCATOR_PROPERTIES Props(LONG buffers, LONG size, LONG align = 1, LONG prefix = 0) {
  return ALLOCATOR_PROPERTIES{buffers, size, align, prefix};
}

// An allocator owned by the test through one counted reference.
class AllocatorTest : public ::testing::Test {
 protected:
  // FAlloc holds the one counted reference. FRaw is the same object without a count, kept for
  // RefCount().
  void SetUp() override {
    FRaw = new TBCMemAllocator();
    FAlloc = TComPtr<IMemAllocator>(FRaw);
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test body would
  // go on with an allocator that may not be committed.
  void Configure(ALLOCATOR_PROPERTIES request) {
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(FAlloc->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(FAlloc->Commit(), S_OK);
  }
  // With flags 0 this waits for a free buffer, so a test that already holds the whole pool on its
  // own thread must pass AM_GBF_NOWAIT or it hangs. It uses EXPECT because gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  TComPtr<IMediaSample> Get(DWORD flags = 0) {
    TComPtr<IMediaSample> s;
    EXPECT_EQ(FAlloc->GetBuffer(s.Put(), nullptr, nullptr, flags), S_OK);
    return s;
  }

  // Valid only while FAlloc or a sample still out keeps the allocator alive.
  TBCMemAllocator* FRaw = nullptr;
  TComPtr<IMemAllocator> FAlloc;
};

TEST_F(AllocatorTest, SetPropertiesGrantsValidRequestsAndRefusesTheRest) {
  struct Row {
    const char* name;
    ALLOCATOR_PROPERTIES request;
    HRESULT expected;
  };
  // The rows share one allocator, so each granted row replaces the properties of the one before.
  // In the last row size plus prefix is 0x7FFFFFF0 + 0x10 = 0x80000000, one more than a LONG can
  // hold, though each field alone is in range.
  const Row rows[] = {
      {"plain", Props(4, 1000), S_OK},
      {"aligned with prefix", Props(2, 333, 64, 7), S_OK},
      {"zero buffers is allowed until Commit", Props(0, 0), S_OK},
      {"alignment 0", Props(1, 10, 0), VFW_E_BADALIGN},
      {"alignment 3", Props(1, 10, 3), VFW_E_BADALIGN},
      {"alignment 12", Props(1, 10, 12), VFW_E_BADALIGN},
      {"negative alignment", Props(1, 10, -4), VFW_E_BADALIGN},
      {"negative count", Props(-1, 10), E_INVALIDARG},
      {"negative size", Props(1, -10), E_INVALIDARG},
      {"negative prefix", Props(1, 10, 1, -1), E_INVALIDARG},
      {"too large", Props(1, 0x7FFFFFF0, 16, 16), E_INVALIDARG},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ALLOCATOR_PROPERTIES request = row.request;
    // The -9 fill exposes a call that returns S_OK without writing the granted values.
    ALLOCATOR_PROPERTIES actual{-9, -9, -9, -9};
    ASSERT_EQ(FAlloc->SetProperties(&request, &actual), row.expected);
    if (row.expected != S_OK) continue;
    // The comparison is with the row, not with the local request, because SetProperties gets a
    // non-const pointer to the latter and could have changed it. Four LONGs leave no padding, so
    // memcmp is exact.
    EXPECT_EQ(std::memcmp(&actual, &row.request, sizeof actual), 0);
    ALLOCATOR_PROPERTIES got{};
    ASSERT_EQ(FAlloc->GetProperties(&got), S_OK);
    EXPECT_EQ(std::memcmp(&got, &row.request, sizeof got), 0);
  }
}

TEST_F(AllocatorTest, PropertiesAreFixedWhileCommitted) {
  Configure(Props(1, 16));
  ALLOCATOR_PROPERTIES request = Props(2, 32), actual{};
  EXPECT_EQ(FAlloc->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(FAlloc->Decommit(), S_OK);
  // This works straight after Decommit because no sample is out. With one out the answer would be
  // VFW_E_BUFFERS_OUTSTANDING.
  EXPECT_EQ(FAlloc->SetProperties(&request, &actual), S_OK);
}

TEST_F(AllocatorTest, CommitNeedsASize) {
  EXPECT_EQ(FAlloc->Commit(), VFW_E_SIZENOTSET);
  // A size without a buffer count passes SetProperties, but Commit still refuses it with the same
  // code as when nothing was set.
  ALLOCATOR_PROPERTIES request = Props(0, 100), actual{};
  ASSERT_EQ(FAlloc->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(FAlloc->Commit(), VFW_E_SIZENOTSET);
  TComPtr<IMediaSample> s;
  // Flags 0 would allow a wait, yet an allocator that is not committed has to answer at once.
  EXPECT_EQ(FAlloc->GetBuffer(s.Put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_FALSE(s);
}

TEST_F(AllocatorTest, BuffersAreAlignedAndWholeWithTheirPrefix) {
  for (LONG align : {1, 2, 16, 64, 4096}) {
    SCOPED_TRACE(align);
    // Prefix and data take 5 + 1001 = 1006 bytes, which is not a multiple of 16, 64 or 4096, so
    // buffers packed end to end would miss those alignments.
    ALLOCATOR_PROPERTIES request = Props(3, 1001, align, 5), actual{};
    ASSERT_EQ(FAlloc->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(FAlloc->Commit(), S_OK);
    // Holding all three samples makes each pass take a different buffer. If they were released
    // inside the loop, the pool could hand out the same one three times.
    std::vector<TComPtr<IMediaSample>> held;
    for (int i = 0; i < 3; ++i) {
      TComPtr<IMediaSample> s = Get();
      ASSERT_TRUE(s);
      BYTE* p = nullptr;
      ASSERT_EQ(s->GetPointer(&p), S_OK);
      // The alignment applies to the data pointer, not to the start of the prefix five bytes
      // before it.
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % static_cast<std::uintptr_t>(align), 0u);
      EXPECT_EQ(s->GetSize(), 1001);
      EXPECT_EQ(s->GetActualDataLength(), 1001);
      // Prefix and data are ours to write (the sanitizers check the bounds).
      std::memset(p - 5, 0xA5, 5 + 1001);
      held.push_back(s);
    }
    EXPECT_NE(held[0].Get(), held[1].Get());
    // The samples must be back before the next round, since SetProperties refuses new values while
    // any are out.
    held.clear();
    ASSERT_EQ(FAlloc->Decommit(), S_OK);
  }
}

TEST_F(AllocatorTest, PoolRunsDryAndRefillsOnRelease) {
  Configure(Props(2, 8));
  TComPtr<IMediaSample> a = Get(), b = Get();
  TComPtr<IMediaSample> c;
  // Both samples are held by this thread, so a waiting call could not return. AM_GBF_NOWAIT turns
  // the wait into VFW_E_TIMEOUT.
  EXPECT_EQ(FAlloc->GetBuffer(c.Put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_FALSE(c);
  // Kept only to compare addresses. As b is still out, the sample a gives back is the only one the
  // pool can hand out next.
  IMediaSample* returned = a.Get();
  a.Reset();
  ASSERT_EQ(FAlloc->GetBuffer(c.Put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  EXPECT_EQ(c.Get(), returned);
}

TEST_F(AllocatorTest, ReturnedSampleIsResetForItsNextUser) {
  // One buffer guarantees that the second Get returns the very sample that was changed in the
  // block below.
  Configure(Props(1, 64));
  {
    TComPtr<IMediaSample> s = Get();
    REFERENCE_TIME start = 10, stop = 20;
    LONGLONG mstart = 1, mstop = 2;
    ASSERT_EQ(s->SetTime(&start, &stop), S_OK);
    ASSERT_EQ(s->SetMediaTime(&mstart, &mstop), S_OK);
    s->SetSyncPoint(TRUE);
    s->SetPreroll(TRUE);
    s->SetDiscontinuity(TRUE);
    ASSERT_EQ(s->SetActualDataLength(3), S_OK);
    TMediaType mt;
    mt.majortype = MEDIATYPE_Audio;
    ASSERT_TRUE(mt.SetFormat(FORMAT_WaveFormatEx, nullptr, 18));
    ASSERT_EQ(s->SetMediaType(&mt), S_OK);
  }
  TComPtr<IMediaSample> s = Get();
  REFERENCE_TIME start = -1, stop = -1;
  LONGLONG mstart = 0, mstop = 0;
  // A non-null start value shows that GetMediaType itself writes null when the sample carries no
  // type.
  AM_MEDIA_TYPE* mt = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(s->GetMediaTime(&mstart, &mstop), VFW_E_MEDIA_TIME_NOT_SET);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->IsPreroll(), S_FALSE);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(s->GetActualDataLength(), 64);
  EXPECT_EQ(s->GetMediaType(&mt), S_FALSE);
  EXPECT_EQ(mt, nullptr);
}

TEST_F(AllocatorTest, SampleTimesFlagsAndLength) {
  Configure(Props(1, 16));
  TComPtr<IMediaSample> s = Get();
  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

  REFERENCE_TIME t0 = 500;
  ASSERT_EQ(s->SetTime(&t0, nullptr), S_OK);
  // With a start but no stop, GetTime reports start + 1, here 501, and VFW_S_NO_STOP_TIME. That is
  // a success code, so SUCCEEDED alone does not reveal that the stop time is made up.
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 500);
  EXPECT_EQ(stop, 501);

  REFERENCE_TIME t1 = 900;
  ASSERT_EQ(s->SetTime(&t0, &t1), S_OK);
  EXPECT_EQ(s->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 500);
  EXPECT_EQ(stop, 900);

  // A null start clears both times, even though a stop time is passed.
  ASSERT_EQ(s->SetTime(nullptr, &t1), S_OK);
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

  EXPECT_EQ(s->SetActualDataLength(16), S_OK);
  // Valid lengths run from 0 to the buffer size of 16 inclusive. A refused length leaves the old
  // one in place.
  EXPECT_EQ(s->SetActualDataLength(17), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->GetActualDataLength(), 16);

  EXPECT_EQ(s->SetSyncPoint(TRUE), S_OK);
  EXPECT_EQ(s->IsSyncPoint(), S_OK);
  EXPECT_EQ(s->SetSyncPoint(FALSE), S_OK);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);

  TMediaType video;
  video.majortype = MEDIATYPE_Video;
  video.subtype = MEDIASUBTYPE_RGB32;
  ASSERT_EQ(s->SetMediaType(&video), S_OK);
  // GetMediaType hands out a copy that the caller owns, and DeleteMediaType frees both the
  // structure and its format block.
  AM_MEDIA_TYPE* copy = nullptr;
  ASSERT_EQ(s->GetMediaType(&copy), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->subtype, MEDIASUBTYPE_RGB32);
  DeleteMediaType(copy);
  ASSERT_EQ(s->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(s->GetMediaType(&copy), S_FALSE);
}

TEST_F(AllocatorTest, SideDataIsKeptByTypeAndDroppedWhenTheSampleComesBack) {
  // The three types differ only in their first field. kEmpty is stored with zero bytes, to tell an
  // empty blob from one that is absent.
  constexpr GUID kFirst = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  constexpr GUID kSecond = {0x2, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  constexpr GUID kEmpty = {0x3, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Reads one blob as a result code and a copy of its bytes, so that whole answers can be compared
  // by value. The pointer and size start as junk because a lookup that finds nothing must set them
  // to null and 0.
  const auto blob = [](IMediaSideData* side, REFGUID type) {
    const BYTE* data = reinterpret_cast<const BYTE*>(1);
    ULONG size = 99;
    const HRESULT hr = side->GetSideData(type, &data, &size);
    if (hr == VFW_E_NOT_FOUND) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(size, 0u);
    }
    return std::make_pair(hr, SUCCEEDED(hr) ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>());
  };
  using TBlob = std::pair<HRESULT, std::vector<BYTE>>;
  const TBlob absent{VFW_E_NOT_FOUND, {}};

  Configure(Props(1, 16));
  IMediaSample* pooled = nullptr;
  {
    TComPtr<IMediaSample> s = Get();
    pooled = s.Get();
    TComPtr<IMediaSideData> side = s.As<IMediaSideData>();
    ASSERT_TRUE(side);
    // The side data interface has to lead back to the same sample. It also holds a reference to
    // it, so the sample returns to the pool only when both s and side are gone.
    EXPECT_EQ(side.As<IMediaSample>().Get(), s.Get());
    EXPECT_EQ(blob(side.Get(), kFirst), absent);

    BYTE bytes[] = {1, 2, 3};
    ASSERT_EQ(side->SetSideData(kFirst, bytes, 3), S_OK);
    bytes[0] = 7;  // the sample keeps its own copy
    ASSERT_EQ(side->SetSideData(kSecond, bytes, 1), S_OK);
    ASSERT_EQ(side->SetSideData(kEmpty, nullptr, 0), S_OK);
    EXPECT_EQ(blob(side.Get(), kFirst), (TBlob{S_OK, {1, 2, 3}}));
    EXPECT_EQ(blob(side.Get(), kSecond), (TBlob{S_OK, {7}}));
    EXPECT_EQ(blob(side.Get(), kEmpty), (TBlob{S_OK, {}}));

    const BYTE replacement[] = {9, 8};
    // A second blob of the same type replaces the first outright: two bytes follow three with no
    // byte left over, and the other type is untouched.
    ASSERT_EQ(side->SetSideData(kFirst, replacement, 2), S_OK);
    EXPECT_EQ(blob(side.Get(), kFirst), (TBlob{S_OK, {9, 8}}));
    EXPECT_EQ(blob(side.Get(), kSecond), (TBlob{S_OK, {7}}));

    // Null data is refused when the size is not 0, and the stored blob survives. Null with size 0
    // was accepted above.
    EXPECT_EQ(side->SetSideData(kFirst, nullptr, 1), E_POINTER);
    EXPECT_EQ(blob(side.Get(), kFirst), (TBlob{S_OK, {9, 8}}));
    ULONG size = 0;
    EXPECT_EQ(side->GetSideData(kFirst, nullptr, &size), E_POINTER);
  }
  // The pool's only sample again, for a new user: no blob of the last one.
  TComPtr<IMediaSample> s = Get();
  // Unless this is the same sample object, finding no blobs on it would prove nothing.
  ASSERT_EQ(s.Get(), pooled);
  TComPtr<IMediaSideData> side = s.As<IMediaSideData>();
  ASSERT_TRUE(side);
  for (const GUID& type : {kFirst, kSecond, kEmpty}) EXPECT_EQ(blob(side.Get(), type), absent);
}

TEST_F(AllocatorTest, BlockedGetBufferWakesWhenASampleComesBack) {
  Configure(Props(1, 8));
  TComPtr<IMediaSample> held = Get();
  IMediaSample* expected = held.Get();
  // The event says only that the thread is about to call GetBuffer, not that it is blocked. The
  // result is the same if the release comes first, so the test does not depend on timing.
  TBCAMEvent calling;
  HRESULT hr = E_FAIL;
  IMediaSample* got = nullptr;
  std::thread waiter([&] {
    calling.Set();
    TComPtr<IMediaSample> s;
    hr = FAlloc->GetBuffer(s.Put(), nullptr, nullptr, 0);
    // Only the address outlives the thread function, as s gives the sample back on return. The
    // main thread reads hr and got after join, so they need no lock.
    got = s.Get();
  });
  ASSERT_TRUE(calling.Wait(10'000));
  held.Reset();
  waiter.join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(got, expected);
}

TEST_F(AllocatorTest, DecommitWakesBlockedGetBufferAndFailsLaterCalls) {
  Configure(Props(1, 8));
  // Keeping the only sample out means the waiter cannot succeed. It ends with VFW_E_NOT_COMMITTED
  // whether Decommit comes before or during its wait.
  TComPtr<IMediaSample> held = Get();
  TBCAMEvent calling;
  HRESULT hr = E_FAIL;
  std::thread waiter([&] {
    calling.Set();
    TComPtr<IMediaSample> s;
    hr = FAlloc->GetBuffer(s.Put(), nullptr, nullptr, 0);
  });
  ASSERT_TRUE(calling.Wait(10'000));
  ASSERT_EQ(FAlloc->Decommit(), S_OK);
  waiter.join();
  EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
  // The sample still out is usable; GetBuffer is not, even once it is back.
  BYTE* p = nullptr;
  ASSERT_EQ(held->GetPointer(&p), S_OK);
  std::memset(p, 1, 8);
  held.Reset();
  TComPtr<IMediaSample> s;
  EXPECT_EQ(FAlloc->GetBuffer(s.Put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
}

TEST_F(AllocatorTest, SamplesKeepTheAllocatorAliveAfterItsLastOutsideReference) {
  Configure(Props(2, 32));
  TComPtr<IMediaSample> a = Get();
  TComPtr<IMediaSample> b = Get();
  EXPECT_EQ(FRaw->RefCount(), 3u);  // the test's and one per sample out
  ASSERT_EQ(FAlloc->Decommit(), S_OK);
  // Dropping the test's reference takes the count from 3 to 2, and from here the two samples alone
  // keep the allocator alive. FRaw must not be used once b is released.
  FAlloc.Reset();
  EXPECT_EQ(FRaw->RefCount(), 2u);
  BYTE* p = nullptr;
  ASSERT_EQ(a->GetPointer(&p), S_OK);
  std::memset(p, 7, 32);
  a.Reset();
  EXPECT_EQ(FRaw->RefCount(), 1u);
  b.Reset();  // the last sample back destroys the allocator (the leak checker watches)
}

TEST_F(AllocatorTest, RecommitTakesBackAPoolWhoseSamplesAreStillOut) {
  Configure(Props(1, 8));
  TComPtr<IMediaSample> held = Get();
  IMediaSample* first = held.Get();
  ASSERT_EQ(FAlloc->Decommit(), S_OK);
  ALLOCATOR_PROPERTIES request = Props(2, 8), actual{};
  // Decommit has been called, but a sample is still out, so the refusal differs from the
  // VFW_E_ALREADY_COMMITTED of a committed allocator.
  EXPECT_EQ(FAlloc->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
  // Commit goes ahead with the old properties, one buffer of 8 bytes, and the sample still out
  // belongs to the pool again.
  ASSERT_EQ(FAlloc->Commit(), S_OK);
  held.Reset();
  // Without waiting, a sample that failed to come back shows as an error instead of a hang.
  TComPtr<IMediaSample> again = Get(AM_GBF_NOWAIT);
  EXPECT_EQ(again.Get(), first);
}

TEST_F(AllocatorTest, ReleaseBufferRefusesSamplesThatAreNotDueBack) {
  Configure(Props(1, 8));
  TComPtr<IMediaSample> held = Get();
  EXPECT_EQ(FAlloc->ReleaseBuffer(held.Get()), E_INVALIDARG);  // still referenced

  TComPtr<IMemAllocator> other;
  ASSERT_EQ(CreateMemoryAllocator(other.Put()), S_OK);
  EXPECT_EQ(other->ReleaseBuffer(held.Get()), E_INVALIDARG);  // not its sample
  TComPtr<IMediaSample> none;
  // The pool is still dry, so neither refused call put the held sample on the free list.
  EXPECT_EQ(FAlloc->GetBuffer(none.Put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
}

TEST(MemoryAllocatorClass, CreatedThroughTheClassRegistry) {
  RegisterMemoryAllocator();
  TComPtr<IMemAllocator> alloc;
  ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                             alloc.PutVoid()),
            S_OK);
  ALLOCATOR_PROPERTIES request = Props(1, 4), actual{};
  EXPECT_EQ(alloc->SetProperties(&request, &actual), S_OK);
  // Removes the registration so that it does not carry over into other tests in the process. The
  // allocator already created is still referenced at this point.
  EXPECT_TRUE(CoUnregisterClass(CLSID_MemoryAllocator));
}

// Several threads take and return buffers of a small pool; a buffer handed
// to two threads at once would show up as a tag overwritten by another.
TEST_F(AllocatorTest, ConcurrentUsersNeverShareABuffer) {
  // Six threads compete for three buffers, so GetBuffer often has to wait and buffers change hands
  // constantly.
  Configure(Props(3, 64));
  constexpr int kThreads = 6, kRounds = 2000;
  std::atomic<int> clashes{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t. Everything else
    // is captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        TComPtr<IMediaSample> s;
        if (FAlloc->GetBuffer(s.Put(), nullptr, nullptr, 0) != S_OK) {
          ++failures;
          return;
        }
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // Tags run from 1 to 6, one per thread, so a byte written by another thread is recognised.
        std::memset(p, t + 1, 64);
        // Gives another thread the chance to write between the fill and the check while this one
        // still holds the buffer.
        std::this_thread::yield();
        for (int k = 0; k < 64; ++k)
          if (p[k] != t + 1) {
            ++clashes;
            break;
          }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(clashes.load(), 0);
}

}  // namespace
