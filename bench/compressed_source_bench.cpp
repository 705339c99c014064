// The compressed source on a large file, one measurement per run, so that
// compressed_source_bench.sh can interleave our side with its baseline run
// by run (the same process image each time, and pigz in between):
//
//   compressed_source_bench deflate FILE        single-thread zlib deflate of the file
//   compressed_source_bench parallel FILE [CHUNK_KIB [IN_FLIGHT [THREADS]]]  TCompressionStream of the same bytes
//   compressed_source_bench open FILE           the player's compressed open (peak RSS too)
//   compressed_source_bench readback FILE REPS  TDecompressionStream vs a bare inflate loop
//   compressed_source_bench demux FILE KIND     Run to EC_COMPLETE with null renderers behind the parser
//   compressed_source_bench churn MIB           touch MIB MiB of fresh memory and give it back
//   compressed_source_bench seek FILE KIND PERCENT   time to the first frame after a seek
//   compressed_source_bench complete FILE KIND  EC_COMPLETE to the graph released
//   compressed_source_bench duration FILE       the file's duration in whole seconds
//
// KIND is plain or compressed. Each mode prints key=value pairs on one line
// (times in milliseconds, sizes in bytes). The graph modes build the graph
// as fluvora-play does (source filter "Test", every pin rendered, the
// runtime's renderers and clock) and time only the part named; demux puts
// null renderers straight behind the parser and runs without a clock, as
// fluvora-play --demux-only --no-clock does, and times the run only (for
// the compressed kind the copy is made before), so that it compares
// reading the copy back through the engine with reading the file.
// readback reports the reader's read-ahead window too (window_bytes), and
// the same reader with read-ahead off (inorder_ms). churn is the other
// process that has just freed memory when the open runs next.
//
// Threads: the main thread; the graph's filters stream on their own, and the
// first-frame sink is called on the video renderer's thread.
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/dshow/graph_walk.h"
#include "platform/runtime/runtime.h"
#include "platform/dshow/video_sink.h"
#include "platform/rtl/stream_adapter.h"
#include "platform/rtl/zlib_streams.h"
#include "player/null_renderer.h"
#include "player/source_open.h"
#include "player/source_stream.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr std::int32_t kPiece = 1 << 20;

double MsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "compressed_source_bench: %s\n", what.c_str());
  std::exit(1);
}

// The file read in pieces, as the player's open reads it.
template <typename TConsume>
void ReadPieces(const std::string& path, TConsume consume) {
  TFileStream file(path);
  const std::int64_t size = file.GetSize();
  std::vector<std::uint8_t> piece(kPiece);
  for (std::int64_t at = 0; at < size;) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kPiece, size - at));
    file.ReadBuffer(piece.data(), n);
    consume(piece.data(), n);
    at += n;
  }
}

void Deflate(const std::string& path) {
  const auto start = TClock::now();
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) Fail("deflateInit");
  std::vector<std::uint8_t> out(256 * 1024);
  std::int64_t total = 0;
  auto drain = [&](int flush) {
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      if (deflate(&z, flush) == Z_STREAM_ERROR) Fail("deflate");
      total += static_cast<std::int64_t>(out.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  ReadPieces(path, [&](const std::uint8_t* data, std::int32_t n) {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    drain(Z_NO_FLUSH);
  });
  drain(Z_FINISH);
  deflateEnd(&z);
  std::printf("deflate_ms=%.1f size=%lld\n", MsSince(start), static_cast<long long>(total));
}

// The writer alone, with the chunk size (KiB), the chunks in flight and the
// threads as given (0: the defaults).
void Parallel(const std::string& path, std::size_t chunkKiB, int inFlight, int threads) {
  const auto start = TClock::now();
  TMemoryStream copy;
  TFileStream file(path);
  copy.SetCapacity(TCompressionStream::OutputBound(file.GetSize()));
  TChunkDeflater::TOptions options;
  if (chunkKiB) options.ChunkSize = chunkKiB << 10;
  options.InFlight = inFlight;
  options.Threads = threads;
  {
    TCompressionStream writer(TCompressionLevel::clDefault, copy, options);
    writer.WriteFrom(file, file.GetSize());
    writer.Finish();
  }
  std::printf("parallel_ms=%.1f size=%lld threads=%d chunk_kib=%zu peak_rss_kb=%ld\n", MsSince(start),
              static_cast<long long>(copy.GetSize()), TChunkDeflater::UsableCores(), options.ChunkSize >> 10,
              PeakRssKb());
}

void Open(const std::string& path) {
  const long before = PeakRssKb();
  const auto start = TClock::now();
  TSourceStream source = BuildSourceStream(std::make_unique<TFileStream>(path), true);
  const double ms = MsSince(start);
  const long peak = PeakRssKb();
  const auto released = TClock::now();
  source.Stream.reset();
  std::printf("open_ms=%.1f rss_before_kb=%ld peak_rss_kb=%ld length=%lld threads=%d release_ms=%.1f\n", ms, before,
              peak, static_cast<long long>(source.Length), TChunkDeflater::UsableCores(), MsSince(released));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Readback(const std::string& path, int reps) {
  auto copy = std::make_unique<TMemoryStream>();
  TRestartIndex index;
  {
    TFileStream file(path);
    TCompressionStream writer(TCompressionLevel::clDefault, *copy);
    writer.WriteFrom(file, file.GetSize());
    writer.Finish();
    index = writer.RestartIndex();
  }
  const std::vector<std::uint8_t> compressed(static_cast<const std::uint8_t*>(copy->Memory()),
                                             static_cast<const std::uint8_t*>(copy->Memory()) + copy->GetSize());
  auto inOrderCopy = std::make_unique<TMemoryStream>();
  inOrderCopy->WriteBuffer(compressed.data(), static_cast<std::int32_t>(compressed.size()));
  TReadAheadOptions off;
  off.Enabled = false;
  TComPtr<IStream> inOrder(new TStreamAdapter(std::make_unique<TDecompressionStream>(std::move(inOrderCopy), index, off)));
  auto reader = std::make_unique<TDecompressionStream>(std::move(copy), index);
  const std::size_t window = reader->ReadAheadMemory();
  TComPtr<IStream> stream(new TStreamAdapter(std::move(reader)));
  std::vector<std::uint8_t> out(kPiece);
  std::vector<double> bare, ours, inOrderMs;
  std::int64_t length = 0;
  // The whole copy in 1 MiB reads from the first byte; its length.
  const auto readAll = [&](IStream* from) {
    from->Seek(0, STREAM_SEEK_SET, nullptr);
    std::int64_t total = 0;
    for (ULONG got = kPiece; got == kPiece;) {
      got = 0;
      if (from->Read(out.data(), kPiece, &got) != S_OK) Fail("read back");
      total += got;
    }
    return total;
  };
  for (int rep = 0; rep < reps; ++rep) {
    // Both sides inflate the whole copy into the same 1 MiB buffer.
    auto start = TClock::now();
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    int code = Z_OK;
    std::int64_t bareTotal = 0;
    while (code == Z_OK) {
      z.next_out = out.data();
      z.avail_out = kPiece;
      code = inflate(&z, Z_NO_FLUSH);
      bareTotal += kPiece - z.avail_out;
    }
    inflateEnd(&z);
    if (code != Z_STREAM_END) Fail("bare inflate");
    bare.push_back(MsSince(start));

    start = TClock::now();
    const std::int64_t total = readAll(stream.Get());
    ours.push_back(MsSince(start));
    if (total != bareTotal) Fail("read back served a different length");
    length = total;

    start = TClock::now();
    if (readAll(inOrder.Get()) != bareTotal) Fail("read back in order served a different length");
    inOrderMs.push_back(MsSince(start));
  }
  std::printf("bare_inflate_ms=%.1f readback_ms=%.1f ratio=%.3f inorder_ms=%.1f window_bytes=%zu "
              "peak_rss_kb=%ld length=%lld reps=%d min_ms=%.1f max_ms=%.1f\n",
              Median(bare), Median(ours), Median(bare) / Median(ours), Median(inOrderMs), window, PeakRssKb(),
              static_cast<long long>(length), reps, *std::min_element(ours.begin(), ours.end()),
              *std::max_element(ours.begin(), ours.end()));
}

void Demux(const std::string& path, bool compressed) {
  TComPtr<IFilterGraph2> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, graph.PutVoid())))
    Fail("no graph");
  const TComPtr<IBaseFilter> filter = OpenSourceFilter(std::make_unique<TFileStream>(path), compressed);
  AddSourceFilter(graph.Get(), filter.Get());
  if (FAILED(RenderOutputPins(graph.Get(), filter.Get()))) Fail("render");
  graph.As<IMediaFilter>()->SetSyncSource(nullptr);
  const auto control = graph.As<IMediaControl>();
  const auto events = graph.As<IMediaEventEx>();
  const auto start = TClock::now();
  if (FAILED(control->Run())) Fail("run");
  for (;;) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, 120000) != S_OK) Fail("no EC_COMPLETE");
    events->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) break;
    if (code == EC_ERRORABORT || code == EC_USERABORT) Fail("stream error");
  }
  const double ms = MsSince(start);
  control->Stop();
  std::printf("demux_ms=%.1f peak_rss_kb=%ld\n", ms, PeakRssKb());
}

// Another process's memory, touched and handed back: the pages it freed
// are the ones the next open gets.
void Churn(long mib) {
  const auto bytes = static_cast<std::size_t>(mib) << 20;
  auto* block = static_cast<volatile std::uint8_t*>(std::malloc(bytes));
  if (!block) Fail("churn: no memory");
  for (std::size_t at = 0; at < bytes; at += 4096) block[at] = 1;
  std::free(const_cast<std::uint8_t*>(block));
  std::printf("churn_mib=%ld\n", mib);
}

// Wakes the main thread at the first frame the video renderer presents.
class TFirstFrame final : public IVideoFrameSink {
 public:
  void PresentFrame(const TVideoFrame&) override {
    const std::lock_guard lock(FMutex);
    FShown = true;
    FChanged.notify_all();
  }
  void ClearFrame() override {}
  bool Wait(std::chrono::seconds limit) {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, limit, [this] { return FShown; });
  }
  void Reset() {
    const std::lock_guard lock(FMutex);
    FShown = false;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FShown = false;
};

struct TGraph {
  TComPtr<IFilterGraph2> Graph;
  TComPtr<IMediaControl> Control;
  TComPtr<IMediaSeeking> Seeking;
  TComPtr<IMediaEventEx> Events;
  TComPtr<IVideoRendererControl> Video;
};

TGraph BuildGraph(const std::string& path, bool compressed) {
  TGraph g;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, g.Graph.PutVoid())))
    Fail("no graph");
  g.Control = g.Graph.As<IMediaControl>();
  g.Seeking = g.Graph.As<IMediaSeeking>();
  g.Events = g.Graph.As<IMediaEventEx>();
  const TComPtr<IBaseFilter> filter = OpenSourceFilter(std::make_unique<TFileStream>(path), compressed);
  AddSourceFilter(g.Graph.Get(), filter.Get());
  if (FAILED(RenderOutputPins(g.Graph.Get(), filter.Get()))) Fail("render");
  for (const TComPtr<IBaseFilter>& one : FiltersOf(g.Graph.Get()))
    if (auto video = one.As<IVideoRendererControl>()) g.Video = video;
  if (!g.Video) Fail("no video renderer");
  return g;
}

LONGLONG Duration(TGraph& g) {
  LONGLONG duration = 0;
  if (FAILED(g.Seeking->GetDuration(&duration)) || duration <= 0) Fail("no duration");
  return duration;
}

void Seek(const std::string& path, bool compressed, double percent) {
  TGraph g = BuildGraph(path, compressed);
  TFirstFrame sink;
  g.Video->SetFrameSink(&sink);
  LONGLONG target = static_cast<LONGLONG>(static_cast<double>(Duration(g)) * percent / 100);
  const auto start = TClock::now();
  if (FAILED(g.Seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)))
    Fail("seek");
  if (FAILED(g.Control->Run())) Fail("run");
  if (!sink.Wait(std::chrono::seconds(300))) Fail("no frame after the seek");
  const double ms = MsSince(start);
  // Out at once: a caller that times the first byte of the output sees
  // the moment of the frame, not the stop after it.
  std::printf("first_frame_ms=%.1f percent=%g\n", ms, percent);
  std::fflush(stdout);
  g.Control->Stop();
  g.Video->SetFrameSink(nullptr);
}

void Complete(const std::string& path, bool compressed) {
  auto g = std::make_unique<TGraph>(BuildGraph(path, compressed));
  LONGLONG target = Duration(*g) - 2 * UNITS;
  if (FAILED(g->Seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)))
    Fail("seek");
  if (FAILED(g->Control->Run())) Fail("run");
  for (;;) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (g->Events->GetEvent(&code, &p1, &p2, 60000) != S_OK) Fail("no EC_COMPLETE");
    g->Events->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) break;
    if (code == EC_ERRORABORT || code == EC_USERABORT) Fail("stream error");
  }
  const auto start = TClock::now();
  g->Control->Stop();
  const double stopped = MsSince(start);
  g.reset();  // the graph, its filters, the source and its copy
  std::printf("complete_to_released_ms=%.1f stop_ms=%.1f\n", MsSince(start), stopped);
}

bool KindIsCompressed(const char* kind) {
  if (std::strcmp(kind, "compressed") == 0) return true;
  if (std::strcmp(kind, "plain") == 0) return false;
  Fail("KIND is plain or compressed");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Fail("usage: compressed_source_bench MODE FILE [...] (see the source)");
  const std::string mode = argv[1], path = argv[2];
  try {
    if (mode == "deflate") return Deflate(path), 0;
    if (mode == "parallel")
      return Parallel(path, argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0, argc > 4 ? std::atoi(argv[4]) : 0,
                      argc > 5 ? std::atoi(argv[5]) : 0),
             0;
    if (mode == "open") return Open(path), 0;
    if (mode == "readback") return Readback(path, argc > 3 ? std::atoi(argv[3]) : 5), 0;
    if (mode == "churn") return Churn(std::atol(path.c_str())), 0;
    const HRESULT init = CoInitialize(nullptr);
    RegisterRuntimeClasses();
    if (mode == "demux" && argc > 3) {
      RegisterNullRenderer(MEDIASUBTYPE_FFmpegPacket);
      Demux(path, KindIsCompressed(argv[3]));
    } else if (mode == "duration") {
      TGraph g = BuildGraph(path, false);
      std::printf("%lld\n", static_cast<long long>(Duration(g) / UNITS));
    } else if (mode == "seek" && argc > 4)
      Seek(path, KindIsCompressed(argv[3]), std::atof(argv[4]));
    else if (mode == "complete" && argc > 3)
      Complete(path, KindIsCompressed(argv[3]));
    else
      Fail("unknown mode " + mode);
    if (SUCCEEDED(init)) CoUninitialize();
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return 0;
}
