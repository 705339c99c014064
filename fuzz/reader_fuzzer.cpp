// Fuzzes the reader engine through IAsyncReader over a scripted stream
// whose every answer the input picks (full, short, failing with a code or
// without a count, throwing), seekable or forward-only, with a length that
// is right, unknown or too long. The fuzzer's thread queues requests,
// collects them, reads synchronously and flushes at any point, and checks:
// - every request queued comes back from WaitForNext exactly once;
// - a request or synchronous read that reports S_OK holds the stream's own
//   bytes over its whole (clipped) range: no byte is claimed that was not
//   read;
// - a forward-only stream is never asked what the stream contract forbids.
// Threads: the fuzzer's thread and the engine's worker; the stream's
// script and position are guarded by its mutex (the engine calls it under
// its stream lock anyway).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "filter/async_io.h"
#include "platform/com/com.h"
#include "platform/com/istream.h"
#include "platform/dshow/byte_times.h"
#include "platform/dshow/errors.h"
#include "platform/runtime/runtime.h"

namespace {

[[noreturn]] void Violation(const char* what) {
  std::fprintf(stderr, "reader_fuzzer: %s\n", what);
  std::abort();
}

BYTE PatternByte(LONGLONG index) { return static_cast<BYTE>((index * 7 + index / 251) & 0xFF); }

bool HoldsPattern(const BYTE* bytes, LONGLONG position, LONG count) {
  for (LONG i = 0; i < count; ++i)
    if (bytes[i] != PatternByte(position + i)) return false;
  return true;
}

class TScriptedStream final : public TInterfacedObject<IStream> {
 public:
  TScriptedStream(LONGLONG size, bool forwardOnly, std::vector<std::uint8_t> script)
      : FSize(size), FForwardOnly(forwardOnly), FScript(std::move(script)) {}

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    std::lock_guard<std::mutex> lock(FLock);
    auto* out = static_cast<BYTE*>(buffer);
    const auto available = static_cast<ULONG>(std::clamp<LONGLONG>(FSize - FPosition, 0, count));
    ULONG deliver = available;
    const std::uint8_t answer = Next();
    if (answer % 8 == 1) deliver = available / 2;
    if (answer % 8 == 2 || answer % 8 == 3) deliver = available / 3;
    for (ULONG i = 0; i < deliver; ++i) out[i] = PatternByte(FPosition + i);
    // Whatever was not delivered is filled with bytes that are surely wrong.
    for (ULONG i = deliver; i < count; ++i) out[i] = static_cast<BYTE>(~PatternByte(FPosition + i));
    FPosition += deliver;
    switch (answer % 8) {
      case 2:
        if (read) *read = deliver;
        return E_FAIL;
      case 3:
        throw std::runtime_error("scripted read failure");
      case 4:
        return STG_E_INVALIDPOINTER;  // no count at all
      default:
        if (read) *read = deliver;
        return S_OK;
    }
  }

  HRESULT Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) override {
    std::lock_guard<std::mutex> lock(FLock);
    const std::uint8_t answer = Next();
    // The contract: reporting the position and restarting always succeed.
    if (origin == STREAM_SEEK_SET && offset == 0) {
      FPosition = 0;
      if (newPosition) *newPosition = 0;
      return S_OK;
    }
    if (origin == STREAM_SEEK_CUR && offset == 0) {
      if (newPosition) *newPosition = static_cast<ULONGLONG>(FPosition);
      return S_OK;
    }
    if (answer % 8 == 5) return E_FAIL;
    if (answer % 8 == 6) throw std::runtime_error("scripted seek failure");
    LONGLONG target = 0;
    switch (origin) {
      case STREAM_SEEK_SET: target = offset; break;
      case STREAM_SEEK_CUR: target = FPosition + offset; break;
      case STREAM_SEEK_END:
        if (FForwardOnly) return E_NOTIMPL;
        target = FSize + offset;
        break;
      default: return STG_E_INVALIDFUNCTION;
    }
    if (target < 0) return STG_E_INVALIDFUNCTION;
    if (FForwardOnly && target != 0) {
      if (target <= FPosition) Violation("a forward-only stream was asked to go back or stay");
      if (target > FSize) {
        FPosition = FSize;  // consumed to the end, then failed
        return E_FAIL;
      }
    }
    FPosition = target;
    if (newPosition) *newPosition = static_cast<ULONGLONG>(FPosition);
    return S_OK;
  }

  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULONGLONG) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULONGLONG, ULONGLONG*, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULONGLONG, ULONGLONG, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULONGLONG, ULONGLONG, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(void*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream** clone) override {
    if (clone) *clone = nullptr;
    return E_NOTIMPL;
  }

 private:
  std::uint8_t Next() { return FScript.empty() ? 0 : FScript[FCall++ % FScript.size()]; }

  const LONGLONG FSize;
  const bool FForwardOnly;
  std::mutex FLock;
  const std::vector<std::uint8_t> FScript;  // read-only after construction
  std::size_t FCall = 0;                    // guarded by FLock
  LONGLONG FPosition = 0;                   // guarded by FLock
};

struct TOutstanding {
  TComPtr<IMediaSample> Sample;
  LONGLONG Position = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterRuntimeClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const LONGLONG streamSize = input.ConsumeIntegralInRange<LONGLONG>(0, 300000);
  const bool forwardOnly = input.ConsumeBool();
  LONGLONG length = 0;
  switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: length = streamSize; break;
    case 1: length = 0; break;
    default: length = streamSize + input.ConsumeIntegralInRange<LONGLONG>(1, 70000); break;
  }
  std::vector<std::uint8_t> script = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 64));

  auto stream = ComPtrFrom<IStream>(new TScriptedStream(streamSize, forwardOnly, std::move(script)));
  auto reader = ComPtrFrom<IAsyncReader>(new TAsyncIO(stream.Get(), forwardOnly, length));
  constexpr LONG kBufferSize = 65536;
  constexpr int kBuffers = 6;
  ALLOCATOR_PROPERTIES props{kBuffers, kBufferSize, 1, 0};
  TComPtr<IMemAllocator> allocator;
  if (FAILED(reader->RequestAllocator(nullptr, &props, allocator.Put())) || FAILED(allocator->Commit())) return 0;

  std::map<DWORD, TOutstanding> outstanding;
  DWORD nextUser = 1;
  bool flushing = false;
  std::vector<BYTE> buffer(kBufferSize);

  const auto collect = [&](DWORD timeout) -> HRESULT {
    IMediaSample* sample = nullptr;
    DWORD user = 0;
    const HRESULT hr = reader->WaitForNext(timeout, &sample, &user);
    if (!sample) return hr;
    auto found = outstanding.find(user);
    if (found == outstanding.end() || found->second.Sample.Get() != sample)
      Violation("a sample came back that was not outstanding (or twice)");
    if (hr == S_OK) {
      REFERENCE_TIME start = 0, stop = 0;
      BYTE* bytes = nullptr;
      (void)sample->GetTime(&start, &stop);
      (void)sample->GetPointer(&bytes);
      const auto count = static_cast<LONG>(TimeToByteOffset(stop - start));
      if (!HoldsPattern(bytes, found->second.Position, count)) Violation("a request claims bytes it did not read");
    }
    outstanding.erase(found);
    return hr;
  };
  const auto flushAndCollect = [&] {
    (void)reader->BeginFlush();
    flushing = true;
    while (!outstanding.empty())
      if (collect(0) == VFW_E_WRONG_STATE && !outstanding.empty())
        Violation("a flush left requests that never came back");
  };

  while (input.remaining_bytes() > 0) {
    const LONGLONG position = input.ConsumeIntegralInRange<LONGLONG>(0, streamSize + 70000);
    const LONG count = input.ConsumeIntegralInRange<LONG>(0, kBufferSize);
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: {  // queue a request
        if (outstanding.size() >= kBuffers) break;
        IMediaSample* raw = nullptr;
        if (FAILED(allocator->GetBuffer(&raw, nullptr, nullptr, 0))) break;
        auto sample = TComPtr<IMediaSample>::Adopt(raw);
        REFERENCE_TIME start = ByteOffsetToTime(position), stop = ByteOffsetToTime(position + count);
        (void)sample->SetTime(&start, &stop);
        const DWORD user = nextUser++;
        outstanding[user] = {sample, position};
        const HRESULT hr = reader->Request(sample.Get(), user);
        if (FAILED(hr)) {
          if (hr == VFW_E_WRONG_STATE && !flushing) Violation("a request refused while not flushing");
          outstanding.erase(user);
        }
        break;
      }
      case 1:  // collect one
        if (!outstanding.empty()) (void)collect(flushing ? 0 : INFINITE);
        break;
      case 2: {  // a synchronous read
        std::fill(buffer.begin(), buffer.end(), BYTE{0xEE});
        LONGLONG total = 0, available = 0;
        (void)reader->Length(&total, &available);
        const HRESULT hr = reader->SyncRead(position, count, buffer.data());
        if (hr == S_OK && !HoldsPattern(buffer.data(), position, count))
          Violation("a synchronous read claims bytes it did not read");
        if (hr == S_OK && count > 0 && position + count > streamSize) Violation("a synchronous read past the data succeeded");
        break;
      }
      case 3:
        flushAndCollect();
        break;
      case 4:
        (void)reader->EndFlush();
        flushing = false;
        break;
      default: {
        LONGLONG total = 0, available = 0;
        (void)reader->Length(&total, &available);
        break;
      }
    }
  }
  flushAndCollect();
  (void)reader->EndFlush();
  (void)allocator->Decommit();
  return 0;
}
