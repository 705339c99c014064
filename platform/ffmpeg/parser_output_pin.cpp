#include "platform/ffmpeg/parser_output_pin.h"

#include <algorithm>
#include <cstring>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/ffmpeg/codec_format.h"
#include "platform/framework/mem_allocator.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace {
// Seconds of media at ordinary rates (25-60 video frames or 20-50 audio
// frames a second), so that one stream waiting for its renderer does not
// starve the others of their first packets.
constexpr std::size_t kQueuePackets = 600;
constexpr std::size_t kQueueBytes = 24u << 20;
constexpr LONG kMinBuffers = 16;
// About ten seconds of pictures.
constexpr int kMaxLeadingNonKeyFrames = 300;
constexpr AVRational kHundredNanoseconds{1, static_cast<int>(UNITS)};
}  // namespace

TParserOutputPin::TParserOutputPin(TBCBaseFilter* filter, TBCCritSec* lock, const wchar_t* name, int streamIndex,
                                   const TMediaType& type, AVRational timeBase, LONG bufferSize)
    : TBCBaseOutputPin(L"Parser output pin", filter, lock, name),
      FStreamIndex(streamIndex),
      FType(type),
      FTimeBase(timeBase),
      FBufferSize(bufferSize),
      FQueue(kQueuePackets, kQueueBytes) {}

TParserOutputPin::~TParserOutputPin() {
  AbortDelivery();
  JoinDelivery();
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
  if (!allocator || !props) return E_POINTER;
  ALLOCATOR_PROPERTIES request = *props;
  request.cBuffers = std::max(request.cBuffers, kMinBuffers);
  request.cbBuffer = std::max(request.cbBuffer, FBufferSize);
  request.cbAlign = std::max<LONG>(request.cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  // Smaller buffers still work (big packets go one-off), none do not.
  return actual.cBuffers >= 1 && actual.cbBuffer >= 1 ? S_OK : E_FAIL;
}

HRESULT TParserOutputPin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

void TParserOutputPin::StartDelivery(REFERENCE_TIME segmentStart, REFERENCE_TIME segmentStop,
                                     REFERENCE_TIME timeOffset) {
  JoinDelivery();
  FQueue.Reset();
  FSegmentStart = segmentStart;
  FSegmentStop = segmentStop;
  FTimeOffset = timeOffset;
  if (IMemAllocator* allocator = Allocator()) allocator->Commit();
  FThread = std::make_unique<TParserWorker>([this] { DeliveryLoop(); });
  FThread->Start();
}

void TParserOutputPin::AbortDelivery() {
  FQueue.Abort();
  if (IMemAllocator* allocator = Allocator()) allocator->Decommit();
}

void TParserOutputPin::JoinDelivery() { FThread.reset(); }

void TParserOutputPin::DeliveryLoop() {
  DeliverNewSegment(FSegmentStart, FSegmentStop, 1.0);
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
        if (DeliverPacket(*packet, discontinuity) != S_OK) {
          FQueue.Close();
          return;
        }
        discontinuity = false;
        break;
    }
  }
}

HRESULT TParserOutputPin::DeliverPacket(const AVPacket& packet, bool discontinuity) {
  const LONG size = std::max(packet.size, 0);
  TComPtr<IMediaSample> sample;
  HRESULT hr = GetSampleFor(size, sample);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  hr = sample->GetPointer(&buffer);
  if (FAILED(hr)) return hr;
  if (size) std::memcpy(buffer, packet.data, static_cast<std::size_t>(size));
  hr = sample->SetActualDataLength(size);
  if (FAILED(hr)) return hr;
  // Our allocators' samples always take the side data (S_FALSE only for a
  // foreign allocator's, whose packets then decode without it).
  hr = CopyPacketSideData(packet, sample.Get());
  if (FAILED(hr)) return hr;

  const std::int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (ts != AV_NOPTS_VALUE) {
    REFERENCE_TIME start = av_rescale_q(ts, FTimeBase, kHundredNanoseconds) - FTimeOffset;
    REFERENCE_TIME stop = start + av_rescale_q(packet.duration, FTimeBase, kHundredNanoseconds);
    sample->SetTime(&start, packet.duration > 0 ? &stop : nullptr);
  } else {
    sample->SetTime(nullptr, nullptr);
  }
  sample->SetSyncPoint((packet.flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
  sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
  sample->SetPreroll(FALSE);
  return Deliver(sample.Get());
}

HRESULT TParserOutputPin::GetSampleFor(LONG size, TComPtr<IMediaSample>& sample) {
  IMediaSample* pooled = nullptr;
  HRESULT hr = GetDeliveryBuffer(&pooled, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  sample = TComPtr<IMediaSample>::Adopt(pooled);
  if (sample->GetSize() >= size) return S_OK;
  sample.Reset();

  // A packet larger than the agreed buffers: a pool of one sample of its own
  // size. The sample keeps its allocator alive until downstream releases it.
  TComPtr<IMemAllocator> oneOff;
  hr = CreateMemoryAllocator(oneOff.Put());
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES request{1, size, 1, 0}, actual{};
  hr = oneOff->SetProperties(&request, &actual);
  if (SUCCEEDED(hr)) hr = oneOff->Commit();
  if (FAILED(hr)) return hr;
  IMediaSample* big = nullptr;
  hr = oneOff->GetBuffer(&big, nullptr, nullptr, 0);
  oneOff->Decommit();  // frees the pool once the sample comes back
  if (FAILED(hr)) return hr;
  sample = TComPtr<IMediaSample>::Adopt(big);
  return S_OK;
}
