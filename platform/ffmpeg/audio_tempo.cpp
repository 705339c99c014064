/*
 * Stretches PCM through a filter graph of a source, one or two atempo stages and a sink, using
 * libavfilter functions looked up at run time. Push and Drain hand input to the source, and
 * Collect then empties the sink into the caller's vector. Build makes the whole graph and runs
 * again after each Drain and Reset. When such a rebuild fails FGraph is null, and Push and Drain
 * return -1 from then on.
 */
#include "platform/ffmpeg/audio_tempo.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

// The libavfilter this was built against, opened at run time, and the
// functions of it the tempo change calls.
class TAvFilterLibrary {
 public:
  // Null when the library or one of its functions cannot be found.
  static std::unique_ptr<TAvFilterLibrary, ffmpeg_detail::AvFilterLibraryDeleter> Open() {
    // The name carries the major version of the headers, because dlsym checks no signatures: the
    // pointer types below come from those headers and must fit the library. RTLD_NOW makes an
    // unresolvable function fail here instead of at a later call.
    void* handle = dlopen("libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) return nullptr;
    std::unique_ptr<TAvFilterLibrary, ffmpeg_detail::AvFilterLibraryDeleter> lib(new TAvFilterLibrary(handle));
    // lib already owns the handle, so a missing function closes it again on return.
    const bool found = lib->Find(lib->GraphAlloc, "avfilter_graph_alloc") && lib->GraphFree.Find(handle) &&
                       lib->Find(lib->GetByName, "avfilter_get_by_name") &&
                       lib->Find(lib->GraphAllocFilter, "avfilter_graph_alloc_filter") &&
                       lib->Find(lib->InitStr, "avfilter_init_str") && lib->Find(lib->Link, "avfilter_link") &&
                       lib->Find(lib->GraphConfig, "avfilter_graph_config") &&
                       lib->Find(lib->SinkGetFrame, "av_buffersink_get_frame") &&
                       lib->Find(lib->SrcAddFrame, "av_buffersrc_add_frame");
    return found ? std::move(lib) : nullptr;
  }
  ~TAvFilterLibrary() { dlclose(FHandle); }

  // A filter of the graph with its options set by value, so that no
  // locale's decimal separator ever reaches an option string.
  AVFilterContext* MakeFilter(AVFilterGraph* graph, const char* name, const char* instance) const {
    const AVFilter* filter = GetByName(name);
    return filter ? GraphAllocFilter(graph, filter, instance) : nullptr;
  }

  struct TFree {
    void (*Fn)(AVFilterGraph**) = nullptr;
    bool Find(void* handle) { return (Fn = reinterpret_cast<void (*)(AVFilterGraph**)>(dlsym(handle, "avfilter_graph_free"))); }
  };

  decltype(&avfilter_graph_alloc) GraphAlloc = nullptr;
  TFree GraphFree;
  decltype(&avfilter_get_by_name) GetByName = nullptr;
  decltype(&avfilter_graph_alloc_filter) GraphAllocFilter = nullptr;
  decltype(&avfilter_init_str) InitStr = nullptr;
  decltype(&avfilter_link) Link = nullptr;
  decltype(&avfilter_graph_config) GraphConfig = nullptr;
  decltype(&av_buffersink_get_frame) SinkGetFrame = nullptr;
  decltype(&av_buffersrc_add_frame) SrcAddFrame = nullptr;

 private:
  explicit TAvFilterLibrary(void* handle) : FHandle(handle) {}
  template <typename F>
  bool Find(F& fn, const char* name) {
    fn = reinterpret_cast<F>(dlsym(FHandle, name));
    return fn != nullptr;
  }

  void* const FHandle;
};

void ffmpeg_detail::FilterGraphDeleter::operator()(AVFilterGraph* p) const {
  if (Free) Free(&p);
}

// Defined here because the class is incomplete in the header, where delete could not run its
// destructor.
void ffmpeg_detail::AvFilterLibraryDeleter::operator()(TAvFilterLibrary* p) const { delete p; }

std::unique_ptr<TAudioTempo> TAudioTempo::Create(int sampleRate, int channels, double tempo) {
  // The bounds come to 0.25 and 4. Written as negated comparisons, they refuse a NaN too.
  if (sampleRate <= 0 || channels < 1 || channels > 2 || !(tempo >= kMinStage * kMinStage) ||
      !(tempo <= kMaxStage * kMaxStage))
    return nullptr;
  auto library = TAvFilterLibrary::Open();
  if (!library) return nullptr;
  std::unique_ptr<TAudioTempo> made(new TAudioTempo(std::move(library), sampleRate, channels, tempo));
  if (!made->Build()) return nullptr;
  return made;
}

// FLib is declared before FGraph and so is set first; the deleter must read the function through
// FLib, as the library argument is empty after the move.
TAudioTempo::TAudioTempo(std::unique_ptr<TAvFilterLibrary, ffmpeg_detail::AvFilterLibraryDeleter> library,
                         int sampleRate, int channels, double tempo)
    : FRate(sampleRate), FChannels(channels), FTempo(tempo), FLib(std::move(library)), FGraph(nullptr, {FLib->GraphFree.Fn}) {}

long long TAudioTempo::Lead() const {
  // At 44.1 kHz the limit is 1837 and window ends at 2048, half of which lasts 23.2 ms.
  int window = 1;
  while (window < FRate / 24) window *= 2;
  const double half = static_cast<double>(window / 2) / FRate;  // seconds of a stage's input
  // At 48 kHz and tempo 0.25 the stages run at 0.5 each: 21.3 + 21.3 * 0.5 = 32 ms.
  const double seconds = TwoStages() ? half + half * std::sqrt(FTempo) : half;
  return std::llround(seconds * 1e7);
}

TAudioTempo::~TAudioTempo() = default;

// Replaces any earlier graph, which owned the filters FSource and FSink pointed to. On false a
// half-built graph may remain in FGraph, so the caller must drop it or the whole object.
bool TAudioTempo::Build() {
  FSource = FSink = nullptr;
  FPts = 0;
  FGraph.reset(FLib->GraphAlloc());
  if (!FGraph) return false;
  AVFilterGraph* graph = FGraph.get();
  // One graph per decoder: it runs on the caller's thread.
  graph->nb_threads = 1;

  FSource = FLib->MakeFilter(graph, "abuffer", "in");
  if (!FSource) return false;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, FChannels);
  char layoutName[64];
  if (av_channel_layout_describe(&layout, layoutName, sizeof layoutName) < 0) return false;
  // The options belong to the filter's private data, hence the child search, and must be set
  // before InitStr, which gets no option string. The time base of 1/FRate lets FPts count plain
  // frames.
  if (av_opt_set(FSource, "channel_layout", layoutName, AV_OPT_SEARCH_CHILDREN) < 0 ||
      av_opt_set_sample_fmt(FSource, "sample_fmt", AV_SAMPLE_FMT_S16, AV_OPT_SEARCH_CHILDREN) < 0 ||
      av_opt_set_int(FSource, "sample_rate", FRate, AV_OPT_SEARCH_CHILDREN) < 0 ||
      av_opt_set_q(FSource, "time_base", AVRational{1, FRate}, AV_OPT_SEARCH_CHILDREN) < 0 ||
      FLib->InitStr(FSource, nullptr) < 0)
    return false;

  // Two stages where one cannot reach the tempo.
  const bool twoStages = TwoStages();
  // Tempo 3 becomes two stages of about 1.732, tempo 0.4 two of about 0.632.
  const double stage = twoStages ? std::sqrt(FTempo) : FTempo;
  AVFilterContext* previous = FSource;
  for (int i = 0; i < (twoStages ? 2 : 1); ++i) {
    AVFilterContext* tempo = FLib->MakeFilter(graph, "atempo", i == 0 ? "tempo1" : "tempo2");
    if (!tempo || av_opt_set_double(tempo, "tempo", stage, AV_OPT_SEARCH_CHILDREN) < 0 ||
        FLib->InitStr(tempo, nullptr) < 0 || FLib->Link(previous, 0, tempo, 0) < 0)
      return false;
    previous = tempo;
  }

  FSink = FLib->MakeFilter(graph, "abuffersink", "out");
  if (!FSink) return false;
  const AVSampleFormat formats[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
  // Collect counts two bytes a sample in one interleaved plane, so the sink must accept nothing
  // but S16.
  if (av_opt_set_int_list(FSink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0 ||
      FLib->InitStr(FSink, nullptr) < 0 || FLib->Link(previous, 0, FSink, 0) < 0)
    return false;
  return FLib->GraphConfig(graph, nullptr) >= 0;
}

int TAudioTempo::Collect(std::vector<std::uint8_t>& out) {
  TAVFramePtr frame = MakeAVFrame();
  if (!frame) return -1;
  const std::size_t blockAlign = static_cast<std::size_t>(FChannels) * 2;
  int total = 0;
  for (;;) {
    const int ret = FLib->SinkGetFrame(FSink, frame.get());
    // EAGAIN means the filters want more input, EOF that a drained graph is empty; both end a
    // normal call, possibly with 0 frames.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return total;
    if (ret < 0) return -1;
    const std::size_t bytes = static_cast<std::size_t>(frame->nb_samples) * blockAlign;
    const auto* data = static_cast<const std::uint8_t*>(frame->data[0]);
    out.insert(out.end(), data, data + bytes);
    total += frame->nb_samples;
    // The frame is reused, so its buffers must be released before the next one is fetched.
    av_frame_unref(frame.get());
  }
}

int TAudioTempo::Push(const std::uint8_t* data, int frames, std::vector<std::uint8_t>& out) {
  if (!FGraph) return -1;
  if (frames <= 0) return 0;
  TAVFramePtr frame = MakeAVFrame();
  if (!frame) return -1;
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = FRate;
  frame->nb_samples = frames;
  av_channel_layout_default(&frame->ch_layout, FChannels);
  // Sizes the buffer from the format, frame count and layout, which must therefore be set first.
  if (av_frame_get_buffer(frame.get(), 0) < 0) return -1;
  std::memcpy(frame->data[0], data, static_cast<std::size_t>(frames) * static_cast<std::size_t>(FChannels) * 2);
  frame->pts = FPts;
  FPts += frames;
  // The source takes the frame's buffers; the frame itself stays ours.
  if (FLib->SrcAddFrame(FSource, frame.get()) < 0) return -1;
  return Collect(out);
}

int TAudioTempo::Drain(std::vector<std::uint8_t>& out) {
  if (!FGraph) return -1;
  // A null frame marks the end of the input, which makes the filters give out what they still
  // hold.
  const int got = FLib->SrcAddFrame(FSource, nullptr) < 0 ? -1 : Collect(out);
  // A graph that has seen its end takes no more input.
  if (!Build()) FGraph.reset();
  return got;
}

bool TAudioTempo::Reset() {
  if (Build()) return true;
  FGraph.reset();
  return false;
}
