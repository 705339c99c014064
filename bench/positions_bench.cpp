// What the saved positions cost the window: the first lookup at an open
// (which reads the state file) with 1,000 positions against one with no
// state file, and the write of a changed position (every few seconds while
// a file plays) into 1,000 against into one. Interleaved repetitions,
// medians; the ratios are baseline time / our time, so below 1 is the
// price of a full file.
//
// Threads: the benchmark's main thread only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <QString>
#include <QTemporaryDir>

#include "bench/ratio_reporter.h"
#include "player/resume_positions.h"

namespace {

TFileIdentity Film(int n) {
  return {QStringLiteral("/home/user/Videos/Film %1 (1999).mkv").arg(n), 300'000'000 + n, 1'700'000'000'000'000'000};
}

// A state file holding count positions, in dir.
QString StateFile(const QTemporaryDir& dir, int count) {
  const std::string path = dir.filePath(QStringLiteral("positions-%1").arg(count)).toStdString();
  std::ofstream out(path);
  out << "fluvora positions 1\n";
  for (int i = 0; i < count; ++i)
    out << 60'000 + i << ' ' << Film(i).Size << ' ' << Film(i).ModifiedNs << " /home/user/Videos/Film%20" << i
        << "%20%281999%29.mkv\n";
  return QString::fromStdString(path);
}

void FirstFind(benchmark::State& state) {
  const QTemporaryDir dir;
  const int count = static_cast<int>(state.range(0));
  const QString file = count > 0 ? StateFile(dir, count) : dir.filePath(QStringLiteral("none"));
  for (auto _ : state) {
    TResumePositions positions(file);
    benchmark::DoNotOptimize(positions.Find(Film(count / 2)));
  }
}
BENCHMARK(FirstFind)->Arg(0)->Arg(1'000)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();

void SaveChanged(benchmark::State& state) {
  const QTemporaryDir dir;
  const int count = static_cast<int>(state.range(0));
  TResumePositions positions(StateFile(dir, count));
  std::int64_t at = 70'000;
  for (auto _ : state) positions.Save(Film(0), at += 5'000, 24 * 3'600'000LL);
}
BENCHMARK(SaveChanged)->Arg(1)->Arg(1'000)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench_report::Initialize(argc, argv);
  bench_report::TRatioReporter reporter(bench_report::TClock::Wall);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nbaseline time / time with 1,000 positions:\n");
  reporter.PrintRatio("first lookup (no file / 1,000)", "FirstFind/0", "FirstFind/1000");
  reporter.PrintRatio("save a changed position (1 / 1,000)", "SaveChanged/1", "SaveChanged/1000");
  benchmark::Shutdown();
  return 0;
}
