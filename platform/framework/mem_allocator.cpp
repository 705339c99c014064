/*
 * Runs a fixed pool of aligned buffers that move between a free list and the callers.
 * SetProperties fixes the layout while decommitted, Commit builds the pool, GetBuffer takes a
 * sample out, and the sample's last Release brings it back through ReleaseBuffer, which wakes a
 * waiter. After Decommit the pool is freed at once if nothing is out, otherwise by the last sample
 * to return.
 */
#include "platform/framework/mem_allocator.h"

#include <algorithm>
#include <limits>
#include <new>

#include "platform/com/class_registry.h"
#include "platform/dshow/media_type.h"

// ---------------------------------------------------------------------------
// TBCMediaSample

TBCMediaSample::TBCMediaSample(TBCMemAllocator* allocator, BYTE* buffer, LONG size)
    : TBCMediaSampleBase(buffer, size), FAllocator(allocator) {}

ULONG TBCMediaSample::AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG TBCMediaSample::Release() {
  const ULONG left = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // The allocator may free this sample (and itself) inside ReleaseBuffer.
  if (left == 0) FAllocator->ReleaseBuffer(this);
  return left;
}

// ---------------------------------------------------------------------------
// TBCMemAllocator

namespace {
// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, but 12 & 11 is 8.
constexpr bool IsPowerOfTwo(LONG v) { return v > 0 && (v & (v - 1)) == 0; }
// The prefix rounded up so that the data after it stays aligned.
constexpr LONG AlignedPrefix(const ALLOCATOR_PROPERTIES& p) { return (p.cbPrefix + p.cbAlign - 1) / p.cbAlign * p.cbAlign; }
}  // namespace

void TBCMemAllocator::TAlignedFree::operator()(BYTE* p) const { ::operator delete[](p, std::align_val_t(Align)); }

TBCMemAllocator::TBCMemAllocator() = default;

TBCMemAllocator::~TBCMemAllocator() {
  // Every sample handed out holds a reference, so all of them are back.
  TMutexLock lock(FMutex);
  FreePool();
}

HRESULT TBCMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  const ALLOCATOR_PROPERTIES r = *request;
  if (r.cBuffers < 0 || r.cbBuffer < 0 || r.cbPrefix < 0) return E_INVALIDARG;
  if (!IsPowerOfTwo(r.cbAlign)) return VFW_E_BADALIGN;
  // Prefix, alignment slack and data must fit one block of LONG size.
  if (static_cast<LONGLONG>(r.cbPrefix) + r.cbAlign + r.cbBuffer > std::numeric_limits<LONG>::max())
    return E_INVALIDARG;
  TMutexLock lock(FMutex);
  if (FCommitted) return VFW_E_ALREADY_COMMITTED;
  if (FFree.size() != FSamples.size()) return VFW_E_BUFFERS_OUTSTANDING;
  FreePool();  // a pool kept for outstanding samples no longer matches
  FProps = r;
  FPropsSet = true;
  *actual = FProps;
  return S_OK;
}

HRESULT TBCMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  TMutexLock lock(FMutex);
  *props = FProps;
  return S_OK;
}

HRESULT TBCMemAllocator::Commit() {
  TMutexLock lock(FMutex);
  if (FCommitted) return S_OK;
  if (!FPropsSet || FProps.cBuffers == 0 || FProps.cbBuffer == 0) return VFW_E_SIZENOTSET;
  // A pool still here was decommitted with samples out. SetProperties refuses to run in that
  // state, so its layout still matches FProps.
  if (FSamples.empty()) {
    const std::size_t align = std::max<std::size_t>(static_cast<std::size_t>(FProps.cbAlign), alignof(std::max_align_t));
    // A prefix of 10 with an alignment of 16 becomes 25 / 16 * 16 = 16, and a prefix of 0 stays 0.
    const LONG prefix = AlignedPrefix(FProps);
    try {
      // Reserved up front so that the additions below need no reallocation; one that threw between
      // the raw allocation and its FBlocks entry would leak the block.
      FBlocks.reserve(FProps.cBuffers);
      FSamples.reserve(FProps.cBuffers);
      FFree.reserve(FProps.cBuffers);
      for (LONG i = 0; i < FProps.cBuffers; ++i) {
        auto* raw = static_cast<BYTE*>(::operator new[](prefix + FProps.cbBuffer, std::align_val_t(align)));
        FBlocks.emplace_back(raw, TAlignedFree{align});
        FSamples.push_back(std::make_unique<TBCMediaSample>(this, raw + prefix, FProps.cbBuffer));
        FFree.push_back(FSamples.back().get());
      }
    } catch (const std::bad_alloc&) {
      FreePool();
      return E_OUTOFMEMORY;
    }
  }
  FCommitted = true;
  return S_OK;
}

HRESULT TBCMemAllocator::Decommit() {
  {
    TMutexLock lock(FMutex);
    if (!FCommitted) return S_OK;
    FCommitted = false;
    if (FFree.size() == FSamples.size()) FreePool();
  }
  // All waiters are woken, since each has to find FCommitted false and give up.
  FFreed.notify_all();
  return S_OK;
}

HRESULT TBCMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  TBCMediaSample* taken = nullptr;
  {
    TMutexLock lock(FMutex);
    for (;;) {
      // Tested before the free list on each pass, so a decommit wins even when a sample is free.
      if (!FCommitted) return VFW_E_NOT_COMMITTED;
      if (!FFree.empty()) break;
      if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      lock.Wait(FFreed);
    }
    taken = FFree.back();
    FFree.pop_back();
  }
  AddRef();  // released when the sample comes back
  // A relaxed store is enough: the sample left the free list under the lock and no other thread
  // holds it yet.
  taken->FRefCount.store(1, std::memory_order_relaxed);
  *sample = taken;
  return S_OK;
}

HRESULT TBCMemAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  {
    TMutexLock lock(FMutex);
    // Matched by address, so a foreign sample is refused without being dereferenced.
    auto owned = std::find_if(FSamples.begin(), FSamples.end(),
                              [sample](const auto& s) { return static_cast<IMediaSample*>(s.get()) == sample; });
    if (owned == FSamples.end()) return E_INVALIDARG;
    TBCMediaSample* ours = owned->get();
    // A second return of the same sample would put it in the free list twice and hand one buffer
    // to two callers.
    if (ours->FRefCount.load(std::memory_order_acquire) != 0 ||
        std::find(FFree.begin(), FFree.end(), ours) != FFree.end())
      return E_INVALIDARG;
    ours->ResetProperties();
    FFree.push_back(ours);
    if (!FCommitted && FFree.size() == FSamples.size()) FreePool();
  }
  FFreed.notify_one();
  // Kept last and outside the lock, because the mutex may go with the allocator.
  Release();  // the reference this sample held; may destroy the allocator
  return S_OK;
}

void TBCMemAllocator::FreePool() {
  // Cleared in order of dependence: FFree points to samples, and samples point into blocks.
  FFree.clear();
  FSamples.clear();
  FBlocks.clear();
}

HRESULT CreateMemoryAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  auto* object = new (std::nothrow) TBCMemAllocator();
  if (!object) {
    *allocator = nullptr;
    return E_OUTOFMEMORY;
  }
  object->AddRef();
  *allocator = object;
  return S_OK;
}

void RegisterMemoryAllocator() { CoRegisterClass(CLSID_MemoryAllocator, MakeClassFactory<TBCMemAllocator>()); }
