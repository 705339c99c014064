/*
 * Plays a media file through a real filter graph, records the pictures that reach its sink, and
 * decodes the same file with the ffmpeg tools so that tests can compare the two. The file's
 * stream, wrapped first by a test's decorator if there is one, goes through a checking stream that
 * compares served bytes with a copy read beforehand, and then into the source filter. Tests open a
 * graph, drop its clock, run it, wait for its end event and clear it. The thread, descriptor and
 * lock helpers at the end show whether clearing let go of everything.
 */
#include "tests/platform/graph/playback_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "filter/src_filter.h"
#include "platform/com/class_registry.h"
#include "platform/dshow/graph_walk.h"
#include "platform/dshow/playback_statistics.h"
#include "platform/render/audio_output.h"
#include "platform/runtime/runtime.h"
#include "player/source_stream.h"

namespace {

// Inside single quotes the shell takes all but the quote itself literally, so an embedded quote
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Runs a shell command and returns its standard output; ok tells whether
// it exited with 0.
std::string RunTool(const std::string& command, bool* ok) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    *ok = false;
    return out;
  }
  // Output is appended by count, so zero bytes in raw video or sound are kept. The pipe is drained
  // before pclose waits for the tool, which could otherwise block on a full pipe.
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *ok = ::pclose(pipe) == 0;
  return out;
}

// key=value lines as ffprobe's default writer prints them; a repeated key
// keeps its first value.
std::map<std::string, std::string> KeyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The split is at the first equals sign, so a value may hold others; lines without one are
    // skipped.
    const auto eq = line.find('=');
    if (eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

// Seconds become reference time units of 100 ns, rounded to the nearest: "1.5" gives 15000000.
// Text that does not start with a number gives 0, as strtod does.
REFERENCE_TIME SecondsToTime(const std::string& text) {
  return static_cast<REFERENCE_TIME>(std::llround(std::strtod(text.c_str(), nullptr) * UNITS));
}

}  // namespace

// Test names may hold only letters, digits and underscores, so the dots go: clip.mpg with
// compressed set becomes clip_mpg_compressed.
std::string PlaybackCaseName(const std::string& file, bool compressed) {
  std::string name = file;
  std::replace(name.begin(), name.end(), '.', '_');
  return name + (compressed ? "_compressed" : "_plain");
}

std::string TestMediaPath(const std::string& name) {
  const char* dir = std::getenv("FLUVORA_TEST_MEDIA");
  return std::string(dir ? dir : ".") + "/" + name;
}

// Stream buffer iterators take the bytes raw, white space included. A file that cannot be opened
// gives an empty vector, not an error.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fatal assertion leaves only this function; callers wrap the call in ASSERT_NO_FATAL_FAILURE
// to stop as well.
void WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

TReferenceDecode DecodeWithFfmpegTool(const std::string& path) {
  TReferenceDecode ref;
  bool ok = false;
  const auto info = KeyValues(RunTool(std::string(FLUVORA_FFPROBE_TOOL) + " -v error -show_entries "
                                      "stream=codec_type,width,height,pix_fmt,sample_rate:format=start_time,duration "
                                      "-of default=nw=1 " + Quoted(path), &ok));
  EXPECT_TRUE(ok) << "ffprobe failed on " << path;
  // The tool's frame times count from the container's start time, while the graph's are compared
  // from zero, so start is taken off each one below. With a start of 0.5 s, a frame at 0.54 s is
  // expected at 400000.
  const REFERENCE_TIME start = info.count("start_time") ? SecondsToTime(info.at("start_time")) : 0;
  if (info.count("duration")) ref.Duration = SecondsToTime(info.at("duration"));

  // Streams are listed in order; the first of each kind is the one mapped.
  std::istringstream lines(RunTool(std::string(FLUVORA_FFPROBE_TOOL) +
                                   " -v error -show_entries stream=codec_type -of csv=p=0 " + Quoted(path), &ok));
  // The kinds need a query of their own: KeyValues keeps just the first codec_type, which would
  // hide the second stream of a clip with both picture and sound.
  bool hasVideo = false;
  for (std::string kind; std::getline(lines, kind);) {
    hasVideo = hasVideo || kind == "video";
    ref.HasAudio = ref.HasAudio || kind == "audio";
  }

  if (hasVideo) {
    ref.Width = std::atoi(info.at("width").c_str());
    ref.Height = std::atoi(info.at("height").c_str());
    std::istringstream times(RunTool(std::string(FLUVORA_FFPROBE_TOOL) +
                                     " -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
                                     "-of csv=p=0 " + Quoted(path), &ok));
    EXPECT_TRUE(ok) << "ffprobe frames failed on " << path;
    for (std::string t; std::getline(times, t);)
      if (!t.empty()) ref.FrameTimes.push_back(SecondsToTime(t) - start);

    // I420 halves the chroma planes in both directions, so it is expected only when width and
    // height are even; anything else is compared as 32-bit RGB.
    const bool yuv = info.count("pix_fmt") && info.at("pix_fmt") == "yuv420p" && ref.Width % 2 == 0 &&
                     ref.Height % 2 == 0;
    ref.Layout = yuv ? TPixelLayout::I420 : TPixelLayout::Rgb32;
    // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the rate, so that
    // their number can match the frame times ffprobe listed.
    const std::string raw = RunTool(std::string(FLUVORA_FFMPEG_TOOL) + " -v error -nostdin -i " + Quoted(path) +
                                        " -map 0:v:0 -fps_mode passthrough -sws_flags bilinear -pix_fmt " +
                                        (yuv ? "yuv420p" : "bgra") + " -f rawvideo -", &ok);
    EXPECT_TRUE(ok) << "ffmpeg video decode failed on " << path;
    const std::size_t pixels = static_cast<std::size_t>(ref.Width) * static_cast<std::size_t>(ref.Height);
    // A 320x240 picture takes 115200 bytes as yuv420p (a full luma plane and two quarter-size
    // chroma planes) and 307200 as BGRA.
    const std::size_t frameBytes = yuv ? pixels * 3 / 2 : pixels * 4;
    if (frameBytes > 0) {
      EXPECT_EQ(raw.size() % frameBytes, 0u);
      for (std::size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes)
        ref.Frames.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at),
                                raw.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
    }
    EXPECT_EQ(ref.Frames.size(), ref.FrameTimes.size()) << "ffmpeg and ffprobe disagree on " << path;
  }

  if (ref.HasAudio) {
    // Asking for the stream's own rate avoids resampling, which would change the number of sample
    // frames.
    const std::string rate = info.count("sample_rate") ? info.at("sample_rate") : "44100";
    const std::string pcm = RunTool(std::string(FLUVORA_FFMPEG_TOOL) + " -v error -nostdin -i " + Quoted(path) +
                                        " -map 0:a:0 -ac 2 -ar " + rate + " -f s16le -", &ok);
    EXPECT_TRUE(ok) << "ffmpeg audio decode failed on " << path;
    // One sample frame is two channels of 16 bits, 4 bytes: 176400 bytes are 44100 frames.
    ref.AudioFrames = static_cast<std::int64_t>(pcm.size() / 4);
  }
  return ref;
}

// Each file is decoded once per process. The lock is held during the decode, so a second caller
// waits instead of running the tools again. The returned reference stays valid because later
// insertions do not move a map's elements.
const TReferenceDecode& CachedReference(const std::string& corpusFile) {
  static std::mutex lock;
  static std::map<std::string, TReferenceDecode> cache;
  std::lock_guard guard(lock);
  auto it = cache.find(corpusFile);
  if (it == cache.end()) it = cache.emplace(corpusFile, DecodeWithFfmpegTool(TestMediaPath(corpusFile))).first;
  return it->second;
}

// Gives the index of the first picture whose time is within MILLISECONDS of the one asked for, on
// either side, or -1 if there is none.
long ReferenceFrameAt(const TReferenceDecode& ref, REFERENCE_TIME time) {
  for (std::size_t i = 0; i < ref.FrameTimes.size(); ++i)
    if (std::llabs(ref.FrameTimes[i] - time) <= MILLISECONDS) return static_cast<long>(i);
  return -1;
}

double MeanAbsolutePictureDifference(TPixelLayout layout, const std::uint8_t* a, const std::uint8_t* b,
                                     std::size_t bytes) {
  std::uint64_t sum = 0, count = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    // The fourth byte of a 32-bit pixel carries no colour and is left out of both the sum and the
    // count, so it cannot dilute the mean: channel differences of 0, 4 and 2 give 2.0.
    if (layout == TPixelLayout::Rgb32 && i % 4 == 3) continue;
    sum += static_cast<std::uint64_t>(std::abs(int(a[i]) - int(b[i])));
    ++count;
  }
  return count ? static_cast<double>(sum) / static_cast<double>(count) : 0.0;
}

// TCheckingStream ---------------------------------------------------------------

TCheckingStream::TCheckingStream(std::unique_ptr<TStream> inner, std::shared_ptr<const std::vector<std::uint8_t>> file,
                                 std::shared_ptr<TServedBytes> served)
    : FInner(std::move(inner)), FFile(std::move(file)), FServed(std::move(served)) {}

std::int32_t TCheckingStream::Read(void* buffer, std::int32_t count) {
  const std::int32_t n = FInner->Read(buffer, count);
  // An end of data or a negative result leaves the position and the counters as they were.
  if (n <= 0) return n;
  const auto* got = static_cast<const std::uint8_t*>(buffer);
  const auto size = static_cast<std::int64_t>(FFile->size());
  std::int64_t mismatched = 0, beyond = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    // With a file of 100 bytes, a read of 4 at position 98 compares two bytes and counts two as
    // beyond the end.
    const std::int64_t at = FPosition + i;
    if (at < 0 || at >= size)
      ++beyond;
    else if ((*FFile)[static_cast<std::size_t>(at)] != got[i])
      ++mismatched;
  }
  FServed->Total.fetch_add(n);
  FServed->Mismatched.fetch_add(mismatched);
  FServed->BeyondEnd.fetch_add(beyond);
  FPosition += n;
  // Raises the shared maximum without a lock. A failed exchange reloads highest, so the loop ends
  // once this position is stored or a value at least as high is there; a read after a seek back
  // never lowers it.
  std::int64_t highest = FServed->HighestEnd.load();
  while (FPosition > highest && !FServed->HighestEnd.compare_exchange_weak(highest, FPosition)) {
  }
  return n;
}

std::int32_t TCheckingStream::Write(const void* buffer, std::int32_t count) { return FInner->Write(buffer, count); }

std::int64_t TCheckingStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // The position is taken from the inner stream's answer, so it is right for each origin; if the
  // inner seek throws, the old position stays.
  FPosition = FInner->Seek(offset, origin);
  return FPosition;
}

std::int64_t TCheckingStream::GetSize() { return FInner->GetSize(); }

// TFaultyStream -----------------------------------------------------------------

TFaultyStream::TFaultyStream(std::unique_ptr<TStream> inner, TScript script)
    : FInner(std::move(inner)), FScript(std::move(script)) {}

std::int32_t TFaultyStream::Read(void* buffer, std::int32_t count) {
  // The script is asked before the inner stream is touched, with calls numbered from 1. A fault
  // that throws therefore leaves both this position and the inner stream's where they were.
  const TReadFault fault = FScript(++FCalls, FPosition, count);
  switch (fault.Kind) {
    case TReadFault::kFail:
      throw EReadError("Injected read failure");
    case TReadFault::kThrowOther:
      throw std::logic_error("injected failure of another kind");
    case TReadFault::kShort:
      // The inner stream is really asked for less, so no bytes are lost: the next read goes on
      // where the short one stopped.
      count = std::min(count, fault.Limit);
      break;
    case TReadFault::kStall:
      std::this_thread::sleep_for(fault.Stall);  // the fault itself: a slow medium
      break;
    case TReadFault::kNone:
      break;
  }
  const std::int32_t n = FInner->Read(buffer, count);
  FPosition += n;
  return n;
}

std::int32_t TFaultyStream::Write(const void* buffer, std::int32_t count) { return FInner->Write(buffer, count); }

std::int64_t TFaultyStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  FPosition = FInner->Seek(offset, origin);
  return FPosition;
}

std::int64_t TFaultyStream::GetSize() { return FInner->GetSize(); }

// TRecordingSink ----------------------------------------------------------------

void TRecordingSink::PresentFrame(const TVideoFrame& frame) {
  TRecordedFrame copy;
  copy.Layout = frame.Layout;
  copy.Width = frame.Width;
  copy.Height = frame.Height;
  copy.Time = frame.Time;
  // Copies just the visible bytes of each row, leaving out the padding that the stride adds, so
  // the result can be compared byte for byte with the tool's raw output. The signed offset also
  // allows a negative stride.
  const auto rows = [&copy](const std::uint8_t* plane, int stride, std::size_t rowBytes, int count) {
    for (int y = 0; y < count; ++y) {
      const std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
      copy.Pixels.insert(copy.Pixels.end(), row, row + rowBytes);
    }
  };
  if (frame.Layout == TPixelLayout::Rgb32) {
    rows(frame.Data, frame.Stride, static_cast<std::size_t>(frame.Width) * 4, frame.Height);
  } else {
    // Planes are stored in the order Y, U, V, as in the tool's yuv420p output: for 320x240 that is
    // 76800 bytes and twice 19200.
    const auto chromaRow = static_cast<std::size_t>(frame.Width / 2);
    rows(frame.Data, frame.Stride, static_cast<std::size_t>(frame.Width), frame.Height);
    rows(frame.U, frame.ChromaStride, chromaRow, frame.Height / 2);
    rows(frame.V, frame.ChromaStride, chromaRow, frame.Height / 2);
  }
  {
    // The pixels were copied before the lock is taken, so readers are held up only while the
    // picture is moved into the list.
    std::lock_guard guard(FLock);
    FFrames.push_back(std::move(copy));
  }
  FChanged.notify_all();
}

void TRecordingSink::ClearFrame() { FClears.fetch_add(1); }

std::vector<TRecordedFrame> TRecordingSink::Frames() const {
  std::lock_guard guard(FLock);
  return FFrames;
}

std::size_t TRecordingSink::FrameCount() const {
  std::lock_guard guard(FLock);
  return FFrames.size();
}

long TRecordingSink::WaitForFrame(std::size_t from, const std::function<bool(const TRecordedFrame&)>& pred,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock guard(FLock);
  long found = -1;
  std::size_t next = from;
  // Pictures already recorded are looked at first. Since next outlives each wake-up, no picture is
  // tested twice. The predicate runs with the lock held, so it must not call Frames or FrameCount
  // on this sink. A timeout leaves -1.
  FChanged.wait_for(guard, timeout, [&] {
    for (; next < FFrames.size(); ++next) {
      if (pred(FFrames[next])) {
        found = static_cast<long>(next);
        return true;
      }
    }
    return false;
  });
  return found;
}

// TPlaybackGraph ----------------------------------------------------------------

TPlaybackGraph::TPlaybackGraph() {
  CoInitialize(nullptr);
  static std::once_flag registered;
  std::call_once(registered, [] { RegisterRuntimeClasses(); });

  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, FGraph.PutVoid()),
            S_OK);
  // Expectations do not end a constructor, so it returns here itself; Clear accepts a graph that
  // was never made.
  if (!FGraph) return;
  FControl = FGraph.As<IMediaControl>();
  FSeeking = FGraph.As<IMediaSeeking>();
  FEventQueue = FGraph.As<IMediaEventEx>();
  EXPECT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             FVideoRenderer.PutVoid()),
            S_OK);
  if (!FVideoRenderer) return;
  EXPECT_EQ(FGraph->AddFilter(FVideoRenderer.Get(), L"Video Renderer"), S_OK);
  auto control = FVideoRenderer.As<IVideoRendererControl>();
  EXPECT_TRUE(control);
  if (control) control->SetFrameSink(&FSink);
}

TPlaybackGraph::~TPlaybackGraph() {
  // The interfaces must be released while COM is still initialized on this thread.
  Clear();
  CoUninitialize();
}

HRESULT TPlaybackGraph::Open(const std::string& path, bool compressed, const TDecorate& decorate) {
  // This copy is what served bytes are checked against, so a change to the file after opening does
  // not change what is expected.
  FFile = std::make_shared<const std::vector<std::uint8_t>>(ReadWholeFile(path));
  TSourceStream source = BuildSourceStream(std::make_unique<TFileStream>(path), compressed);
  EXPECT_EQ(source.Length, static_cast<std::int64_t>(FFile->size()));
  EXPECT_EQ(source.ForwardOnly, compressed);
  if (decorate) source.Stream = decorate(std::move(source.Stream));
  // The checker sits outside the decorator, so what a faulty stream hands over is checked too.
  auto checking = std::make_unique<TCheckingStream>(std::move(source.Stream), FFile, FServed);
  auto filter = ComPtrFrom<IBaseFilter>(new TCustomSrcFilter(std::move(checking), source.ForwardOnly, source.Length));
  FGraph->AddFilter(filter.Get(), L"Test");

  HRESULT result = S_OK;
  std::vector<TComPtr<IPin>> pins;
  if (HRESULT hr = CollectPins(filter.Get(), pins); FAILED(hr)) return hr;
  for (const TComPtr<IPin>& pin : pins) {
    PIN_DIRECTION dir{};
    if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
    result = FGraph->Render(pin.Get());
    if (FAILED(result)) return result;
  }

  // As the window does: a video renderer that got no video leaves the graph.
  if (FVideoRenderer) {
    for (const TComPtr<IPin>& pin : PinsOf(FVideoRenderer.Get()))
      if (PeerOf(pin.Get())) FVideoConnected = true;
  }
  if (!FVideoConnected && FVideoRenderer) {
    // The renderer must forget the sink before it is let go, since the sink belongs to this
    // object.
    if (auto control = FVideoRenderer.As<IVideoRendererControl>()) control->SetFrameSink(nullptr);
    FGraph->RemoveFilter(FVideoRenderer.Get());
    FVideoRenderer.Reset();
  }
  return result;
}

// Without a reference clock the renderers do not wait for a sample's time, so a clip plays as fast
// as it decodes. Tests call this between Open and Run.
HRESULT TPlaybackGraph::DisableClock() { return FGraph.As<IMediaFilter>()->SetSyncSource(nullptr); }

TGraphEvent TPlaybackGraph::WaitForEnd(std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  // One deadline covers the whole wait, so a run of other events cannot extend it. On a timeout
  // the event returned is an empty one.
  const auto deadline = clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) return {};
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (FEventQueue->GetEvent(&code, &p1, &p2, static_cast<LONG>(left)) != S_OK) continue;
    FEvents.push_back({code, p1});
    // The code and first parameter are copied before this frees what the event may own; afterwards
    // the parameter serves as a plain number, such as the HRESULT of an error abort.
    FEventQueue->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) return {code, p1};
  }
}

std::vector<TComPtr<IBaseFilter>> TPlaybackGraph::Filters() {
  if (!FGraph) return {};
  return FiltersOf(FGraph.Get());
}

bool TPlaybackGraph::HasAudioRenderer() {
  for (auto& f : Filters())
    if (f.As<IAudioRendererStatistics>()) return true;
  return false;
}

LONGLONG TPlaybackGraph::AudioFramesPlayed() {
  LONGLONG total = 0;
  for (auto& f : Filters()) {
    if (auto stats = f.As<IAudioRendererStatistics>()) {
      LONGLONG frames = 0;
      EXPECT_EQ(stats->GetStatistics(nullptr, &frames, nullptr), S_OK);
      total += frames;
    }
  }
  return total;
}

void TPlaybackGraph::VideoStatistics(LONGLONG* shown, LONGLONG* dropped) {
  *shown = *dropped = 0;
  if (auto control = FVideoRenderer.As<IVideoRendererControl>()) {
    EXPECT_EQ(control->GetStatistics(shown, dropped), S_OK);
  }
}

void TPlaybackGraph::Clear() {
  // A second call finds no graph and does nothing, so a test may clear early and still leave the
  // destructor to call this.
  if (!FGraph) return;
  // Streaming has to stop before pins are disconnected. The list taken next holds its own
  // references, so the filters outlive their removal from the graph.
  FControl->Stop();
  auto filters = Filters();
  for (auto& filter : filters) {
    for (const TComPtr<IPin>& pin : PinsOf(filter.Get())) {
      if (auto peer = PeerOf(pin.Get())) {
        // Both ends are disconnected, because each pin keeps its own record of the connection.
        FGraph->Disconnect(peer.Get());
        FGraph->Disconnect(pin.Get());
      }
    }
  }
  for (auto& filter : filters) FGraph->RemoveFilter(filter.Get());
  if (auto control = FVideoRenderer.As<IVideoRendererControl>()) control->SetFrameSink(nullptr);
  filters.clear();
  FVideoRenderer.Reset();
  FEventQueue.Reset();
  FSeeking.Reset();
  FControl.Reset();
  FGraph.Reset();
}

namespace {
int EntriesIn(const char* folder) {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}
}  // namespace

int LiveThreadCount() {
  // An SDL device goes on closing once its renderer has let go of it; its
  // thread ends soon after, and is not the graph's.
  WaitForAudioOutputsClosed();
  return EntriesIn("/proc/self/task");
}

int LiveThreadCountOnceAtMost(int most) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int count = LiveThreadCount();
  // Only the first count waits for audio devices; after that the threads are polled every
  // millisecond for up to a second. The last count is returned even when it is too high, so the
  // caller's expectation can show it.
  while (count > most && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = EntriesIn("/proc/self/task");
  }
  return count;
}

// The count includes the descriptor that listing the folder itself opens, so it is meant for
// comparison with another such count.
int OpenDescriptorCount() { return EntriesIn("/proc/self/fd"); }

bool CanWriteLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // Zeroed fields matter: a length of 0 covers the whole file, and this kind of lock requires a
  // process id of 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An open file description lock conflicts even with locks this same process holds through
  // another description, which a classic record lock would not. The call does not wait, so a lock
  // still held gives false at once.
  const bool locked = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  ::close(fd);  // closing the description drops its lock
  return locked;
}
