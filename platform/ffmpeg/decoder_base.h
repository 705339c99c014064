// TFFmpegDecoderBase: the filter both libavcodec decoders are made of. One
// input pin takes a parser's packets (MEDIASUBTYPE_FFmpegPacket), one
// output pin pushes decoded samples downstream; the video and the audio
// decoder supply only what differs: the output type, the buffer sizes and
// how decoded frames become output samples.
//
// How a sample travels: the parser's delivery thread calls Receive; under
// FStreamLock the packet is decoded (TFFmpegCodec) with the side data the
// sample carries (so libavcodec drops an encoder's priming and padding
// samples itself) and the frames that come out are handed to the subclass
// as pending output (QueueFrames). The lock is then dropped, and for each
// piece of pending output the thread takes a buffer from the allocator,
// retakes the lock just to fill it (FillSample), drops it and delivers.
// GetDeliveryBuffer and Deliver block (a renderer holds its samples until
// their time, a paused renderer holds the first), so no lock of the decoder
// is held across either: a flush or a stop from another thread always gets
// FStreamLock at once.
//
// Flushes and stops: each bumps FGeneration and drops the pending output
// under FStreamLock. A delivering thread compares the generation it started
// with every time it retakes the lock, so nothing decoded before a flush is
// delivered after it. EndFlush resets the codec; the first sample after a
// flush, a stop or an upstream discontinuity carries the discontinuity
// flag. EndOfStream drains the codec and delivers the rest before passing
// the end of stream on (not when a flush came in between).
//
// Decode errors: a damaged packet or frame is skipped and counted, and each
// kind of error (its HRESULT, mapped from libavcodec's code once) is posted
// as EC_STREAM_ERROR_STILLPLAYING the first time this decoder meets it, so
// a damaged file says so without an event per frame. A stretch of stream
// (from a new codec, a flush or a stop to the end of the stream) that
// brought packets and gave not one output sample does not end cleanly:
// instead of the end of stream, EC_ERRORABORT goes out with the reason (the
// latest decode error, else FLUVORA_E_UNDECODABLE_VIDEO or _AUDIO). A
// stream without packets ends as usual. IDecoderStatistics counts frames,
// samples and errors.
//
// Threads: the graph thread connects pins and changes state (FLock, the
// filter's lock, held by the base classes); one upstream streaming thread
// calls Receive, EndOfStream and NewSegment; the upstream filter's control
// thread calls BeginFlush/EndFlush (while its streaming thread may still be
// inside Receive).
// Lock order (docs/lock_order.md): FLock, then FStreamLock. FStreamLock guards FCodec,
// FOutputTypes, FGeneration, FFlushing, FDiscontinuity, the error and
// stretch bookkeeping and all of the subclass's pending output and
// converter state; nothing outside the decoder is called while it is held
// (events go out after it is released). The streaming thread never takes
// FLock. The statistics counters are atomics, read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dshow/decoder_statistics.h"
#include "platform/ffmpeg/codec_format.h"
#include "platform/ffmpeg/decoder_codec.h"
#include "platform/framework/base_filter.h"
#include "platform/framework/base_input_pin.h"
#include "platform/framework/base_output_pin.h"
#include "platform/rtl/sync.h"

class TFFmpegDecoderBase;

// Takes the parser's packets; its type is checked by opening the codec.
class TFFmpegDecoderInputPin final : public TBCBaseInputPin {
 public:
  TFFmpegDecoderInputPin(TFFmpegDecoderBase* decoder, TBCCritSec* lock);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Inactive() override;

  HRESULT Receive(IMediaSample* sample) override;
  // S_OK: Receive delivers downstream on the caller's thread and blocks
  // where the renderer does.
  HRESULT ReceiveCanBlock() override { return S_OK; }
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  TFFmpegDecoderBase* const FDecoder;
};

// Offers the types the opened codec decodes to, best first; connects only
// after the input is connected.
class TFFmpegDecoderOutputPin final : public TBCBaseOutputPin {
 public:
  TFFmpegDecoderOutputPin(TFFmpegDecoderBase* decoder, TBCCritSec* lock);

  // VFW_E_NOT_CONNECTED while the input is not connected.
  HRESULT CheckConnect(IPin* pin) override;
  // S_OK only for a type GetMediaType offers (format block included).
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;

 private:
  TFFmpegDecoderBase* const FDecoder;
};

class TFFmpegDecoderBase : public TBCBaseFilter, public IDecoderStatistics {
 public:
  // majorType: MEDIATYPE_Video or MEDIATYPE_Audio, the only major type the
  // input takes (and the output's).
  TFFmpegDecoderBase(const wchar_t* name, REFCLSID clsid, const GUID& majorType);
  ~TFFmpegDecoderBase() override;

  FLUVORA_DECLARE_IUNKNOWN
  // Adds IDecoderStatistics.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IDecoderStatistics
  HRESULT GetDecoderStatistics(GUID* majorType, LONGLONG* framesDecoded, LONGLONG* samplesDecoded,
                               LONGLONG* decodeErrors) override;

  int GetPinCount() override { return 2; }
  TBCBasePin* GetPin(int n) override;
  TFFmpegDecoderInputPin* InputPin() { return FInput.get(); }
  TFFmpegDecoderOutputPin* OutputPin() { return FOutput.get(); }

  // Packets and frames skipped as damaged, and frames the subclass could
  // not convert, since the filter was created. Any thread.
  std::int64_t DamagedCount() const { return FDamaged.load(); }
  // Samples delivered downstream since the filter was created. Any thread.
  std::int64_t DeliveredCount() const { return FDelivered.load(); }

 protected:
  // --- Hooks for the video and audio decoder ---------------------------
  // The output types for the opened codec (format: the input's block),
  // the preferred one first; at least one. VFW_E_TYPE_NOT_ACCEPTED when no
  // output can be made (unknown size, rate or channels). Called with FLock
  // held, from the input check too (with a codec opened just for the check).
  virtual HRESULT MakeOutputTypes(const TFFmpegCodec& codec, const TFFmpegCodecFormat& format,
                                  std::vector<TMediaType>* out) = 0;
  // Buffer count and size for the connected output type; props holds the
  // peer's requirements (zero when it has none). FLock held.
  virtual void ChooseBuffers(const AM_MEDIA_TYPE& outType, ALLOCATOR_PROPERTIES* props) = 0;
  // The output connected with outType / was disconnected: set up or drop
  // the converter. FLock and FStreamLock held.
  virtual void OutputConnected(const AM_MEDIA_TYPE& outType) REQUIRES(FStreamLock) = 0;
  virtual void OutputDisconnected() REQUIRES(FStreamLock) = 0;
  // Whether the stream may go on being decoded: called before and after
  // each packet. A failure ends the stream: it is posted as EC_ERRORABORT
  // and returned from Receive. FStreamLock held.
  virtual HRESULT CheckCodec(const TFFmpegCodec&) REQUIRES(FStreamLock) { return S_OK; }
  // Takes decoded frames (best_effort_timestamp in 100 ns, segment
  // relative) as pending output. FStreamLock held.
  virtual void QueueFrames(std::vector<TAVFramePtr>& frames) REQUIRES(FStreamLock) = 0;
  // The end of the stream: whatever the converter still holds becomes
  // pending output. FStreamLock held.
  virtual void QueueEndOfStream() REQUIRES(FStreamLock) {}
  virtual bool HasPendingOutput() const = 0;
  // Writes the next piece of pending output into sample: data, actual
  // length, times. S_OK when filled; S_FALSE when that piece was dropped
  // (it could not be converted; counted with CountDamaged). FStreamLock held.
  virtual HRESULT FillSample(IMediaSample* sample) REQUIRES(FStreamLock) = 0;
  // The next piece of pending output as a sample that carries it itself,
  // times set as FillSample sets them (a decoded picture that needs no
  // conversion); none when it has to go through FillSample into a buffer
  // of the output's allocator. FStreamLock held.
  virtual TComPtr<IMediaSample> TakeOwnSample() REQUIRES(FStreamLock) { return {}; }
  // Drops pending output, converter history and time extrapolation (a
  // flush or a stop). FStreamLock held.
  virtual void ResetOutput() REQUIRES(FStreamLock) = 0;
  // A segment begins that plays at rate (NewSegment, after a flush and
  // before its first sample), before it is passed downstream. FStreamLock
  // held.
  virtual void StartSegment(double rate) REQUIRES(FStreamLock) { (void)rate; }

  // A frame or piece of output lost (it could not be converted, or memory
  // ran out): counted, and reported by the base as a decode error of the
  // kind E_FAIL. Called from the hooks above.
  void CountDamaged() { ++FDamaged; }

 private:
  friend class TFFmpegDecoderInputPin;
  friend class TFFmpegDecoderOutputPin;

  // Input pin side.
  HRESULT CheckInputType(const AM_MEDIA_TYPE& mt);
  HRESULT OpenCodec(const AM_MEDIA_TYPE& mt);
  void CloseCodec();
  HRESULT DecodeSample(IMediaSample* sample);
  // Posts a CheckCodec failure or a stretch that decoded nothing as
  // EC_ERRORABORT (once, until the codec is reopened, flushed or stopped)
  // and passes it back.
  HRESULT StreamFailed(HRESULT hr);
  // Counts what one Decode or Drain call gave: the frames and samples, and
  // the codec's failures since damagedBefore (a new kind of error is
  // mapped, its text logged, and queued for ReportErrors).
  void TakeDecodeResult(const std::vector<TAVFramePtr>& frames, std::int64_t damagedBefore) REQUIRES(FStreamLock);
  // Queues the kind why for its event unless this decoder reported it
  // already; it becomes the stretch's latest failure either way.
  void NoteError(HRESULT why) REQUIRES(FStreamLock);
  // Notes E_FAIL when the subclass counted a lost frame since damagedBefore
  // (FDamaged changes only under FStreamLock, so the difference is its own).
  void NoteLostOutput(std::int64_t damagedBefore) REQUIRES(FStreamLock);
  // Posts EC_STREAM_ERROR_STILLPLAYING (param1 the kind) for each kind
  // queued since the last call.
  void ReportErrors() EXCLUDES(FStreamLock);
  // A new stretch of stream begins: nothing received, nothing made, and
  // a failure may be posted again.
  void StartStretch() REQUIRES(FStreamLock);
  HRESULT EndOfStreamReceived();
  HRESULT BeginFlushReceived();
  HRESULT EndFlushReceived();
  HRESULT NewSegmentReceived(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  void StopStreaming();
  // Output pin side.
  // The type offered at position (0 the preferred); VFW_E_NOT_CONNECTED
  // without a codec, VFW_S_NO_MORE_ITEMS past the last.
  HRESULT OutputType(int position, TMediaType* out);
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props);
  void SetOutputConnected(const AM_MEDIA_TYPE* outType);

  // Delivers pending output until none is left, a flush or stop overtook
  // generation, or downstream refused. Takes FStreamLock only in between
  // the downstream calls.
  HRESULT DeliverPending(std::uint64_t generation);
  // Drops pending output if no flush or stop did it already.
  void DropPending(std::uint64_t generation);
  // Flags of an output sample: a sync point, the discontinuity once.
  void MarkOutput(IMediaSample* sample) REQUIRES(FStreamLock);

  const GUID FMajorType;
  TBCCritSec FStreamLock ACQUIRED_AFTER(FLock);
  std::unique_ptr<TFFmpegCodec> FCodec GUARDED_BY(FStreamLock);  // written with FLock too
  std::vector<TMediaType> FOutputTypes GUARDED_BY(FStreamLock);  // what FCodec decodes to, best first
  std::uint64_t FGeneration GUARDED_BY(FStreamLock) = 0;
  bool FFlushing GUARDED_BY(FStreamLock) = false;
  bool FDiscontinuity GUARDED_BY(FStreamLock) = true;
  bool FFailurePosted GUARDED_BY(FStreamLock) = false;
  // The current stretch: packets that went into the codec, output samples
  // made, the latest decode error (S_OK for none).
  std::int64_t FStretchPackets GUARDED_BY(FStreamLock) = 0;
  std::int64_t FStretchOutput GUARDED_BY(FStreamLock) = 0;
  HRESULT FStretchFailure GUARDED_BY(FStreamLock) = S_OK;
  // The HRESULT of each of FCodec->ErrorKinds(), mapped once.
  std::vector<HRESULT> FCodecErrorKinds GUARDED_BY(FStreamLock);
  // Kinds reported since the codec was opened, and those still to post.
  std::vector<HRESULT> FReportedErrors GUARDED_BY(FStreamLock);
  std::vector<HRESULT> FUnreportedErrors GUARDED_BY(FStreamLock);
  std::atomic<std::int64_t> FDamaged{0};
  std::atomic<std::int64_t> FDelivered{0};
  std::atomic<std::int64_t> FFramesDecoded{0};
  std::atomic<std::int64_t> FSamplesDecoded{0};
  // Last: the pins call back into the members above.
  std::unique_ptr<TFFmpegDecoderInputPin> FInput;
  std::unique_ptr<TFFmpegDecoderOutputPin> FOutput;
};
