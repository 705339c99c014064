// TFFmpegParser: the filter that demuxes a byte stream with libavformat.
// Its input pulls the bytes from an upstream IAsyncReader (the source
// filter's pin); it has one output pin per audio, video and subtitle
// stream, carrying that stream's packets to a decoder and describing the
// stream as a track (ITrackInfo); and it answers IMediaSeeking for the
// graph. The streams whose pins are left unconnected (the tracks not
// chosen) are skipped by the demuxer while streaming (AVDISCARD_ALL). The
// subtitle pins' types carry the fonts the file has attached (MKV), for
// the renderer to draw with.
//
// Design. Connecting the input opens the demuxer over a TParserAVIO and
// creates the output pins; disconnecting it closes the demuxer and
// disconnects and retires the pins. Streaming runs from Pause (leaving
// Stopped) until Stop: one demux thread reads packets (av_read_frame) and
// pushes each into the queue of its stream's pin; each connected pin
// delivers from its queue on its own thread. Stopping or seeking first
// flushes downstream (renderers let go of held samples), interrupts the
// reader, aborts the queues and decommits the pins' allocators, so every
// thread wakes, and joins them; a seek then moves the demuxer and restarts
// the threads if the filter is not stopped. Streaming that starts again
// after a Stop starts from the last segment start (the start of the file
// or the last seek target), where the graph's position says it is.
// At the end of the file every pin delivers EndOfStream; a read failure
// also posts EC_ERRORABORT with its HRESULT; damaged data is skipped as
// long as libavformat can go on (up to kMaxDamagedReads failures in a row).
//
// Times: sample times are 100 ns units relative to the segment start; the
// segment start is a media position, 0 being the file's start time (the
// earliest stream's start at 100 ns precision, so that the stream's first
// sample is at 0 exactly rather than a rounding before it).
//
// Threads: the graph thread connects, changes state and seeks (IMediaSeeking
// may come from any thread); the demux thread runs DemuxLoop; the pins'
// delivery threads run their DeliveryLoop. The packets go back to the demux
// thread to be freed (TPacketDisposal), which frees them between reads.
// Lock: FLock (the base filter's, shared with the pins; second in the
// chain of docs/lock_order.md) guards the pins, the demuxer objects while
// no demux thread runs, FSegmentStart, FStreaming and FNeedsRewind (the
// last three annotated; the rest pass to the demux thread while it runs,
// which the annotations cannot say). It is held while the streaming threads are
// stopped and joined, and across the downstream flush calls that release
// them; that is safe because the streaming threads never take FLock (the
// output pins answer quality messages without it, NotifyEvent needs no
// lock) and downstream filters do not call back into this filter from
// their flush. The demux thread alone uses FFormat and FIO while it runs.
#pragma once

#include <memory>
#include <vector>

#include "platform/ffmpeg/ffmpeg_ptr.h"
#include "platform/ffmpeg/packet_disposal.h"
#include "platform/ffmpeg/parser_avio.h"
#include "platform/ffmpeg/parser_worker.h"
#include "platform/framework/base_filter.h"
#include "platform/framework/base_pin.h"
#include "platform/framework/media_time_seeking.h"

class TParserInputPin;
class TParserOutputPin;

// {7F757510-C232-4E3E-B8B4-7DBCE7F1D0CB}
inline constexpr CLSID CLSID_FFmpegParser = {
    0x7F757510, 0xC232, 0x4E3E, {0xB8, 0xB4, 0x7D, 0xBC, 0xE7, 0xF1, 0xD0, 0xCB}};

class TFFmpegParser final : public TBCBaseFilter, public TMediaTimeSeeking {
 public:
  TFFmpegParser() : TFFmpegParser(TParserAVIO::TOptions{}) {}
  // ioOptions: the read-ahead's block size and count (tests make them small).
  explicit TFFmpegParser(const TParserAVIO::TOptions& ioOptions);
  ~TFFmpegParser() override;

  FLUVORA_DECLARE_IUNKNOWN
  // Adds IMediaSeeking.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Pin 0 is the input, then the output pins in stream order.
  int GetPinCount() override;
  TBCBasePin* GetPin(int n) override;

  // Stops and joins the streaming threads, then the base Stop.
  HRESULT Stop() override;
  // Leaving Stopped starts streaming (after the base activated the pins).
  HRESULT Pause() override;

  // IMediaSeeking, in TIME_FORMAT_MEDIA_TIME only. Capabilities:
  // CanSeekAbsolute|Forwards|Backwards|GetDuration|GetCurrentPos. The
  // current position is the last segment start (the graph adds the stream
  // time). SetPositions takes absolute or relative current positions,
  // clamps them to [0, duration], seeks backward to a key frame and
  // restarts streaming with a new segment (at the target; with
  // AM_SEEKING_SeekToKeyFrame at that key frame, which AM_SEEKING_ReturnTime
  // then returns, except while stopped, where the seek is exact); a stop position is accepted and
  // ignored (playback runs to the end). While stopped the new segment is
  // only recorded and the demuxer moves when streaming starts; otherwise
  // streaming stops, the demuxer moves and streaming restarts.
  // VFW_E_NOT_CONNECTED before the input is connected; a failed seek keeps
  // the old segment. The stop position (the duration), the time formats,
  // the rate and the preroll come from TMediaTimeSeeking.
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  // The rate each segment is delivered at (NewSegment's rate on every
  // output pin), 0.25 to 4, E_INVALIDARG otherwise. The streams take it at
  // their next start: the graph repositions the parser after a change.
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;

  // For the input pin, on the graph thread with FLock held while stopped.
  // Probes the stream behind reader and creates the output pins;
  // VFW_E_UNSUPPORTED_STREAM when libavformat finds no format or no audio,
  // video or subtitle stream (a subtitle file alone has one pin), the
  // reader's failure when reading failed.
  [[nodiscard]] HRESULT OpenDemuxer(IAsyncReader* reader);
  // Disconnects the output pins (and their peers), retires them and
  // closes the demuxer. Idempotent.
  void CloseDemuxer();

  static constexpr int kMaxDamagedReads = 64;

 private:
  // CloseDemuxer under the caller's FLock.
  void CloseDemuxerLocked() REQUIRES(FLock);
  void StartStreaming() REQUIRES(FLock);
  void StopStreaming() REQUIRES(FLock);
  // Moves the demuxer so that streaming starts at a video key frame at or
  // before position, with one search: demuxers that search by timestamps
  // (no index) are asked for one key-frame distance (FKeySpacing) before
  // the position, since they land near the time asked for and not on a key
  // frame. Only when the first key frame after the landing place still lies
  // past the position (key frames further apart than any seen) does it
  // search once more, further back. The packets read to find the key frame
  // are kept in FPending for the demux thread to deliver first. A read of
  // the source that fails meanwhile fails the search with the reader's own
  // code (the code the demux thread then reports with EC_ERRORABORT).
  // keyFrame, when given, gets the time of the key frame found at or
  // before position (0 or more); it is left alone when none was found.
  HRESULT SeekDemuxer(REFERENCE_TIME position, REFERENCE_TIME* keyFrame = nullptr) REQUIRES(FLock);
  HRESULT SeekDemuxerTo(REFERENCE_TIME position);
  // Reads packets into FPending up to the first key frame of FVideoStream;
  // false when none came within the bound (or the file ended).
  bool ReadToKeyFrame(REFERENCE_TIME& keyTime);
  REFERENCE_TIME Duration() const;
  void DemuxLoop();
  // Learns the distance between the video stream's key frames.
  void NoteKeyFrame(const AVPacket& packet);

  const TParserAVIO::TOptions FIOOptions;
  // For the filter's whole life; samples hold it too (it locks itself).
  const std::shared_ptr<TPacketDisposal> FDisposal = std::make_shared<TPacketDisposal>();
  std::unique_ptr<TParserInputPin> FInput;
  // Guarded by FLock. FIO before FFormat: the context reads through FIO.
  std::unique_ptr<TParserAVIO> FIO;
  TAVFormatContextPtr FFormat;
  std::vector<std::unique_ptr<TParserOutputPin>> FOutputs;
  // Pins of an earlier connection: kept until the filter goes, since the
  // graph may still hold their IPin (counted on this filter).
  std::vector<std::unique_ptr<TParserOutputPin>> FRetired;
  REFERENCE_TIME FFileStart = 0;     // the file's start time, 100 ns
  // media position of the current segment
  REFERENCE_TIME FSegmentStart GUARDED_BY(FLock) = 0;
  double FRate GUARDED_BY(FLock) = 1.0;  // of the segments delivered from the next start on
  bool FStreaming GUARDED_BY(FLock) = false;    // threads were started and not yet stopped
  bool FNeedsRewind GUARDED_BY(FLock) = false;  // the demuxer moved on since FSegmentStart
  // Set before the threads start, read by the demux thread: the pin of
  // each stream index that is connected, null for the rest.
  std::vector<TParserOutputPin*> FActive;
  // Set with FActive: the pin of every stream index that has one, connected
  // or not, which counts the packets the demuxer read of its stream.
  std::vector<TParserOutputPin*> FReadCounts;
  std::unique_ptr<TParserWorker> FDemuxThread;
  int FVideoStream = -1;               // the first video stream with a pin
  // Key-frame distance, for the seek's back-off: written by the demux
  // thread while it runs, otherwise under FLock with no demux thread.
  bool FSearchNeedsBackOff = false;    // the demuxer has no index of the video stream
  REFERENCE_TIME FKeySpacing = 0;      // the widest seen, or a default before any
  bool FKeySpacingSeen = false;
  REFERENCE_TIME FLastKeyTime = 0;     // the last key frame read in this run
  // Read by a seek (FLock held, no demux thread), then consumed by the
  // demux thread it starts.
  std::vector<TAVPacketPtr> FPending;
};

// Registers TFFmpegParser for {MEDIATYPE_Stream, GUID_NULL} at MERIT_NORMAL.
void RegisterFFmpegParser();
