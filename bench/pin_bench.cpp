// A whole file read through the source pin's IAsyncReader as a parser reads
// it: samples from the negotiated allocator, queued with Request (several in
// flight) and collected with WaitForNext, in 64 KiB and 1 MiB samples,
// against pread of the same sizes in the same run. Ratios are pread time /
// pin time.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/ratio_reporter.h"
#include "bench/reader_bench_support.h"
#include "filter/src_filter.h"
#include "platform/framework/mem_allocator.h"

namespace {

using reader_bench::BenchFile;

constexpr LONG kInFlight = 8;

void PinQueued(benchmark::State& state) {
  const auto& file = BenchFile();
  const auto piece = static_cast<LONG>(state.range(0));
  TComPtr<IBaseFilter> filter(new TCustomSrcFilter(std::make_unique<TFileStream>(file.Path), false, file.Size));
  TComPtr<IPin> pin;
  TComPtr<IAsyncReader> reader;
  TComPtr<IMemAllocator> allocator;
  ALLOCATOR_PROPERTIES props{kInFlight, piece, 1, 0};
  if (FAILED(filter->FindPin(L"Output", pin.Put())) || !(reader = pin.As<IAsyncReader>()) ||
      FAILED(reader->RequestAllocator(nullptr, &props, allocator.Put())) || FAILED(allocator->Commit())) {
    state.SkipWithError("cannot set up the reader");
    return;
  }
  const auto request = [&](LONGLONG at) {
    TComPtr<IMediaSample> sample;
    if (FAILED(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0))) return false;
    REFERENCE_TIME start = at * UNITS, stop = (at + piece) * UNITS;
    (void)sample->SetTime(&start, &stop);
    if (FAILED(reader->Request(sample.Get(), 0))) return false;
    (void)sample.Detach();  // back with WaitForNext
    return true;
  };
  for (auto _ : state) {
    LONGLONG next = 0, total = 0;
    int out = 0;
    for (; out < kInFlight && next < file.Size; ++out, next += piece)
      if (!request(next)) state.SkipWithError("request failed");
    while (out > 0) {
      IMediaSample* sample = nullptr;
      DWORD user = 0;
      if (FAILED(reader->WaitForNext(INFINITE, &sample, &user)) || !sample) {
        state.SkipWithError("wait failed");
        break;
      }
      REFERENCE_TIME start = 0, stop = 0;
      (void)sample->GetTime(&start, &stop);
      total += (stop - start) / UNITS;
      sample->Release();
      --out;
      if (next < file.Size) {
        if (!request(next)) state.SkipWithError("request failed");
        ++out;
        next += piece;
      }
    }
    if (total != file.Size) state.SkipWithError("short total");
  }
  (void)allocator->Decommit();
  state.SetBytesProcessed(state.iterations() * file.Size);
}

void Measure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);
}
// The baseline reads into as many buffers as the pin keeps in flight.
BENCHMARK(reader_bench::PreadBaseline)->ArgsProduct({{64 * 1024, 1024 * 1024}, {kInFlight}})->Apply(Measure);
BENCHMARK(PinQueued)->Arg(64 * 1024)->Arg(1024 * 1024)->Apply(Measure);

}  // namespace

int main(int argc, char** argv) {
  bench_report::Initialize(argc, argv);
  RegisterMemoryAllocator();
  std::printf("file %s, %lld MiB\n", BenchFile().Path.c_str(), static_cast<long long>(BenchFile().Size >> 20));
  bench_report::TRatioReporter reporter(bench_report::TClock::Wall);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\npread time / pin reader time (1.0 = as fast as pread):\n");
  const std::string base = "reader_bench::PreadBaseline/";
  const std::string inFlight = "/" + std::to_string(kInFlight);
  reporter.PrintRatio("pin reader, queued 1 MiB samples", base + "1048576" + inFlight, "PinQueued/1048576", 0.85);
  reporter.PrintRatio("pin reader, queued 64 KiB samples", base + "65536" + inFlight, "PinQueued/65536");
  benchmark::Shutdown();
  return 0;
}
