// The benchmarks' reporter: prints Google Benchmark's usual table, keeps each
// benchmark's median time, and prints baseline time / our time as ratios, so
// that every figure compares two runs of the same process.
//
// Wall time suits the reader benchmarks, where our side runs on a worker
// thread; CPU time suits single-threaded pairs (the zlib streams), which the
// other work on a shared machine disturbs less that way. Initialize runs
// the repetitions of all benchmarks in random interleaved order, so that a
// slow spell of the machine spreads over both sides of a ratio instead of
// landing on one.
//
// Threads: the benchmark's main thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_report {

// benchmark::Initialize with random interleaving on; flags given on the
// command line come after it and win.
inline void Initialize(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
  args.push_back(nullptr);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
}

enum class TClock { Wall, Cpu };

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit TRatioReporter(TClock clock) : FClock(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        FTimes[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
            FClock == TClock::Wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // baseline time / our time: 1.0 means as fast as the baseline. A goal of
  // 0 prints none.
  void PrintRatio(const char* what, const std::string& baseline, const std::string& ours, double goal = 0) const {
    const auto b = FTimes.find(baseline), o = FTimes.find(ours);
    if (b == FTimes.end() || o == FTimes.end() || o->second <= 0) return;
    std::printf("ratio %-44s %.3f", what, b->second / o->second);
    if (goal > 0) std::printf(" (goal >= %.2f)", goal);
    std::printf("\n");
  }

 private:
  TClock FClock;
  std::map<std::string, double> FTimes;
};

}  // namespace bench_report
