/*
 * Read and Seek share one path: take FMutex, log the call with the position it arrived at, ask the
 * script, then throw, fail or carry the call out. The script runs under that non-recursive mutex,
 * so it must not call a method that locks it. One condition variable works in both directions,
 * telling the test that a read is blocked and telling the read that it was released or aborted,
 * hence notify_all throughout.
 */
#include "tests/filter/fake_stream.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

TFakeStream::TFakeStream(LONGLONG size, bool forwardOnly, std::atomic<int>* destroyed, bool abortable)
    : FSize(size), FForwardOnly(forwardOnly), FDestroyed(destroyed), FAbortable(abortable) {}

HRESULT TFakeStream::QueryInterface(REFIID riid, void** ppv) {
  if (!FAbortable && IsEqualGUID(riid, IID_IStreamAbort)) {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return TInterfacedObject::QueryInterface(riid, ppv);
}

HRESULT TFakeStream::Abort() {
  std::function<void()> hook;
  {
    std::lock_guard lock(FMutex);
    FAborted = true;
    ++FAborts;
    FHoldChanged.notify_all();
    // Taken out under the lock so that it runs once, but called after unlocking, so the hook may
    // itself call Resume or other locking methods.
    hook = std::exchange(FAbortHook, nullptr);
  }
  if (hook) hook();
  return S_OK;
}

void TFakeStream::SetAbortHook(std::function<void()> hook) {
  std::lock_guard lock(FMutex);
  FAbortHook = std::move(hook);
}

HRESULT TFakeStream::Resume() {
  std::lock_guard lock(FMutex);
  FAborted = false;
  ++FResumes;
  return S_OK;
}

int TFakeStream::Aborts() const {
  std::lock_guard lock(FMutex);
  return FAborts;
}

int TFakeStream::Resumes() const {
  std::lock_guard lock(FMutex);
  return FResumes;
}

TFakeStream::~TFakeStream() {
  if (FDestroyed) ++*FDestroyed;
  if (FDestroyedHook) FDestroyedHook();
}

void TFakeStream::SetDestroyedHook(std::function<void()> hook) {
  std::lock_guard lock(FMutex);
  FDestroyedHook = std::move(hook);
}

void TFakeStream::SetScript(std::function<TStreamAnswer(const TStreamCall&, std::size_t)> script) {
  std::lock_guard lock(FMutex);
  FScript = std::move(script);
}

// Both notify under the lock: the released read may end the stream's life
// (through the engine) as soon as it can run.
void TFakeStream::HoldReads(bool hold) {
  std::lock_guard lock(FMutex);
  FHold = hold;
  FHoldChanged.notify_all();
}

bool TFakeStream::WaitReadEntered(DWORD timeoutMs) {
  std::unique_lock lock(FMutex);
  // The count is tested before waiting, so a read that blocked earlier is seen at once; a timeout
  // gives false.
  return FHoldChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FBlocked > 0; });
}

void TFakeStream::ReleaseRead() {
  std::lock_guard lock(FMutex);
  // Counted rather than signalled: a release given before any read arrives lets the next held read
  // pass without waiting.
  ++FReleases;
  FHoldChanged.notify_all();
}

std::vector<TStreamCall> TFakeStream::Calls() const {
  std::lock_guard lock(FMutex);
  return FCalls;
}

void TFakeStream::ClearCalls() {
  std::lock_guard lock(FMutex);
  FCalls.clear();
}

LONGLONG TFakeStream::Position() const {
  std::lock_guard lock(FMutex);
  return FPosition;
}

int TFakeStream::ContractViolations() const {
  std::lock_guard lock(FMutex);
  return FViolations;
}

TStreamAnswer TFakeStream::Record(const TStreamCall& call) {
  // Logged before the script answers, so failed and throwing calls appear too. The index restarts
  // at 0 after ClearCalls.
  FCalls.push_back(call);
  return FScript ? FScript(call, FCalls.size() - 1) : TStreamAnswer::Proceed();
}

HRESULT TFakeStream::Read(void* buffer, ULONG count, ULONG* read) {
  std::unique_lock lock(FMutex);
  const TStreamAnswer answer = Record(ReadCall(count, FPosition));
  if (answer.Action == TStreamAnswer::kThrow) throw std::runtime_error("fake read raised");
  if (answer.Action == TStreamAnswer::kFail) return answer.Code;
  if (read) *read = 0;
  // Only an abortable stream hears an abort; one that comes while the read
  // waits fails it even when Resume follows before it wakes.
  const int aborts = FAborts;
  // With FAborts 2 on entry, an Abort followed by Resume leaves FAborted false but the count at 3,
  // so the read still fails.
  const auto aborted = [&] { return FAbortable && (FAborted || FAborts != aborts); };
  if (FHold && !aborted()) {
    ++FBlocked;
    FHoldChanged.notify_all();
    FHoldChanged.wait(lock, [&] { return FReleases > 0 || !FHold || aborted(); });
    // An aborted read leaves the release for a later one.
    if (FReleases > 0 && !aborted()) --FReleases;
    --FBlocked;
  }
  if (aborted()) return E_ABORT;
  if (!buffer) return STG_E_INVALIDPOINTER;
  // With size 100 and position 90, a count of 32 gives 10 bytes; at or past the end it gives 0,
  // still with S_OK.
  const LONGLONG n = std::clamp<LONGLONG>(FSize - FPosition, 0, count);
  auto* out = static_cast<BYTE*>(buffer);
  for (LONGLONG i = 0; i < n; ++i) out[i] = PatternByte(FPosition + i);
  FPosition += n;
  if (read) *read = static_cast<ULONG>(n);
  return S_OK;
}

HRESULT TFakeStream::Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) {
  std::lock_guard lock(FMutex);
  const TStreamAnswer answer = Record(SeekCall(offset, origin, FPosition));
  if (answer.Action == TStreamAnswer::kThrow) throw std::runtime_error("fake seek raised");
  if (answer.Action == TStreamAnswer::kFail) return answer.Code;
  if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;

  LONGLONG target = 0;
  if (origin == STREAM_SEEK_SET) target = offset;
  if (origin == STREAM_SEEK_CUR) target = FPosition + offset;
  if (origin == STREAM_SEEK_END) target = FSize + offset;

  HRESULT hr = S_OK;
  // A seek by 0 from the current position only asks where the stream is, so it skips the
  // forward-only rules.
  if (FForwardOnly && !(origin == STREAM_SEEK_CUR && offset == 0)) {
    if (origin == STREAM_SEEK_END) {
      hr = STG_E_INVALIDPOINTER;
    } else if (target == 0 && origin == STREAM_SEEK_SET) {
      FPosition = 0;
    } else if (target <= FPosition) {
      ++FViolations;
      hr = STG_E_INVALIDPOINTER;
    } else if (target > FSize && !FAcceptPastEnd) {
      // With size 100 and position 40, a seek to 150 fails and leaves the position at 100, so only
      // a restart at 0 makes data readable again.
      FPosition = FSize;  // consumed to its end on the way
      hr = STG_E_INVALIDPOINTER;
    } else {
      FPosition = target;
    }
  } else {
    FPosition = target;
  }
  if (hr == S_OK && newPosition) *newPosition = static_cast<ULONGLONG>(FPosition);
  return hr;
}
