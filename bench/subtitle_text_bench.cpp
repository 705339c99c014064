// A large subtitle file's text turned into UTF-8 (DecodeSubtitleText: the
// charset found, then converted) against glibc's iconv told the charset
// (the conversion alone, nothing found), on the same 40 MB of cues in memory:
// Latin-1 text (found by uchardet's guess) and UTF-8 text (found valid, so
// only checked). Repetitions interleaved; the ratios are iconv's median time
// over ours (1.0: as fast as a conversion that knows the charset).
//
// Threads: the benchmark's main thread only.
#include <iconv.h>

#include <string>

#include "bench/ratio_reporter.h"
#include "player/subtitle_text.h"

namespace {

constexpr std::size_t kBytes = 40u << 20;

// kBytes of SubRip cues in UTF-8, French text with its accents.
const std::string& Utf8Cues() {
  static const std::string text = [] {
    std::string all;
    for (int i = 0; all.size() < kBytes; ++i)
      all += std::to_string(i + 1) + "\n00:00:01,000 --> 00:00:02,000\nCafé déjà vu, ça va très bien à Noël, où est l'élève?\n\n";
    return all;
  }();
  return text;
}

// The same through iconv, with the charsets given.
std::string IconvConvert(const std::string& text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  std::string out(text.size() * 2, '\0');
  char* in = const_cast<char*>(text.data());
  char* at = out.data();
  std::size_t inLeft = text.size(), outLeft = out.size();
  iconv(cd, &in, &inLeft, &at, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

const std::string& Latin1Cues() {
  static const std::string text = IconvConvert(Utf8Cues(), "UTF-8", "LATIN1");
  return text;
}

void BM_OursLatin1(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DecodeSubtitleText(Latin1Cues()));
}
void BM_IconvLatin1(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(IconvConvert(Latin1Cues(), "LATIN1", "UTF-8"));
}
void BM_OursUtf8(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DecodeSubtitleText(Utf8Cues()));
}
void BM_IconvUtf8(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(IconvConvert(Utf8Cues(), "UTF-8", "UTF-8"));
}

BENCHMARK(BM_OursLatin1)->Unit(benchmark::kMillisecond)->Repetitions(7)->Iterations(1);
BENCHMARK(BM_IconvLatin1)->Unit(benchmark::kMillisecond)->Repetitions(7)->Iterations(1);
BENCHMARK(BM_OursUtf8)->Unit(benchmark::kMillisecond)->Repetitions(7)->Iterations(1);
BENCHMARK(BM_IconvUtf8)->Unit(benchmark::kMillisecond)->Repetitions(7)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  bench_report::Initialize(argc, argv);
  (void)Latin1Cues();  // made before the clock runs
  bench_report::TRatioReporter reporter(bench_report::TClock::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("latin1 iconv/ours", "BM_IconvLatin1", "BM_OursLatin1");
  reporter.PrintRatio("utf8 iconv/ours", "BM_IconvUtf8", "BM_OursUtf8");
  benchmark::Shutdown();
  return 0;
}
