// Shared pieces of the reader benchmarks (engine_bench, pin_bench): the
// test file in the page cache and the pread baseline.
//
// The file is $TMPDIR/fluvora-reader-bench-<MiB>.bin (or /tmp), 1024 MiB
// unless FLUVORA_BENCH_FILE_MB says otherwise; it is written once and read
// through before the runs so that it sits in the page cache.
//
// Threads: the benchmark's main thread only.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace reader_bench {

struct TBenchFile {
  std::string Path;
  std::int64_t Size = 0;
};

inline const TBenchFile& BenchFile() {
  static const TBenchFile file = [] {
    const char* mb = std::getenv("FLUVORA_BENCH_FILE_MB");
    const std::int64_t mib = mb && std::atoll(mb) > 0 ? std::atoll(mb) : 1024;
    const char* tmp = std::getenv("TMPDIR");
    TBenchFile f;
    f.Path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fluvora-reader-bench-" + std::to_string(mib) + ".bin";
    f.Size = mib << 20;
    std::error_code ec;
    if (std::filesystem::file_size(f.Path, ec) != static_cast<std::uintmax_t>(f.Size)) {
      std::vector<std::uint8_t> block(1 << 20);
      std::uint64_t state = 0x9E3779B97F4A7C15ull;
      const std::string temp = f.Path + ".part";
      std::FILE* out = std::fopen(temp.c_str(), "wb");
      if (!out) std::abort();
      for (std::int64_t at = 0; at < f.Size; at += static_cast<std::int64_t>(block.size())) {
        for (auto& b : block) {
          state ^= state << 13;
          state ^= state >> 7;
          state ^= state << 17;
          b = static_cast<std::uint8_t>(state);
        }
        if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) std::abort();
      }
      if (std::fclose(out) != 0) std::abort();
      std::filesystem::rename(temp, f.Path);
    }
    // Into the page cache.
    const int fd = ::open(f.Path.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
    return f;
  }();
  return file;
}

// The baseline: pread of the whole file in pieces of range(0) bytes, into
// range(1) buffers in turn: one for a reader that reads synchronously, as
// many as a queued reader keeps in flight, so that both touch as much
// memory.
inline void PreadBaseline(benchmark::State& state) {
  const TBenchFile& file = BenchFile();
  const auto piece = static_cast<std::size_t>(state.range(0));
  std::vector<std::vector<char>> buffers(static_cast<std::size_t>(state.range(1)), std::vector<char>(piece));
  const int fd = ::open(file.Path.c_str(), O_RDONLY);
  if (fd < 0) {
    state.SkipWithError("cannot open the bench file");
    return;
  }
  for (auto _ : state) {
    std::int64_t total = 0;
    std::size_t turn = 0;
    for (off_t at = 0; at < file.Size; at += static_cast<off_t>(piece)) {
      const ssize_t got = ::pread(fd, buffers[turn].data(), piece, at);
      if (got <= 0) break;
      total += got;
      turn = (turn + 1) % buffers.size();
    }
    if (total != file.Size) state.SkipWithError("short pread");
    benchmark::DoNotOptimize(buffers.data());
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * file.Size);
}

}  // namespace reader_bench
