// The zlib stream pair against bare zlib loops over the same 64 MiB: deflating
// through TCompressionStream into a TMemoryStream (the player's compressed
// build, on a pool of threads: one per usable core) and reading it back
// through TDecompressionStream and TStreamAdapter (what the reader engine
// sees). Each pair runs in the same process, and the ratios printed at the
// end are bare time / our time in wall time: 1.0 means as fast as one
// thread of bare zlib. compressed_source_bench.sh measures the same on a
// large media file, with pigz and under taskset.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "platform/rtl/stream_adapter.h"
#include "platform/rtl/zlib_streams.h"

namespace {

constexpr std::size_t kDataSize = 64u << 20;
constexpr uInt kChunk = 256 * 1024;

// Container-like bytes: packets with small headers of counters and
// timestamps, most payloads already entropy-coded (random), some sparse
// (padding, repeated fields). zlib shrinks it to about 60%.
const std::vector<std::uint8_t>& MediaLikeData() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kDataSize);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    std::uint32_t packet = 0;
    while (bytes.size() < kDataSize) {
      const std::uint32_t header[4] = {0x000001E0u, packet, packet * 3600u, 0};
      const auto* h = reinterpret_cast<const std::uint8_t*>(header);
      bytes.insert(bytes.end(), h, h + sizeof header);
      const std::size_t length = 200 + next() % 3800;
      const bool entropyCoded = next() % 10 < 4;
      for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t r = next();
        bytes.push_back(entropyCoded ? static_cast<std::uint8_t>(r) : static_cast<std::uint8_t>((r % 8 == 0) ? r >> 8 : 0));
      }
      ++packet;
    }
    bytes.resize(kDataSize);
    return bytes;
  }();
  return data;
}

const std::vector<std::uint8_t>& CompressedData() {
  static const std::vector<std::uint8_t> compressed = [] {
    const auto& data = MediaLikeData();
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
      std::abort();
    out.resize(size);
    return out;
  }();
  return compressed;
}

void DeflateBareZlib(benchmark::State& state) {
  const auto& data = MediaLikeData();
  std::vector<std::uint8_t> out(deflateBound(nullptr, static_cast<uLong>(data.size())));
  for (auto _ : state) {
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
      z.next_in = const_cast<Bytef*>(data.data() + at);
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(kChunk, data.size() - at));
      const int flush = at + kChunk >= data.size() ? Z_FINISH : Z_NO_FLUSH;
      deflate(&z, flush);
    }
    benchmark::DoNotOptimize(z.total_out);
    deflateEnd(&z);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void DeflateCompressionStream(benchmark::State& state) {
  TMemoryStream source;
  source.WriteBuffer(MediaLikeData().data(), static_cast<std::int32_t>(MediaLikeData().size()));
  for (auto _ : state) {
    TMemoryStream copy;
    TCompressionStream writer(TCompressionLevel::clDefault, copy);
    writer.CopyFrom(source, 0);
    writer.Finish();
    benchmark::DoNotOptimize(copy.Memory());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDataSize));
}

void InflateBareZlib(benchmark::State& state) {
  const auto& compressed = CompressedData();
  std::vector<std::uint8_t> out(kDataSize);
  for (auto _ : state) {
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDataSize));
  state.counters["compressed_share"] = static_cast<double>(compressed.size()) / kDataSize;
}

// range(0): bytes per Read through the adapter; 0 reads the whole at once.
void InflateDecompressionStream(benchmark::State& state) {
  auto copy = std::make_unique<TMemoryStream>();
  copy->WriteBuffer(CompressedData().data(), static_cast<std::int32_t>(CompressedData().size()));
  TComPtr<IStream> stream(new TStreamAdapter(std::make_unique<TDecompressionStream>(std::move(copy))));
  const ULONG piece = state.range(0) ? static_cast<ULONG>(state.range(0)) : static_cast<ULONG>(kDataSize);
  std::vector<std::uint8_t> out(kDataSize);
  for (auto _ : state) {
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    std::size_t total = 0;
    for (ULONG got = piece; got == piece && total < out.size();) {
      got = 0;
      stream->Read(out.data() + total, static_cast<ULONG>(std::min<std::size_t>(piece, out.size() - total)), &got);
      total += got;
    }
    if (total != kDataSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDataSize));
}

// Six repetitions each; the ratios use the medians of wall time, since our
// deflate runs on other threads than the benchmark's.
BENCHMARK(DeflateBareZlib)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(6)->UseRealTime();
BENCHMARK(DeflateCompressionStream)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(6)->UseRealTime();
BENCHMARK(InflateBareZlib)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(6)->UseRealTime();
BENCHMARK(InflateDecompressionStream)
    ->Arg(0)
    ->Arg(64 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->Repetitions(6)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench_report::Initialize(argc, argv);
  bench_report::TRatioReporter reporter(bench_report::TClock::Wall);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nbare zlib time / our time (1.0 = as fast as one thread of bare zlib):\n");
  const int cores = TChunkDeflater::UsableCores();
  reporter.PrintRatio("deflate (TCompressionStream, parallel)", "DeflateBareZlib", "DeflateCompressionStream",
                      cores >= 15 ? 8.0 : cores >= 2 ? 1.7 : 0.95);
  reporter.PrintRatio("inflate whole (adapter, one Read)", "InflateBareZlib", "InflateDecompressionStream/0", 0.95);
  reporter.PrintRatio("inflate in 64 KiB reads (adapter)", "InflateBareZlib", "InflateDecompressionStream/65536",
                      0.95);
  benchmark::Shutdown();
  return 0;
}
