// The reader engine's throughput over a file in the page cache, against
// pread of the same piece sizes in the same run: queued requests (several in
// flight, collected with WaitForCompletion) and SyncRead, in 64 KiB and
// 1 MiB pieces, through the stream adapter over a TFileStream, as the player
// builds it. Ratios are pread time / engine time.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/ratio_reporter.h"
#include "bench/reader_bench_support.h"
#include "filter/async_io.h"
#include "platform/rtl/stream_adapter.h"

namespace {

using reader_bench::BenchFile;

constexpr int kInFlight = 8;

TComPtr<TAsyncIO> MakeEngine() {
  const auto& file = BenchFile();
  TComPtr<IStream> stream(new TStreamAdapter(std::make_unique<TFileStream>(file.Path)));
  return TComPtr<TAsyncIO>(new TAsyncIO(stream.Get(), false, file.Size));
}

void EngineQueued(benchmark::State& state) {
  const auto& file = BenchFile();
  const auto piece = static_cast<LONG>(state.range(0));
  auto engine = MakeEngine();
  std::vector<std::vector<BYTE>> buffers(kInFlight, std::vector<BYTE>(static_cast<std::size_t>(piece)));
  for (auto _ : state) {
    LONGLONG next = 0, total = 0;
    int out = 0;
    for (int i = 0; i < kInFlight && next < file.Size; ++i, ++out, next += piece)
      (void)engine->QueueRequest(piece, next, buffers[static_cast<std::size_t>(i)].data(), nullptr,
                                 static_cast<DWORD>(i));
    while (out > 0) {
      IMediaSample* sample = nullptr;
      DWORD slot = 0;
      LONG count = 0;
      if (FAILED(engine->WaitForCompletion(INFINITE, &sample, &slot, &count))) {
        state.SkipWithError("request failed");
        return;
      }
      --out;
      total += count;
      if (next < file.Size) {
        (void)engine->QueueRequest(piece, next, buffers[slot].data(), nullptr, slot);
        ++out;
        next += piece;
      }
    }
    if (total != file.Size) state.SkipWithError("short total");
  }
  state.SetBytesProcessed(state.iterations() * file.Size);
}

void EngineSyncRead(benchmark::State& state) {
  const auto& file = BenchFile();
  const auto piece = static_cast<LONG>(state.range(0));
  auto engine = MakeEngine();
  std::vector<BYTE> buffer(static_cast<std::size_t>(piece));
  for (auto _ : state) {
    for (LONGLONG at = 0; at < file.Size; at += piece) {
      if (engine->SyncRead(at, piece, buffer.data()) != S_OK) {
        state.SkipWithError("read failed");
        break;
      }
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * file.Size);
}

void Measure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);
}
// Pieces of 64 KiB and 1 MiB; the baseline into one buffer (against
// SyncRead) and into as many as are in flight (against queued requests).
BENCHMARK(reader_bench::PreadBaseline)
    ->ArgsProduct({{64 * 1024, 1024 * 1024}, {1, kInFlight}})
    ->Apply(Measure);
BENCHMARK(EngineQueued)->Arg(64 * 1024)->Arg(1024 * 1024)->Apply(Measure);
BENCHMARK(EngineSyncRead)->Arg(64 * 1024)->Arg(1024 * 1024)->Apply(Measure);

}  // namespace

int main(int argc, char** argv) {
  bench_report::Initialize(argc, argv);
  std::printf("file %s, %lld MiB\n", BenchFile().Path.c_str(), static_cast<long long>(BenchFile().Size >> 20));
  bench_report::TRatioReporter reporter(bench_report::TClock::Wall);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\npread time / engine time (1.0 = as fast as pread):\n");
  const std::string base = "reader_bench::PreadBaseline/";
  const std::string inFlight = "/" + std::to_string(kInFlight);
  reporter.PrintRatio("queued, 1 MiB", base + "1048576" + inFlight, "EngineQueued/1048576", 0.95);
  reporter.PrintRatio("queued, 64 KiB", base + "65536" + inFlight, "EngineQueued/65536", 0.7);
  reporter.PrintRatio("SyncRead, 1 MiB", base + "1048576/1", "EngineSyncRead/1048576", 0.9);
  reporter.PrintRatio("SyncRead, 64 KiB", base + "65536/1", "EngineSyncRead/65536", 0.7);
  benchmark::Shutdown();
  return 0;
}
