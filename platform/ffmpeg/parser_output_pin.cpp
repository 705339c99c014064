#include "platform/ffmpeg/parser_output_pin.h"

#include <utility>

#include <algorithm>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/ffmpeg/packet_sample.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace {
// Seconds of media at ordinary rates (25-60 video frames or 20-50 audio
// frames a second), so that one stream waiting for its renderer does not
// starve the others of their first packets.
constexpr std::size_t kQueuePackets = 600;
constexpr std::size_t kQueueBytes = 24u << 20;
// About ten seconds of pictures.
constexpr int kMaxLeadingNonKeyFrames = 300;
constexpr AVRational kHundredNanoseconds{1, static_cast<int>(UNITS)};
}  // namespace

TParserOutputPin::TParserOutputPin(TBCBaseFilter* filter, TBCCritSec* lock, const wchar_t* name, int streamIndex,
                                   const TMediaType& type, AVRational timeBase, TTrackDescription track)
    : TBCBaseOutputPin(L"Parser output pin", filter, lock, name),
      FStreamIndex(streamIndex),
      FType(type),
      FTimeBase(timeBase),
      FTrack(std::move(track)),
      FQueue(kQueuePackets, kQueueBytes) {}

TParserOutputPin::~TParserOutputPin() {
  AbortDelivery();
  JoinDelivery();
}

HRESULT TParserOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_ITrackInfo)) return GetInterface(static_cast<ITrackInfo*>(this), ppv);
  return TBCBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TParserOutputPin::GetTrackDescription(TTrackDescription* description) {
  if (!description) return E_POINTER;
  *description = FTrack;
  return S_OK;
}

HRESULT TParserOutputPin::GetPacketsRead(LONGLONG* packets) {
  if (!packets) return E_POINTER;
  *packets = FPacketsRead.load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT TParserOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  return IsEqualGUID(mt->majortype, FType.majortype) && IsEqualGUID(mt->subtype, FType.subtype) &&
                 IsEqualGUID(mt->formattype, FType.formattype)
             ? S_OK
             : S_FALSE;
}

HRESULT TParserOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  FreeMediaType(*mt);
  return CopyMediaType(mt, &FType);
}

HRESULT TParserOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  // Samples carry the packets' own memory (TPacketSample).
  return AgreeOwnSampleBuffers(allocator, props);
}

HRESULT TParserOutputPin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

void TParserOutputPin::StartDelivery(REFERENCE_TIME segmentStart, REFERENCE_TIME segmentStop, double rate,
                                     REFERENCE_TIME timeOffset, std::shared_ptr<TPacketDisposal> disposal) {
  JoinDelivery();
  FQueue.Reset();
  FSegmentStart = segmentStart;
  FSegmentStop = segmentStop;
  FSegmentRate = rate;
  FTimeOffset = timeOffset;
  FDisposal = std::move(disposal);
  FThread = std::make_unique<TParserWorker>([this] { DeliveryLoop(); });
  FThread->Start();
}

void TParserOutputPin::AbortDelivery() {
  FQueue.Abort();
}

void TParserOutputPin::JoinDelivery() { FThread.reset(); }

void TParserOutputPin::DeliveryLoop() {
  DeliverNewSegment(FSegmentStart, FSegmentStop, FSegmentRate);
  bool discontinuity = true;
  // Demuxers that seek by byte position (MPEG program streams) may land
  // inside a group of pictures: a decoder can do nothing with the pictures
  // before the next key frame, so they are skipped, up to a bound in case a
  // stream marks no key frames at all.
  int skippableLeft = IsEqualGUID(FType.majortype, MEDIATYPE_Video) ? kMaxLeadingNonKeyFrames : 0;
  for (;;) {
    TAVPacketPtr packet;
    switch (FQueue.Pop(packet)) {
      case TPacketQueue::EPop::Aborted:
        return;
      case TPacketQueue::EPop::EndOfStream:
        DeliverEndOfStream();
        return;
      case TPacketQueue::EPop::Packet:
        if (skippableLeft > 0) {
          if (!(packet->flags & AV_PKT_FLAG_KEY)) {
            --skippableLeft;
            break;
          }
          skippableLeft = 0;
        }
        if (DeliverPacket(std::move(packet), discontinuity) != S_OK) {
          FQueue.Close();
          return;
        }
        discontinuity = false;
        break;
    }
  }
}

HRESULT TParserOutputPin::DeliverPacket(TAVPacketPtr packet, bool discontinuity) {
  const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  const std::int64_t duration = packet->duration;
  const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  // The packet's own bytes travel downstream: no copy, and no packet is
  // too large for a buffer.
  IMediaSample* made = nullptr;
  const HRESULT hr = TPacketSample::Create(std::move(packet), &made, FDisposal);
  if (FAILED(hr)) return hr;
  const TComPtr<IMediaSample> sample = TComPtr<IMediaSample>::Adopt(made);
  if (ts != AV_NOPTS_VALUE) {
    REFERENCE_TIME start = av_rescale_q(ts, FTimeBase, kHundredNanoseconds) - FTimeOffset;
    REFERENCE_TIME stop = start + av_rescale_q(duration, FTimeBase, kHundredNanoseconds);
    sample->SetTime(&start, duration > 0 ? &stop : nullptr);
  }
  sample->SetSyncPoint(key ? TRUE : FALSE);
  sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
  return Deliver(sample.Get());
}
