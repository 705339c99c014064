// Fixtures for the renderer tests: an upstream filter whose output pin
// pushes samples with chosen times (as a decoder would), a video sink that
// records what it was shown, and an audio output whose pulls the test
// performs itself. The event graph and the hand-moved clock come from
// dshow_test_pins.h.
//
// Threads: pushes usually run on a std::thread of the test (the streaming
// thread); every record here is guarded by its own mutex, and the waits
// are condition waits with a time-out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/framework/base_output_pin.h"
#include "platform/render/audio_output.h"
#include "platform/dshow/video_sink.h"
#include "tests/support/dshow_test_pins.h"

TMediaType MakeRgb32Type(int width, int height, bool topDown = true, bool videoInfo2 = true);
TMediaType MakePcmType(int rate, int channels);

// Output pin offering one type, pushing buffers of up to BufferSize bytes.
class TPushOutputPin : public TBCBaseOutputPin {
 public:
  TPushOutputPin(TTestFilter* filter, TMediaType type, LONG bufferSize, LONG buffers = 4);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

  // One sample with the given bytes and times (no start: no times set);
  // returns the peer's Receive answer.
  HRESULT Push(const void* data, std::size_t size, std::optional<REFERENCE_TIME> start,
               std::optional<REFERENCE_TIME> stop = std::nullopt);

 private:
  TMediaType FType;
  LONG FBufferSize, FBuffers;
};

// Records each presented frame with the reading of `clock` (if any) at
// the moment it was presented.
class TRecordingSink final : public IVideoFrameSink {
 public:
  struct TShown {
    REFERENCE_TIME Time;
    std::optional<REFERENCE_TIME> ClockAt;
    int Width, Height, Stride, AspectX, AspectY;
    std::vector<std::uint8_t> Pixels;  // plane 0, rows top-down
    TPixelLayout Layout = TPixelLayout::Rgb32;
    std::vector<std::uint8_t> Chroma;  // I420: the U rows, then the V rows
    const std::uint8_t* Data = nullptr;  // where plane 0 was read from (valid only to compare)
  };
  explicit TRecordingSink(IReferenceClock* clock = nullptr) : FClock(clock) {}

  void PresentFrame(const TVideoFrame& frame) override;
  void ClearFrame() override;

  bool WaitForFrames(std::size_t count, int timeoutMs);
  std::vector<TShown> Shown();
  int Clears();

 private:
  IReferenceClock* const FClock;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TShown> FShown;
  int FClears = 0;
};

// An audio output that pulls only when the test says so. The renderer owns
// the output; TManualAudio outlives it and reaches it through Pull.
class TManualAudio {
 public:
  explicit TManualAudio(REFERENCE_TIME latency = 0) : FLatency(latency) {}
  // What the next output opened says of itself (TAudioOutput's Latency and
  // QueuedBytes); set before the renderer opens one.
  void SetReported(REFERENCE_TIME latency, std::size_t queuedBytes) {
    FLatency = latency;
    FQueuedBytes = queuedBytes;
  }
  TAudioOutputFactory Factory();

  // Pulls `frames` frames if an output is open and playing; empty when not.
  std::vector<std::int16_t> Pull(std::size_t frames);
  bool Open();
  bool Playing();
  int Opens();

 private:
  class TOutput;
  std::mutex FMutex;  // the "device lock": held while pulling
  TAudioPull FPull;   // set while an output is open
  TAudioFormat FFormat;
  bool FOpen = false;
  bool FPlaying = false;
  int FOpens = 0;
  REFERENCE_TIME FLatency;
  std::size_t FQueuedBytes = 0;
};
