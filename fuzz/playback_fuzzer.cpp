// Fuzzes the whole way of a file: the input is the file, held in memory and
// served (plain, or through a deflated copy and the forward-only inflating
// stream when its length is odd) by the source filter to the parser, the
// decoders and null renderers in a graph built as the player builds it,
// run without a clock to its end or its error. Sanitizers catch what goes
// wrong; the harness itself checks that a graph that rendered ends with
// EC_COMPLETE, EC_ERRORABORT or EC_USERABORT, and that every thread the
// run started is gone once the graph is released.
// Threads: the fuzzer's thread builds, runs and clears the graph; the
// filters stream on their own threads.
#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "filter/src_filter.h"
#include "platform/com/class_registry.h"
#include "platform/dshow/event_codes.h"
#include "platform/dshow/graph_interfaces.h"
#include "platform/dshow/graph_walk.h"
#include "platform/runtime/runtime.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/zlib_streams.h"
#include "player/null_renderer.h"
#include "player/source_open.h"

namespace {

[[noreturn]] void Violation(const char* what) {
  std::fprintf(stderr, "playback_fuzzer: %s\n", what);
  std::abort();
}

constexpr CLSID CLSID_FuzzVideoSink = {0x5B0D7E21, 0x33A9, 0x4F61, {0x8C, 0x12, 0x0E, 0x7D, 0x44, 0xA1, 0x96, 0x30}};
constexpr CLSID CLSID_FuzzAudioSink = {0x5B0D7E22, 0x33A9, 0x4F61, {0x8C, 0x12, 0x0E, 0x7D, 0x44, 0xA1, 0x96, 0x30}};

int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

std::unique_ptr<TStream> SourceOf(const std::uint8_t* data, std::size_t size, bool compressed) {
  auto file = std::make_unique<TMemoryStream>();
  if (size) file->WriteBuffer(data, static_cast<std::int32_t>(size));
  file->SetPosition(0);
  if (!compressed) return file;
  auto copy = std::make_unique<TMemoryStream>();
  {
    TCompressionStream writer(TCompressionLevel::clDefault, *copy);
    writer.CopyFrom(*file, 0);
    writer.Finish();
  }
  auto reader = std::make_unique<TDecompressionStream>(std::move(copy));
  reader->SetPosition(0);
  return reader;
}

void Play(const std::uint8_t* data, std::size_t size) {
  const bool compressed = size % 2 == 1;
  TComPtr<IFilterGraph2> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, graph.PutVoid())))
    Violation("no graph");
  auto control = graph.As<IMediaControl>();
  auto events = graph.As<IMediaEventEx>();
  (void)graph.As<IMediaFilter>()->SetSyncSource(nullptr);

  auto filter = ComPtrFrom<IBaseFilter>(
      new TCustomSrcFilter(SourceOf(data, size, compressed), compressed, static_cast<LONGLONG>(size)));
  (void)AddSourceFilter(graph.Get(), filter.Get());
  const bool rendered = SUCCEEDED(RenderOutputPins(graph.Get(), filter.Get()));
  if (rendered && SUCCEEDED(control->Run())) {
    for (;;) {  // a graph that never ends is libFuzzer's timeout
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      if (events->GetEvent(&code, &p1, &p2, 1000) != S_OK) continue;
      (void)events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) break;
    }
  }
  (void)control->Stop();
  // Clear the graph as the window does: disconnect, remove, release.
  const std::vector<TComPtr<IBaseFilter>> filters = FiltersOf(graph.Get());
  for (const auto& f : filters)
    for (const TComPtr<IPin>& pin : PinsOf(f.Get())) (void)graph->Disconnect(pin.Get());
  for (const auto& f : filters) (void)graph->RemoveFilter(f.Get());
}

// Taken at the first input, once libFuzzer's own threads run.
int GThreadsBefore = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)CoInitialize(nullptr);
  RegisterRuntimeClasses();
  RegisterNullRenderer(MEDIASUBTYPE_RGB32, CLSID_FuzzVideoSink);
  RegisterNullRenderer(MEDIASUBTYPE_PCM, CLSID_FuzzAudioSink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (16u << 20)) return 0;
  if (GThreadsBefore < 0) GThreadsBefore = ThreadCount();
  Play(data, size);
  // A joined thread may linger in /proc for a moment after its join
  // returned; one that is still there after a second was never ended.
  for (int tries = 0; ThreadCount() > GThreadsBefore; ++tries) {
    if (tries == 100) Violation("threads of the run are still alive after the graph went");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
