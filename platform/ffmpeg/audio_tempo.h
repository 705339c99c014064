// TAudioTempo: plays signed 16-bit interleaved PCM faster or slower with
// its pitch kept, through libavfilter's atempo filter: n frames in become
// about n / tempo frames out. One atempo takes tempos of 0.5 to 2; outside
// that two of them run in a row, each at the square root of the tempo, so
// 0.25 to 4 are covered. The filters hold some input back (their window);
// Drain gives it out at the end of a stream, Reset drops it (a flush).
//
// libavfilter is opened at run time by the first Create, not linked: it
// brings some thirty libraries of its own, whose loading would add about
// 30 ms to every start of the program while most plays never change the
// speed. Each instance holds the library open (it is never unloaded once
// opened: RTLD_NODELETE), and calls it through the functions it looked up.
//
// Threads: not locked; the audio decoder uses it under its streaming lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ffmpeg/ffmpeg_ptr.h"

struct AVFilterGraph;
struct AVFilterContext;
class TAvFilterLibrary;  // audio_tempo.cpp

namespace ffmpeg_detail {
struct FilterGraphDeleter {
  void (*Free)(AVFilterGraph**) = nullptr;  // the opened library's avfilter_graph_free
  void operator()(AVFilterGraph* p) const;
};
struct AvFilterLibraryDeleter {
  void operator()(TAvFilterLibrary* p) const;
};
}  // namespace ffmpeg_detail

using TAVFilterGraphPtr = std::unique_ptr<AVFilterGraph, ffmpeg_detail::FilterGraphDeleter>;

class TAudioTempo {
 public:
  // The tempos one atempo instance takes.
  static constexpr double kMinStage = 0.5;
  static constexpr double kMaxStage = 2.0;

  // sampleRate > 0, channels 1 or 2, tempo 0.25..4. Null when libavfilter
  // cannot build the filters.
  static std::unique_ptr<TAudioTempo> Create(int sampleRate, int channels, double tempo);
  ~TAudioTempo();
  TAudioTempo(const TAudioTempo&) = delete;
  TAudioTempo& operator=(const TAudioTempo&) = delete;

  double Tempo() const { return FTempo; }

  // How far ahead of its frame count the output's sound is, in input time
  // (100 ns units): atempo overlaps windows of the power of two at or above
  // a 24th of a second, and its first output is the middle of the first
  // window, so the sound at output frame n is the input's at
  // n * tempo + half a window (a second stage adds half of its window, in
  // the first stage's output, which runs at the stage's tempo). Counting
  // the output from the input's first time alone would sound that much
  // early: 21 ms at 48 kHz and one stage, 64 ms at 4x.
  long long Lead() const;

  // Feeds frames (interleaved, BlockAlign bytes each) and appends the
  // stretched frames that are ready to out. Returns the frames appended,
  // -1 when the filters failed (out unchanged past what was appended).
  [[nodiscard]] int Push(const std::uint8_t* data, int frames, std::vector<std::uint8_t>& out);
  // The end of the stream: appends what the filters still hold and returns
  // its frame count (-1 on failure). The filters are built anew after it.
  int Drain(std::vector<std::uint8_t>& out);
  // Drops what the filters hold. False when they cannot be built again.
  bool Reset();

 private:
  TAudioTempo(std::unique_ptr<TAvFilterLibrary, ffmpeg_detail::AvFilterLibraryDeleter> library, int sampleRate,
              int channels, double tempo);
  bool Build();
  // One atempo cannot reach the tempo: two run at its square root.
  bool TwoStages() const { return FTempo < kMinStage || FTempo > kMaxStage; }
  // Moves every frame the sink has into out; -1 on failure.
  int Collect(std::vector<std::uint8_t>& out);

  const int FRate;
  const int FChannels;
  const double FTempo;
  // Before FGraph: the graph is freed through the library.
  const std::unique_ptr<TAvFilterLibrary, ffmpeg_detail::AvFilterLibraryDeleter> FLib;
  TAVFilterGraphPtr FGraph;
  AVFilterContext* FSource = nullptr;  // owned by FGraph
  AVFilterContext* FSink = nullptr;    // owned by FGraph
  std::int64_t FPts = 0;               // input frames fed since the build
};
