// TAudioRenderer through real outputs: SDL's dummy driver (which consumes
// in real time) and the silent fallback taken when no SDL driver opens.
// Bounds are generous: these check that playback runs and completes in
// time order, not how fast. An open SDL output leaves the process's
// termination signals alone, and its destructor does not wait while SDL
// lets the device drain.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/render/audio_output.h"
#include "platform/render/audio_renderer.h"
#include "tests/platform/render/render_test_fixtures.h"

namespace {

constexpr int kRate = 44100;
constexpr REFERENCE_TIME ms = MILLISECONDS;

// Plays 200 ms of stereo tone through a renderer with its own outputs and
// clock; returns what the statistics and the clock saw.
struct TPlayResult {
  bool Completed = false;
  HRESULT Silent = E_FAIL;
  LONGLONG Frames = 0;
  REFERENCE_TIME ClockBefore = 0, ClockAfter = 0;
};

TPlayResult PlayTone() {
  TComPtr<TEventGraph> graph(new TEventGraph());
  TComPtr<TAudioRenderer> renderer(new TAudioRenderer());
  TComPtr<TTestFilter> source(new TTestFilter());
  auto* out = source->AddPin<TPushOutputPin>(MakePcmType(kRate, 2), kRate / 10 * 4, 4);
  renderer->JoinFilterGraph(graph.Get(), L"audio");
  EXPECT_EQ(out->Connect(renderer->InputPin(), nullptr), S_OK);
  TComPtr<IReferenceClock> clock = renderer.As<IReferenceClock>();
  renderer->SetSyncSource(clock.Get());
  source->SetSyncSource(clock.Get());

  TPlayResult result;
  EXPECT_EQ(renderer->Pause(), S_OK);
  source->Pause();
  result.Silent = renderer->IsSilent();
  // Queued while paused (the ring takes 500 ms), so that only the start's
  // own lateness can cut anything.
  std::vector<std::int16_t> tone(kRate / 10 * 2);  // 100 ms
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 100) * 300 - 15000);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(out->Push(tone.data(), tone.size() * 2, i * 100 * ms), S_OK);
  std::thread streaming([&] { out->DeliverEndOfStream(); });
  clock->GetTime(&result.ClockBefore);
  renderer->Run(result.ClockBefore + 10 * ms);
  source->Run(result.ClockBefore + 10 * ms);
  result.Completed = graph->WaitFor(EC_COMPLETE, 10000);
  clock->GetTime(&result.ClockAfter);
  streaming.join();
  renderer->GetStatistics(nullptr, &result.Frames, nullptr);
  renderer->Stop();
  source->Stop();
  out->Disconnect();
  renderer->InputPin()->Disconnect();
  return result;
}

TEST(AudioRendererSdl, PlaysThroughTheDummyDriverAndCompletes) {
  ASSERT_EQ(std::string(std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : ""), "dummy");
  const TPlayResult r = PlayTone();
  EXPECT_TRUE(r.Completed);
  EXPECT_EQ(r.Silent, S_FALSE);  // a device, not the fallback
  // The 200 ms, less what the start trims for being late: the run starts
  // 10 ms ahead, but the output hears its first buffer one callback period
  // (23 ms) after a wake-up that may itself be a period away.
  EXPECT_GE(r.Frames, kRate / 5 - kRate * 6 / 100);
  EXPECT_GE(r.ClockAfter - r.ClockBefore, 150 * ms);  // it took about the sound's time
}

TEST(AudioRendererSdl, FallsBackToSilentRealTimePlaybackWithoutADriver) {
  const std::string saved = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "";
  setenv("SDL_AUDIODRIVER", "fluvora-no-such-driver", 1);
  const TPlayResult r = PlayTone();
  setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
  EXPECT_TRUE(r.Completed);
  EXPECT_EQ(r.Silent, S_OK);
  EXPECT_GE(r.Frames, kRate / 5 - kRate * 3 / 100);  // silent output: no device latency
  EXPECT_GE(r.ClockAfter - r.ClockBefore, 150 * ms);
}

// SDL would otherwise put handlers of its own on SIGINT and SIGTERM while
// its audio runs and turn them into quit events nobody reads: the program
// would no longer end on them.
TEST(AudioOutputSdl, LeavesTheTerminationSignalsToTheProgram) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (const int signal : {SIGINT, SIGTERM}) ASSERT_EQ(::sigaction(signal, &standard, nullptr), 0);
  const auto dispositions = [] {
    std::vector<void (*)(int)> handlers;
    for (const int signal : {SIGINT, SIGTERM}) {
      struct sigaction now {};
      ::sigaction(signal, nullptr, &now);
      handlers.push_back(now.sa_handler);
    }
    return handlers;
  };
  const std::vector<void (*)(int)> standardOnly{SIG_DFL, SIG_DFL};
  {
    auto output = OpenSdlAudioOutput({kRate, 2}, [](std::uint8_t* out, std::size_t bytes) { std::fill_n(out, bytes, 0); });
    ASSERT_NE(output, nullptr);
    output->SetPlaying(true);
    EXPECT_EQ(dispositions(), standardOnly);
  }
  EXPECT_EQ(dispositions(), standardOnly);
}

// The threads of this process whose name begins with prefix.
int ThreadsNamed(const std::string& prefix) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// SDL ends a device's thread only after two more callback periods, half a
// second at this rate: the output's destructor returns long before that,
// and no pull runs once it has. The next open waits for the close.
TEST(AudioOutputSdl, TheDestructorCutsThePullOffAndLeavesTheDrainToSdl) {
  std::mutex mutex;
  std::condition_variable pulled;
  int pulls = 0;
  auto output = OpenSdlAudioOutput({1000, 1}, [&](std::uint8_t* out, std::size_t bytes) {
    std::fill_n(out, bytes, 0);
    std::lock_guard lock(mutex);
    ++pulls;
    pulled.notify_all();
  });
  ASSERT_NE(output, nullptr);
  output->SetPlaying(true);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(pulled.wait_for(lock, std::chrono::seconds(10), [&] { return pulls > 0; }));
  }
  // The device's thread has called back, so it runs under the name SDL gives it.
  const int before = ThreadsNamed("SDLAudio");
  ASSERT_GE(before, 1);
  output.reset();
  int after = 0;
  {
    std::lock_guard lock(mutex);
    after = pulls;
  }
  EXPECT_EQ(ThreadsNamed("SDLAudio"), before);  // still draining

  auto next = OpenSdlAudioOutput({kRate, 2}, [](std::uint8_t* out, std::size_t bytes) { std::fill_n(out, bytes, 0); });
  ASSERT_NE(next, nullptr);
  next.reset();
  std::lock_guard lock(mutex);
  EXPECT_EQ(pulls, after);
}

}  // namespace
