#include "platform/ffmpeg/audio_tempo.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

void ffmpeg_detail::FilterGraphDeleter::operator()(AVFilterGraph* p) const { avfilter_graph_free(&p); }

namespace {

// A filter of the graph with its options set by value, so that no
// locale's decimal separator ever reaches an option string.
AVFilterContext* MakeFilter(AVFilterGraph* graph, const char* name, const char* instance) {
  const AVFilter* filter = avfilter_get_by_name(name);
  return filter ? avfilter_graph_alloc_filter(graph, filter, instance) : nullptr;
}

}  // namespace

std::unique_ptr<TAudioTempo> TAudioTempo::Create(int sampleRate, int channels, double tempo) {
  if (sampleRate <= 0 || channels < 1 || channels > 2 || !(tempo >= kMinStage * kMinStage) ||
      !(tempo <= kMaxStage * kMaxStage))
    return nullptr;
  std::unique_ptr<TAudioTempo> made(new TAudioTempo(sampleRate, channels, tempo));
  if (!made->Build()) return nullptr;
  return made;
}

TAudioTempo::TAudioTempo(int sampleRate, int channels, double tempo)
    : FRate(sampleRate), FChannels(channels), FTempo(tempo) {}

long long TAudioTempo::Lead() const {
  int window = 1;
  while (window < FRate / 24) window *= 2;
  const double half = static_cast<double>(window / 2) / FRate;  // seconds of a stage's input
  const double seconds = TwoStages() ? half + half * std::sqrt(FTempo) : half;
  return std::llround(seconds * 1e7);
}

TAudioTempo::~TAudioTempo() = default;

bool TAudioTempo::Build() {
  FSource = FSink = nullptr;
  FPts = 0;
  FGraph.reset(avfilter_graph_alloc());
  if (!FGraph) return false;
  AVFilterGraph* graph = FGraph.get();
  // One graph per decoder: it runs on the caller's thread.
  graph->nb_threads = 1;

  FSource = MakeFilter(graph, "abuffer", "in");
  if (!FSource) return false;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, FChannels);
  char layoutName[64];
  if (av_channel_layout_describe(&layout, layoutName, sizeof layoutName) < 0) return false;
  if (av_opt_set(FSource, "channel_layout", layoutName, AV_OPT_SEARCH_CHILDREN) < 0 ||
      av_opt_set_sample_fmt(FSource, "sample_fmt", AV_SAMPLE_FMT_S16, AV_OPT_SEARCH_CHILDREN) < 0 ||
      av_opt_set_int(FSource, "sample_rate", FRate, AV_OPT_SEARCH_CHILDREN) < 0 ||
      av_opt_set_q(FSource, "time_base", AVRational{1, FRate}, AV_OPT_SEARCH_CHILDREN) < 0 ||
      avfilter_init_str(FSource, nullptr) < 0)
    return false;

  // Two stages where one cannot reach the tempo.
  const bool twoStages = TwoStages();
  const double stage = twoStages ? std::sqrt(FTempo) : FTempo;
  AVFilterContext* previous = FSource;
  for (int i = 0; i < (twoStages ? 2 : 1); ++i) {
    AVFilterContext* tempo = MakeFilter(graph, "atempo", i == 0 ? "tempo1" : "tempo2");
    if (!tempo || av_opt_set_double(tempo, "tempo", stage, AV_OPT_SEARCH_CHILDREN) < 0 ||
        avfilter_init_str(tempo, nullptr) < 0 || avfilter_link(previous, 0, tempo, 0) < 0)
      return false;
    previous = tempo;
  }

  FSink = MakeFilter(graph, "abuffersink", "out");
  if (!FSink) return false;
  const AVSampleFormat formats[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
  if (av_opt_set_int_list(FSink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0 ||
      avfilter_init_str(FSink, nullptr) < 0 || avfilter_link(previous, 0, FSink, 0) < 0)
    return false;
  return avfilter_graph_config(graph, nullptr) >= 0;
}

int TAudioTempo::Collect(std::vector<std::uint8_t>& out) {
  TAVFramePtr frame = MakeAVFrame();
  if (!frame) return -1;
  const std::size_t blockAlign = static_cast<std::size_t>(FChannels) * 2;
  int total = 0;
  for (;;) {
    const int ret = av_buffersink_get_frame(FSink, frame.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return total;
    if (ret < 0) return -1;
    const std::size_t bytes = static_cast<std::size_t>(frame->nb_samples) * blockAlign;
    const auto* data = static_cast<const std::uint8_t*>(frame->data[0]);
    out.insert(out.end(), data, data + bytes);
    total += frame->nb_samples;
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
  if (av_frame_get_buffer(frame.get(), 0) < 0) return -1;
  std::memcpy(frame->data[0], data, static_cast<std::size_t>(frames) * static_cast<std::size_t>(FChannels) * 2);
  frame->pts = FPts;
  FPts += frames;
  // The source takes the frame's buffers; the frame itself stays ours.
  if (av_buffersrc_add_frame(FSource, frame.get()) < 0) return -1;
  return Collect(out);
}

int TAudioTempo::Drain(std::vector<std::uint8_t>& out) {
  if (!FGraph) return -1;
  const int got = av_buffersrc_add_frame(FSource, nullptr) < 0 ? -1 : Collect(out);
  // A graph that has seen its end takes no more input.
  if (!Build()) FGraph.reset();
  return got;
}

bool TAudioTempo::Reset() {
  if (Build()) return true;
  FGraph.reset();
  return false;
}
