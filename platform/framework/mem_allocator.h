// The default memory allocator: a fixed pool of equally sized, aligned
// buffers handed out as media samples, and the sample itself.
//
// Threads: the pool is shared by the threads of the filters on both sides
// of a connection (a parser's delivery threads take buffers, a renderer's
// thread returns them, the graph thread commits and decommits), so every
// allocator method may be called from any thread at any time. FMutex guards
// the properties, the committed flag and the pool; it is never held while
// calling out of the allocator, and a thread waiting in GetBuffer waits on
// FFreed with it released. A sample is used by one thread at a time (it is
// handed over, never shared), so its own fields take no lock; only its count
// is atomic. FMutex is a leaf of docs/lock_order.md.
//
// Lifetime: each sample handed out holds a reference on its allocator, so
// the allocator (and the sample's memory) outlives every sample still in
// use, even after Decommit or the last outside reference. A sample's last
// Release puts it back in the free list with its flags, times, media type
// and side data cleared and its actual length reset to the whole buffer.
// Decommit frees the buffers once every sample is back; Commit after that
// allocates afresh.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/mutex.h"
#include "platform/dshow/sample_interfaces.h"
#include "platform/framework/media_sample_base.h"

class TBCMemAllocator;

class TBCMediaSample final : public TBCMediaSampleBase {
 public:
  // buffer: size bytes inside the allocator's block for this sample.
  TBCMediaSample(TBCMemAllocator* allocator, BYTE* buffer, LONG size);

  // The last Release hands the sample back to its allocator; it must not
  // be used after that.
  ULONG AddRef() override;
  ULONG Release() override;

 private:
  friend class TBCMemAllocator;

  TBCMemAllocator* const FAllocator;  // counted while the sample is out
  std::atomic<ULONG> FRefCount{0};
};

class TBCMemAllocator final : public TInterfacedObject<IMemAllocator> {
 public:
  TBCMemAllocator();
  ~TBCMemAllocator() override;

  // Grants exactly what is asked. VFW_E_BADALIGN unless cbAlign is a power
  // of two; E_INVALIDARG for negative fields or a buffer too large;
  // VFW_E_ALREADY_COMMITTED while committed; VFW_E_BUFFERS_OUTSTANDING
  // while samples of a decommitted pool are still out.
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  // Allocates the buffers (or takes back a pool whose samples are still
  // out); VFW_E_SIZENOTSET without a buffer count and size. S_OK when
  // already committed.
  HRESULT Commit() override;
  // Wakes every GetBuffer waiter (they fail with VFW_E_NOT_COMMITTED).
  HRESULT Decommit() override;
  // Blocks until a sample is free; VFW_E_TIMEOUT at once with AM_GBF_NOWAIT.
  // start and end are accepted and ignored.
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
  // Called by a sample's last Release; E_INVALIDARG for a sample that is not
  // one of ours or is still referenced.
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

 private:
  struct TAlignedFree {
    std::size_t Align;
    void operator()(BYTE* p) const;
  };
  using TBlock = std::unique_ptr<BYTE, TAlignedFree>;

  // Frees the pool; FMutex held, every sample free.
  void FreePool() REQUIRES(FMutex);

  TMutex FMutex;
  std::condition_variable FFreed;  // a sample came back or the pool was decommitted
  ALLOCATOR_PROPERTIES FProps GUARDED_BY(FMutex){};
  bool FPropsSet GUARDED_BY(FMutex) = false;
  bool FCommitted GUARDED_BY(FMutex) = false;
  std::vector<TBlock> FBlocks GUARDED_BY(FMutex);                            // one aligned block per sample
  std::vector<std::unique_ptr<TBCMediaSample>> FSamples GUARDED_BY(FMutex);  // every sample of the pool
  std::vector<TBCMediaSample*> FFree GUARDED_BY(FMutex);                     // those not handed out
};

// A new allocator with one reference for the caller (no registry involved).
HRESULT CreateMemoryAllocator(IMemAllocator** allocator);

// Registers TBCMemAllocator as CLSID_MemoryAllocator in the class registry.
void RegisterMemoryAllocator();
