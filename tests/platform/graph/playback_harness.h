// Test harness for end-to-end playback over the test media corpus: a graph
// built the way the player builds it (the file, or its compressed copy, in
// the source filter "Test", every output pin rendered, a video renderer put
// in first so that Render uses it), a frame sink that records every
// picture, a stream decorator that checks each byte served against the
// file, and the ffmpeg tools' decode of the same file as the reference.
//
// Threads: the test's thread drives the graph; the video renderer's
// streaming thread calls the sink, and the source filter's worker thread
// calls the checking stream. The sink's FLock guards its frames; the
// stream's counters are atomic (the stream itself is called by one engine
// thread at a time, under the engine's stream lock).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/video_sink.h"
#include "platform/rtl/streams.h"

// A test name for a corpus file played plain or compressed.
std::string PlaybackCaseName(const std::string& file, bool compressed);
// The same for the parameters (file, compressed) of a parameterised test.
struct TPlaybackCaseNamer {
  template <class TInfo>
  std::string operator()(const TInfo& info) const {
    return PlaybackCaseName(std::get<0>(info.param), std::get<1>(info.param));
  }
};
// Full path of a corpus file (FLUVORA_TEST_MEDIA).
std::string TestMediaPath(const std::string& name);
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// What the ffmpeg tools decode from a file: the first video stream's
// pictures at their own size with their times (relative to the file's start
// time, as the parser's first segment is), in the layout the decoder and
// the video renderer agree on (the codec's own 8-bit 4:2:0 as I420, else
// BGRA converted as the decoder does), and the first audio stream's length
// in sample frames.
struct TReferenceDecode {
  int Width = 0, Height = 0;
  TPixelLayout Layout = TPixelLayout::Rgb32;
  std::vector<std::vector<std::uint8_t>> Frames;  // one picture each, rows top-down (as TRecordedFrame::Pixels)
  std::vector<REFERENCE_TIME> FrameTimes;         // one per frame
  bool HasAudio = false;
  std::int64_t AudioFrames = 0;
  REFERENCE_TIME Duration = 0;  // the container's
};
// Runs ffprobe and ffmpeg on path; fails the current test (and returns
// what it has) when a tool fails.
TReferenceDecode DecodeWithFfmpegTool(const std::string& path);
// The decode of a corpus file, made once per test program.
const TReferenceDecode& CachedReference(const std::string& corpusFile);
// Index of the reference frame at time (within a millisecond), or -1.
long ReferenceFrameAt(const TReferenceDecode& ref, REFERENCE_TIME time);

// Mean absolute difference of two equally sized pictures of a layout, over
// the colour bytes only (in RGB32 every fourth byte is alpha or padding).
double MeanAbsolutePictureDifference(TPixelLayout layout, const std::uint8_t* a, const std::uint8_t* b,
                                     std::size_t bytes);

// Counters of the checking stream, shared with the test because the stream
// dies with the source filter.
struct TServedBytes {
  std::atomic<std::int64_t> Total{0};      // bytes returned by Read
  std::atomic<std::int64_t> Mismatched{0}; // of those, bytes that differ from the file at their offset
  std::atomic<std::int64_t> BeyondEnd{0};  // bytes returned past the file's end
  std::atomic<std::int64_t> HighestEnd{0}; // largest offset + count read
};

// Passes every call to the source stream and compares what Read returns
// with the file's bytes at the position it tracks through Seek and Read.
class TCheckingStream final : public TStream {
 public:
  TCheckingStream(std::unique_ptr<TStream> inner, std::shared_ptr<const std::vector<std::uint8_t>> file,
                  std::shared_ptr<TServedBytes> served);

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override;

 private:
  const std::unique_ptr<TStream> FInner;
  const std::shared_ptr<const std::vector<std::uint8_t>> FFile;
  const std::shared_ptr<TServedBytes> FServed;
  std::int64_t FPosition = 0;
};

// What a TFaultyStream does with one Read.
struct TReadFault {
  enum TKind {
    kNone,        // read as asked
    kFail,        // throw EReadError, as a failing medium does
    kThrowOther,  // throw something that is no stream error at all
    kShort,       // hand over at most Limit bytes (not the end)
    kStall,       // wait Stall, then read as asked
  } Kind = kNone;
  std::int32_t Limit = 0;
  std::chrono::milliseconds Stall{0};
};

// Passes every call to the source stream, letting a script turn each Read
// into a fault. The script sees the read's number (from 1), position and
// count; it runs on the engine's threads, one call at a time.
class TFaultyStream final : public TStream {
 public:
  using TScript = std::function<TReadFault(int call, std::int64_t position, std::int32_t count)>;
  TFaultyStream(std::unique_ptr<TStream> inner, TScript script);

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override;

 private:
  const std::unique_ptr<TStream> FInner;
  const TScript FScript;
  int FCalls = 0;
  std::int64_t FPosition = 0;
};

struct TRecordedFrame {
  TPixelLayout Layout = TPixelLayout::Rgb32;
  int Width = 0, Height = 0;
  REFERENCE_TIME Time = 0;
  // Rows top-down, packed: RGB32 Width * 4 bytes a row; I420 the Y rows
  // (Width bytes), then the U and the V rows (Width / 2 bytes each).
  std::vector<std::uint8_t> Pixels;
};

// Keeps a copy of every frame presented, in order.
class TRecordingSink final : public IVideoFrameSink {
 public:
  void PresentFrame(const TVideoFrame& frame) override;
  void ClearFrame() override;

  std::vector<TRecordedFrame> Frames() const;
  std::size_t FrameCount() const;
  int ClearCount() const { return FClears.load(); }
  // Waits until a frame at or after index `from` satisfies pred; returns its
  // index, or -1 when timeout passes first.
  long WaitForFrame(std::size_t from, const std::function<bool(const TRecordedFrame&)>& pred,
                    std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::vector<TRecordedFrame> FFrames;  // guarded by FLock
  std::atomic<int> FClears{0};
};

struct TGraphEvent {
  LONG Code = 0;
  LONG_PTR Param1 = 0;
};

// One graph as the player builds it. The destructor clears it as the
// window does: stop, disconnect every pin, remove every filter, release.
class TPlaybackGraph {
 public:
  TPlaybackGraph();
  ~TPlaybackGraph();
  TPlaybackGraph(const TPlaybackGraph&) = delete;
  TPlaybackGraph& operator=(const TPlaybackGraph&) = delete;

  // Opens path (compressed: the deflated in-memory copy, forward-only),
  // adds the source filter as "Test" and renders every output pin; returns
  // the first failing Render result, else the last one. A video renderer
  // left unconnected is taken out of the graph, as the window does.
  // decorate, when given, wraps the source stream (inside the checking
  // stream) before the filter gets it.
  using TDecorate = std::function<std::unique_ptr<TStream>(std::unique_ptr<TStream>)>;
  HRESULT Open(const std::string& path, bool compressed, const TDecorate& decorate = nullptr);

  IFilterGraph2* Graph() const { return FGraph.Get(); }
  IMediaControl* Control() const { return FControl.Get(); }
  IMediaSeeking* Seeking() const { return FSeeking.Get(); }
  HRESULT DisableClock();

  // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT; a code of 0 when
  // timeout passes first. Every event taken is kept in Events().
  TGraphEvent WaitForEnd(std::chrono::milliseconds timeout);
  const std::vector<TGraphEvent>& Events() const { return FEvents; }

  const TRecordingSink& Sink() const { return FSink; }
  const TServedBytes& Served() const { return *FServed; }
  const std::vector<std::uint8_t>& FileBytes() const { return *FFile; }
  bool VideoConnected() const { return FVideoConnected; }
  bool HasAudioRenderer();
  // Frames the audio renderer played (consumed, without a clock).
  LONGLONG AudioFramesPlayed();
  void VideoStatistics(LONGLONG* shown, LONGLONG* dropped);

  // Stops, disconnects every pin, removes every filter and releases the
  // graph; idempotent.
  void Clear();

 private:
  std::vector<TComPtr<IBaseFilter>> Filters();

  TRecordingSink FSink;  // outlives every attachment: detached in Clear
  std::shared_ptr<TServedBytes> FServed = std::make_shared<TServedBytes>();
  std::shared_ptr<const std::vector<std::uint8_t>> FFile;
  TComPtr<IFilterGraph2> FGraph;
  TComPtr<IMediaControl> FControl;
  TComPtr<IMediaSeeking> FSeeking;
  TComPtr<IMediaEventEx> FEventQueue;
  TComPtr<IBaseFilter> FVideoRenderer;
  bool FVideoConnected = false;
  std::vector<TGraphEvent> FEvents;
};

// Threads of this process (/proc/self/task), once the SDL devices whose
// renderers have gone are closed.
int LiveThreadCount();
// The same, for a check that no thread was left behind: a thread whose join
// has returned can stay listed for a moment while the kernel reaps it (it
// clears the joiner's futex before it leaves the task list), and nothing
// tells when it has gone, so the list is read again for up to a second
// until it holds at most `most`. Returns the last count.
int LiveThreadCountOnceAtMost(int most);
// File descriptors open in this process (/proc/self/fd).
int OpenDescriptorCount();
// True when path can be write-locked by a new open file description, i.e.
// no open TFileStream holds it.
bool CanWriteLock(const std::string& path);
