// TParserOutputPin: one output pin of the libavformat parser, carrying the
// packets of one audio, video or subtitle stream (one AVPacket per sample) to a
// decoder, in the packet media type of codec_format.h.
//
// The parser's demux thread pushes the stream's packets into the pin's
// queue; the pin's own delivery thread takes them out and pushes them
// downstream: NewSegment first, then samples (times in 100 ns relative to
// the segment start, sync points for key frames, a discontinuity on the
// first, the packet's side data as blobs), and EndOfStream after the end
// mark. A video pin starts each segment at a key frame: pictures before the
// first one are dropped. Each sample is the packet itself (TPacketSample):
// its bytes are not copied, and no packet is ever cut.
// If downstream refuses a sample (Deliver other than S_OK, e.g. a stopped
// or flushing peer) the pin closes its queue and its thread ends, so the
// demux thread never waits for it again.
// The pin describes its stream as a track (ITrackInfo), so that the graph's
// builder can choose among the file's audio tracks.
//
// Threads: connection and the streaming control (StartDelivery,
// StopDelivery) on the graph thread with the filter's lock held; the
// delivery thread runs DeliveryLoop and touches only the queue and the
// peer (no lock: the fields it reads are set before it
// starts and change only after it was joined). Quality notifications from
// downstream are answered without the filter's lock, since the lock may be
// held by a thread that is waiting for this pin's delivery thread.
#pragma once

#include <atomic>
#include <memory>

#include "platform/dshow/media_type.h"
#include "platform/dshow/track_info.h"
#include "platform/ffmpeg/packet_disposal.h"
#include "platform/ffmpeg/parser_packet_queue.h"
#include "platform/ffmpeg/parser_worker.h"
#include "platform/framework/base_output_pin.h"

extern "C" {
#include <libavutil/rational.h>
}

class TParserOutputPin final : public TBCBaseOutputPin, public ITrackInfo {
 public:
  // type: the pin's only media type; track: how the file describes it.
  TParserOutputPin(TBCBaseFilter* filter, TBCCritSec* lock, const wchar_t* name, int streamIndex,
                   const TMediaType& type, AVRational timeBase, TTrackDescription track);
  ~TParserOutputPin() override;

  FLUVORA_DECLARE_IUNKNOWN
  // Adds ITrackInfo.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT GetTrackDescription(TTrackDescription* description) override;
  HRESULT GetPacketsRead(LONGLONG* packets) override;
  // The demux thread counts each packet of the stream it reads.
  void CountPacketRead() { FPacketsRead.fetch_add(1, std::memory_order_relaxed); }

  // S_OK for the pin's own type (major, sub and format type), S_FALSE else.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;
  // What downstream asks for, at least one buffer of one byte: the samples
  // do not come from the allocator.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
  // Lock-free: see the header comment.
  HRESULT Notify(IBaseFilter* self, Quality q) override;

  int StreamIndex() const { return FStreamIndex; }
  TPacketQueue& Queue() { return FQueue; }

  // Starts the delivery thread for a segment played at rate. timeOffset
  // (100 ns) is subtracted from every packet time: the file's start time
  // plus the segment start. Spent packets go to disposal.
  void StartDelivery(REFERENCE_TIME segmentStart, REFERENCE_TIME segmentStop, double rate,
                     REFERENCE_TIME timeOffset, std::shared_ptr<TPacketDisposal> disposal);
  // Unblocks the delivery thread (queue aborted) without waiting for it;
  // the caller releases downstream first (DeliverBeginFlush) if the peer
  // may be blocking in Receive.
  void AbortDelivery();
  // Waits for the delivery thread after AbortDelivery, or after it ended.
  void JoinDelivery();

 private:
  void DeliveryLoop();
  HRESULT DeliverPacket(TAVPacketPtr packet, bool discontinuity);

  const int FStreamIndex;
  const TMediaType FType;
  const AVRational FTimeBase;
  const TTrackDescription FTrack;
  std::atomic<LONGLONG> FPacketsRead{0};
  TPacketQueue FQueue;
  // Set by StartDelivery before the thread starts; read by it.
  REFERENCE_TIME FSegmentStart = 0;
  REFERENCE_TIME FSegmentStop = 0;
  double FSegmentRate = 1.0;
  REFERENCE_TIME FTimeOffset = 0;
  std::shared_ptr<TPacketDisposal> FDisposal;
  std::unique_ptr<TParserWorker> FThread;  // graph thread only
};
