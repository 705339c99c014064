// fluvora-serve [--compressed] FILE: serves a file through the source
// filter's reader the way a parser pulls it, and reports what was served.
// It builds the byte stream as the player does (the plain file, or the
// deflated in-memory copy read back forward-only), wraps it in a
// TCustomSrcFilter, takes the pin's IAsyncReader, negotiates an allocator
// and reads the whole stream by queued 64 KiB requests, several in flight.
// Prints the length, the bytes served, their CRC-32 and the time taken
// (building the source included);
// exits non-zero with the error's message on any failure.
//
// Threads: the main thread, plus the engine's worker.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "filter/src_filter.h"
#include "platform/dshow/error_text.h"
#include "platform/framework/mem_allocator.h"
#include "player/source_stream.h"

namespace {

constexpr LONG kSampleSize = 64 * 1024;
constexpr LONG kInFlight = 4;

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) throw std::runtime_error(std::string(what) + ": " + DSErrorMessage(hr));
}

struct TServed {
  LONGLONG Length = 0;
  LONGLONG Bytes = 0;
  uLong Crc = 0;
};

TServed Serve(const std::string& fileName, bool compressed) {
  TSourceStream source = BuildSourceStream(std::make_unique<TFileStream>(fileName), compressed);
  TComPtr<IBaseFilter> filter(new TCustomSrcFilter(std::move(source.Stream), source.ForwardOnly, source.Length));
  TComPtr<IPin> pin;
  Check(filter->FindPin(L"Output", pin.Put()), "finding the output pin");
  TComPtr<IAsyncReader> reader;
  Check(pin->QueryInterface(IID_IAsyncReader, reader.PutVoid()), "asking for the reader");

  ALLOCATOR_PROPERTIES props{kInFlight, kSampleSize, 1, 0};
  TComPtr<IMemAllocator> allocator;
  Check(reader->RequestAllocator(nullptr, &props, allocator.Put()), "negotiating an allocator");
  Check(allocator->Commit(), "committing the allocator");

  TServed served;
  LONGLONG available = 0;
  Check(reader->Length(&served.Length, &available), "asking for the length");
  served.Crc = crc32(0L, Z_NULL, 0);

  LONGLONG next = 0;  // first byte not yet requested
  int out = 0;
  const auto request = [&] {
    TComPtr<IMediaSample> sample;
    Check(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), "taking a buffer");
    REFERENCE_TIME start = next * UNITS, stop = (next + kSampleSize) * UNITS;
    Check(sample->SetTime(&start, &stop), "setting the sample's range");
    Check(reader->Request(sample.Get(), 0), "queueing a request");
    (void)sample.Detach();  // comes back through WaitForNext
    next += kSampleSize;
    ++out;
  };
  while (out < kInFlight && next < served.Length) request();
  while (out > 0) {
    IMediaSample* raw = nullptr;
    DWORD user = 0;
    const HRESULT hr = reader->WaitForNext(INFINITE, &raw, &user);
    if (!raw) Check(FAILED(hr) ? hr : E_UNEXPECTED, "waiting for a sample");
    --out;
    {
      // Back to the pool before the next request takes a buffer.
      const TComPtr<IMediaSample> sample = TComPtr<IMediaSample>::Adopt(raw);
      REFERENCE_TIME start = 0, stop = 0;
      Check(sample->GetTime(&start, &stop), "reading the sample's range");
      if (hr == S_FALSE)
        throw std::runtime_error("the stream ended before its length, at byte " + std::to_string(start / UNITS));
      Check(hr, "reading");
      // One worker performs requests in arrival order, so samples come back
      // in file order.
      if (start / UNITS != served.Bytes) throw std::runtime_error("a sample came back out of order");
      BYTE* data = nullptr;
      Check(sample->GetPointer(&data), "reaching the sample's buffer");
      const auto count = static_cast<uInt>((stop - start) / UNITS);
      served.Crc = crc32(served.Crc, data, count);
      served.Bytes += count;
    }
    if (next < served.Length) request();
  }
  (void)allocator->Decommit();
  return served;
}

}  // namespace

int main(int argc, char** argv) {
  bool compressed = false;
  bool usage = false;
  std::string fileName;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compressed") == 0)
      compressed = true;
    else if (fileName.empty())
      fileName = argv[i];
    else
      usage = true;  // more than one file
  }
  if (usage || fileName.empty()) {
    std::fprintf(stderr, "usage: fluvora-serve [--compressed] FILE\n");
    return 2;
  }
  RegisterMemoryAllocator();
  try {
    const auto begin = std::chrono::steady_clock::now();
    const TServed served = Serve(fileName, compressed);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    std::printf("length: %lld bytes\n", static_cast<long long>(served.Length));
    std::printf("served: %lld bytes\n", static_cast<long long>(served.Bytes));
    std::printf("crc32: %08lx\n", static_cast<unsigned long>(served.Crc));
    std::printf("time: %.3f s\n", took.count());
    if (served.Bytes != served.Length) {
      std::fprintf(stderr, "fluvora-serve: served %lld of %lld bytes\n", static_cast<long long>(served.Bytes),
                   static_cast<long long>(served.Length));
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fluvora-serve: %s\n", e.what());
    return 1;
  }
}
