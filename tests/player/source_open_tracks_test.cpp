// The open step over the real graph runtime with a file of two audio
// tracks (made here with the ffmpeg tool: an English one at 440 Hz and a
// French one at 880 Hz): exactly one audio renderer stays in the graph, the
// sound it is given is the chosen track's tone, and the demuxer reads no
// packet of the other track. A file with one audio and one video track
// renders the same graph as the graph manager's own Render of the source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/dshow/graph_walk.h"
#include "platform/dshow/playback_statistics.h"
#include "platform/dshow/uuids.h"
#include "platform/render/audio_renderer.h"
#include "platform/runtime/runtime.h"
#include "player/source_open.h"
#include "tests/support/stream_test_files.h"

namespace {

using test_streams::TTempDir;

bool RunFfmpeg(const std::string& args) {
  const std::string command = std::string(FLUVORA_FFMPEG_TOOL) + " -hide_banner -loglevel error -nostdin -y " + args;
  return std::system(command.c_str()) == 0;
}

// A second of small video and two tone tracks, eng 440 Hz and fra 880 Hz;
// defaultTrack (0 or 1) carries the file's default flag.
std::string MakeTwoToneFile(const TTempDir& dir, int defaultTrack) {
  const std::string path = dir.File("two_tones_" + std::to_string(defaultTrack) + ".mkv");
  const bool made = RunFfmpeg(
      "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-f lavfi -i sine=frequency=880:sample_rate=48000 -t 1 -map 0:v -map 1:a -map 2:a "
      "-c:v libx264 -preset ultrafast -c:a aac -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra "
      "-disposition:a:" + std::to_string(defaultTrack) + " default -disposition:a:" +
      std::to_string(1 - defaultTrack) + " 0 '" + path + "'");
  EXPECT_TRUE(made) << path;
  return path;
}

// The PCM every audio renderer made while it is registered hands to its
// output (a silent one), in arrival order.
struct TCapturedSound {
  std::mutex Lock;
  std::vector<std::int16_t> Samples;
  int Channels = 0;
};

// Replaces the registered audio renderer by one whose output records what
// it plays; the runtime's classes come back at the end.
class TCapturingRuntime {
 public:
  TCapturingRuntime() {
    CoInitialize(nullptr);
    RegisterRuntimeClasses();
    std::shared_ptr<TCapturedSound> sound = Sound;
    const TAudioOutputFactory output = [sound](const TAudioFormat& format, TAudioPull pull) {
      {
        std::lock_guard lock(sound->Lock);
        sound->Channels = format.Channels;
      }
      return OpenSilentAudioOutput(format, [sound, pull](std::uint8_t* out, std::size_t bytes) {
        pull(out, bytes);
        std::lock_guard lock(sound->Lock);
        const std::size_t at = sound->Samples.size();
        sound->Samples.resize(at + bytes / 2);
        std::memcpy(sound->Samples.data() + at, out, bytes / 2 * 2);
      });
    };
    CoRegisterClass(CLSID_DSoundRender, MakeClassFactory<TAudioRenderer>(output));
  }
  ~TCapturingRuntime() {
    RegisterRuntimeClasses();
    CoUninitialize();
  }
  TCapturingRuntime(const TCapturingRuntime&) = delete;
  TCapturingRuntime& operator=(const TCapturingRuntime&) = delete;

  const std::shared_ptr<TCapturedSound> Sound = std::make_shared<TCapturedSound>();
};

// The tone's frequency in the first channel: rising zero crossings per
// second over the part that is not silence (the codec's lead-in and the
// silent output's padding at both ends).
double ToneFrequency(const TCapturedSound& sound, int rate) {
  std::vector<std::int16_t> mono;
  for (std::size_t i = 0; i < sound.Samples.size(); i += static_cast<std::size_t>(sound.Channels))
    mono.push_back(sound.Samples[i]);
  std::size_t first = 0, last = mono.size();
  while (first < last && std::abs(mono[first]) < 1000) ++first;
  while (last > first && std::abs(mono[last - 1]) < 1000) --last;
  int crossings = 0;
  for (std::size_t i = first + 1; i < last; ++i)
    if (mono[i - 1] < 0 && mono[i] >= 0) ++crossings;
  return last > first ? crossings * static_cast<double>(rate) / static_cast<double>(last - first) : 0;
}

struct TOpened {
  TComPtr<IFilterGraph2> Graph;
  TComPtr<IBaseFilter> Source;
  HRESULT Rendered = E_FAIL;
};

TOpened Open(const std::string& path, const TTrackPreferences& tracks) {
  TOpened o;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, o.Graph.PutVoid()),
            S_OK);
  o.Source = OpenSourceFilter(std::make_unique<TFileStream>(path), false);
  EXPECT_EQ(AddSourceFilter(o.Graph.Get(), o.Source.Get()), S_OK);
  o.Rendered = RenderOutputPins(o.Graph.Get(), o.Source.Get(), tracks);
  return o;
}

int AudioRenderers(IFilterGraph2* graph) {
  int n = 0;
  for (const auto& filter : FiltersOf(graph))
    if (filter.As<IAudioRendererStatistics>()) ++n;
  return n;
}

// Plays the graph from its start to its end, on the audio renderer's clock
// (the silent output pulls in real time). The seek to 0 first makes the
// demuxer drop what it buffered while probing the file, so that every
// packet counted was read while streaming.
void PlayToTheEnd(IFilterGraph2* graph) {
  LONGLONG start = 0;
  ASSERT_EQ(TComPtr<IFilterGraph2>(graph).As<IMediaSeeking>()->SetPositions(
                &start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  auto control = TComPtr<IFilterGraph2>(graph).As<IMediaControl>();
  auto events = TComPtr<IFilterGraph2>(graph).As<IMediaEventEx>();
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  for (;;) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 60'000), S_OK) << "no end within a minute";
    events->FreeEventParams(code, p1, p2);
    ASSERT_NE(code, EC_ERRORABORT);
    if (code == EC_COMPLETE) break;
  }
  control->Stop();
}

TEST(RenderOutputPinsTracks, OneAudioTrackPlaysTheChosenOneAndTheOtherIsNeverRead) {
  TTempDir dir;
  const std::string englishDefault = MakeTwoToneFile(dir, 0);
  const std::string frenchDefault = MakeTwoToneFile(dir, 1);
  struct TRow {
    const char* Name;
    const std::string* File;
    std::vector<std::string> Languages;
    std::optional<std::size_t> Audio;
    double Tone;
  };
  const TRow rows[] = {
      {"locale en", &frenchDefault, {"en"}, std::nullopt, 440},
      {"locale fr", &englishDefault, {"fr"}, std::nullopt, 880},
      {"locale fra (639-2)", &englishDefault, {"fra"}, std::nullopt, 880},
      {"no match: the default flag", &frenchDefault, {"de"}, std::nullopt, 880},
      {"no match: the default flag, first", &englishDefault, {"de"}, std::nullopt, 440},
      {"audio 2 over the language", &englishDefault, {"en"}, 1, 880},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TCapturingRuntime runtime;
    TTrackPreferences preferences;
    preferences.Languages = row.Languages;
    preferences.Audio = row.Audio;
    TOpened opened = Open(*row.File, preferences);
    ASSERT_EQ(opened.Rendered, S_OK);
    EXPECT_EQ(AudioRenderers(opened.Graph.Get()), 1);

    const std::vector<TTrack> tracks = TracksBehind(opened.Source.Get());
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_TRUE(tracks[0].Rendered);  // the video
    const std::size_t chosen = row.Tone == 440 ? 1 : 2;
    const std::size_t other = 3 - chosen;
    EXPECT_TRUE(tracks[chosen].Rendered);
    EXPECT_FALSE(tracks[other].Rendered);
    EXPECT_EQ(tracks[1].Description.Language, "eng");
    EXPECT_EQ(tracks[2].Description.Language, "fra");
    EXPECT_EQ(tracks[2].Description.Codec, "aac");

    PlayToTheEnd(opened.Graph.Get());
    {
      std::lock_guard lock(runtime.Sound->Lock);
      EXPECT_NEAR(ToneFrequency(*runtime.Sound, 48000), row.Tone, row.Tone * 0.03);
    }
    LONGLONG chosenRead = 0, otherRead = -1;
    ASSERT_EQ(tracks[chosen].Pin.As<ITrackInfo>()->GetPacketsRead(&chosenRead), S_OK);
    ASSERT_EQ(tracks[other].Pin.As<ITrackInfo>()->GetPacketsRead(&otherRead), S_OK);
    EXPECT_GT(chosenRead, 40);  // a second of 1024-frame AAC packets
    EXPECT_EQ(otherRead, 0);
    opened.Graph.As<IMediaControl>()->Stop();
  }
}

TEST(RenderOutputPinsTracks, AnAudioTrackThatIsNotThereIsRefused) {
  TTempDir dir;
  const std::string file = MakeTwoToneFile(dir, 0);
  TCapturingRuntime runtime;
  TTrackPreferences preferences;
  preferences.Audio = 2;
  EXPECT_EQ(Open(file, preferences).Rendered, E_INVALIDARG);
}

// Each filter's name and, for every connected output pin, the name of the
// filter behind it: the shape of a graph.
std::vector<std::string> GraphShape(IFilterGraph2* graph) {
  std::vector<std::string> shape;
  const auto name = [](IBaseFilter* filter) {
    FILTER_INFO info{};
    if (FAILED(filter->QueryFilterInfo(&info))) return std::string("?");
    if (info.pGraph) info.pGraph->Release();
    std::string narrow;
    for (const wchar_t* c = info.achName; *c; ++c) narrow += static_cast<char>(*c);
    return narrow;
  };
  for (const auto& filter : FiltersOf(graph)) {
    std::string line = name(filter.Get()) + " ->";
    for (const auto& pin : PinsOf(filter.Get(), PINDIR_OUTPUT))
      if (auto peer = PeerOf(pin.Get())) line += " " + name(OwnerOf(peer.Get()).Get());
    shape.push_back(line);
  }
  return shape;
}

TEST(RenderOutputPinsTracks, AFileWithOneTrackOfEachKindKeepsTheWholeGraph) {
  const char* media = std::getenv("FLUVORA_TEST_MEDIA");
  for (const char* clip : {"clip.mp4", "clip.mpg", "audio_only.m4a"}) {
    SCOPED_TRACE(clip);
    const std::string path = std::string(media ? media : ".") + "/" + clip;
    TCapturingRuntime runtime;
    const TOpened opened = Open(path, {});
    ASSERT_EQ(opened.Rendered, S_OK);
    // The graph manager's own Render of the source, which keeps every pin.
    TComPtr<IFilterGraph2> plain;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, plain.PutVoid()),
              S_OK);
    const auto source = OpenSourceFilter(std::make_unique<TFileStream>(path), false);
    ASSERT_EQ(AddSourceFilter(plain.Get(), source.Get()), S_OK);
    ASSERT_EQ(plain->Render(PinsOf(source.Get(), PINDIR_OUTPUT).front().Get()), S_OK);
    EXPECT_EQ(GraphShape(opened.Graph.Get()), GraphShape(plain.Get()));
    EXPECT_FALSE(GraphShape(plain.Get()).empty());
    for (const TTrack& track : TracksBehind(opened.Source.Get())) EXPECT_TRUE(track.Rendered);
  }
}

}  // namespace
