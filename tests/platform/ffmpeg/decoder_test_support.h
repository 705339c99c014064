// Test fixtures for the decoder filters: packets read from a media file
// with libavformat (timed as the parser times them), a plain single-thread
// libavcodec decode of the same packets as the reference, a fake upstream
// filter that pushes packets, and a fake downstream filter that records
// what arrives and can hold its streaming thread in Receive.
//
// They live beside the tests rather than in tests/support because they are
// built on the filter base classes and FFmpeg, which the shared support
// library does not link.
//
// Threads: TFakePacketSource is driven from whichever thread the test
// picks (the "streaming thread"); TFakeSampleSink records under FMutex and
// is read from the test thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/media_type.h"
#include "platform/ffmpeg/decoder_base.h"
#include "platform/ffmpeg/ffmpeg_ptr.h"
#include "platform/framework/base_filter.h"
#include "platform/framework/base_input_pin.h"
#include "platform/framework/base_output_pin.h"

struct TTestSideData {
  AVPacketSideDataType Type;
  std::vector<std::uint8_t> Data;
};

struct TTestPacket {
  std::vector<std::uint8_t> Data;
  bool HasTime = false;
  REFERENCE_TIME Start = 0;  // 100 ns, relative to the file's start time
  REFERENCE_TIME Stop = 0;   // Start when the duration is unknown
  bool Key = false;
  std::vector<TTestSideData> SideData;  // as the demuxer attached it
};

struct TTestStream {
  TMediaType Type;  // CodecParametersToMediaType of the stream
  std::vector<TTestPacket> Packets;
};

// A file of the test media corpus: in FLUVORA_TEST_MEDIA, else in the
// build's corpus folder (CTest's ENVIRONMENT does not reach every test).
std::string TestMediaPath(const std::string& file);

// Reads every packet of the best stream of the given kind; false (with a
// message in *error) when the file or such a stream cannot be read.
bool ReadTestStream(const std::string& path, AVMediaType kind, TTestStream* stream, std::string* error);

struct TReferenceDecode {
  std::int64_t Frames = 0;            // frames that came out
  std::int64_t Samples = 0;           // audio: samples per channel, summed
  std::vector<REFERENCE_TIME> Times;  // best_effort_timestamp of each frame
  std::int64_t Failures = 0;          // packets or frames libavcodec refused
};

// Decodes packets [first, end) of stream with one thread and no flushes,
// then drains; packet times and side data are passed exactly as the
// filters pass them.
TReferenceDecode ReferenceDecode(const TTestStream& stream, std::size_t first = 0);

// ---------------------------------------------------------------------------

class TFakePacketSource;

class TFakeSourcePin final : public TBCBaseOutputPin {
 public:
  TFakeSourcePin(TFakePacketSource* filter, TBCCritSec* lock);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

 private:
  TFakePacketSource* const FSource;
};

// An upstream filter with one output pin offering a fixed type.
class TFakePacketSource final : public TBCBaseFilter {
 public:
  // bufferSize: the largest packet that will be pushed.
  TFakePacketSource(const AM_MEDIA_TYPE& type, LONG bufferSize);
  ~TFakePacketSource() override;

  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int n) override { return n == 0 ? FPin.get() : nullptr; }
  TFakeSourcePin* Pin() { return FPin.get(); }

  // One sample with the packet's bytes, times, key flag and side data; the
  // decoder's Receive answer.
  HRESULT Push(const TTestPacket& packet, bool discontinuity = false);
  // A sample with no bytes at all.
  HRESULT PushEmpty();

  const TMediaType FType;
  const LONG FBufferSize;

 private:
  std::unique_ptr<TFakeSourcePin> FPin;
};

struct TSinkSample {
  bool HasTime = false;
  REFERENCE_TIME Start = 0;
  REFERENCE_TIME Stop = 0;
  bool Sync = false;
  bool Discontinuity = false;
  LONG Length = 0;
  std::vector<std::uint8_t> Data;  // the bytes, when the sink keeps them
};

class TFakeSampleSink;

class TFakeSinkPin final : public TBCBaseInputPin {
 public:
  TFakeSinkPin(TFakeSampleSink* filter, TBCCritSec* lock);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // Stopping releases a held Receive, as a renderer's stop does.
  HRESULT Inactive() override;

 private:
  TFakeSampleSink* const FSink;
};

// A downstream filter with one input pin taking any type of one major type.
class TFakeSampleSink final : public TBCBaseFilter {
 public:
  TFakeSampleSink(const GUID& majorType, bool keepData);
  ~TFakeSampleSink() override;

  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int n) override { return n == 0 ? FPin.get() : nullptr; }
  TFakeSinkPin* Pin() { return FPin.get(); }

  // From now on Receive blocks (after recording the sample) until ReleaseReceive,
  // a BeginFlush or a stop; WaitHeld waits until a Receive is held.
  void HoldReceive();
  void ReleaseReceive();
  bool WaitHeld(int timeoutMs);

  // Snapshot of what arrived.
  std::vector<TSinkSample> Samples() const;
  int EndOfStreams() const;
  // Samples that had arrived when the (first) end of stream came.
  std::size_t SamplesAtEndOfStream() const;
  int BeginFlushes() const;
  int EndFlushes() const;
  // Receive calls that came while flushing (between BeginFlush and
  // EndFlush); the pin refuses them.
  int SamplesWhileFlushing() const;
  std::vector<REFERENCE_TIME> SegmentStarts() const;
  // Forget the samples so far (the other counters stay).
  void ClearSamples();

  const GUID FMajorType;
  const bool FKeepData;

 private:
  friend class TFakeSinkPin;
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TSinkSample> FSamples;
  int FEndOfStreams = 0;
  std::size_t FSamplesAtEos = 0;
  int FBeginFlushes = 0;
  int FEndFlushes = 0;
  bool FFlushing = false;
  int FSamplesWhileFlushing = 0;
  bool FHold = false;
  bool FHeld = false;
  std::vector<REFERENCE_TIME> FSegmentStarts;
  std::unique_ptr<TFakeSinkPin> FPin;
};

// ---------------------------------------------------------------------------

// source -> decoder -> sink, connected; the destructor stops and
// disconnects everything (pins hold their peers, so a chain left connected
// would keep all three filters alive).
struct TDecoderChain {
  TComPtr<TFakePacketSource> Source;
  TComPtr<TFFmpegDecoderBase> Decoder;
  TComPtr<TFakeSampleSink> Sink;

  TDecoderChain() = default;
  TDecoderChain(const TDecoderChain&) = delete;
  TDecoderChain& operator=(const TDecoderChain&) = delete;
  ~TDecoderChain();

  // Makes the decoder for the stream's major type and connects the chain;
  // S_OK or the first failure.
  HRESULT Build(const TTestStream& stream, bool keepData = false);
  // Pause downstream first, as the graph does; Stop likewise.
  HRESULT Pause();
  HRESULT Stop();
  // The connection type of the decoder's output.
  TMediaType OutputType() const;
  // Pushes every packet from first on (the first with a discontinuity)
  // and stops at the first failure, which it returns.
  HRESULT PushAll(const TTestStream& stream, std::size_t first = 0, std::size_t end = SIZE_MAX);
  // Pause, every packet, end of stream; S_OK or the first failure.
  HRESULT DecodeAll(const TTestStream& stream);
};

// A pcm_s16le stream of packets each holding samplesPerPacket samples of
// channels channels at rate; sample value of channel c at sample n is
// value(c, n). Times are continuous from 0.
TTestStream MakePcmStream(int channels, int rate, int packets, int samplesPerPacket,
                          std::int16_t (*value)(int channel, std::int64_t n));
