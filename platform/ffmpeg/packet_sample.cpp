/*
 * Create wraps a demuxed packet in a sample whose base points straight at the packet's bytes, then
 * copies its side data; the destructor gives the packet to the disposal, if there is one.
 */
#include "platform/ffmpeg/packet_sample.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/ffmpeg/codec_format.h"

// Bases are initialized before members, so packet is read here before it is moved into FPacket.
TPacketSample::TPacketSample(TAVPacketPtr packet, std::shared_ptr<TPacketDisposal> disposal)
    : TBCOwnedSample(packet->data, std::max(packet->size, 0)),
      FPacket(std::move(packet)),
      FDisposal(std::move(disposal)) {}

TPacketSample::~TPacketSample() {
  if (FDisposal) FDisposal->Give(std::move(FPacket));
}

HRESULT TPacketSample::Create(TAVPacketPtr packet, IMediaSample** sample, std::shared_ptr<TPacketDisposal> disposal) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (!packet) return E_POINTER;
  auto* made = new (std::nothrow) TPacketSample(std::move(packet), std::move(disposal));
  if (!made) return E_OUTOFMEMORY;
  // From here a side data failure releases the sample through owned.
  TComPtr<IMediaSample> owned = TComPtr<IMediaSample>::Adopt(made);
  if (const HRESULT hr = CopyPacketSideData(made->Packet(), made); FAILED(hr)) return hr;
  *sample = owned.Detach();
  return S_OK;
}

HRESULT TPacketSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IFFmpegPacket)) {
    *ppv = static_cast<IFFmpegPacket*>(this);
    AddRef();
    return S_OK;
  }
  return TBCOwnedSample::QueryInterface(riid, ppv);
}
