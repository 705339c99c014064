// TPacketSample: a media sample whose bytes are a demuxed AVPacket's own,
// so the parser hands packets downstream without copying them, and a
// decoder that asks for IFFmpegPacket takes a reference to the packet
// (data and side data) instead of copying the bytes back out.
//
// The sample owns the packet: the packet's buffer lives until the last
// reference to the sample goes, whichever thread drops it; with a disposal,
// the packet is then handed to it to be freed on the thread that made it.
// Its size is the packet's, so no packet is ever cut; the actual length may
// be lowered.
// The packet's side data is also offered as the sample's blobs
// (IMediaSideData), the way pooled samples carry it.
//
// Threads: as any sample, used by one thread at a time; the count is atomic.
#pragma once


#include <memory>

#include "platform/ffmpeg/ffmpeg_ptr.h"
#include "platform/ffmpeg/packet_disposal.h"
#include "platform/framework/media_sample_base.h"

// The demuxed packet behind a sample, asked for with QueryInterface. Our
// own interface. Packet stays valid while the caller holds the interface;
// its bytes are the sample's only while the actual length is the packet's
// size.
// {D6C11A33-C30A-4C73-B9A1-2F3142EC1FF5}
FLUVORA_INTERFACE(IFFmpegPacket, 0xD6C11A33, 0xC30A, 0x4C73, 0xB9, 0xA1, 0x2F, 0x31, 0x42, 0xEC, 0x1F, 0xF5);
struct IFFmpegPacket : IUnknown {
  static constexpr GUID IID = IID_IFFmpegPacket;
  using Base = IUnknown;
  virtual const AVPacket& Packet() const = 0;

 protected:
  ~IFFmpegPacket() = default;
};

class TPacketSample final : public TBCOwnedSample, public IFFmpegPacket {
 public:
  // A sample with one reference for the caller, owning packet (given to
  // disposal at the end, when there is one); E_POINTER without a packet,
  // E_OUTOFMEMORY, or the side data's failure.
  static HRESULT Create(TAVPacketPtr packet, IMediaSample** sample,
                        std::shared_ptr<TPacketDisposal> disposal = nullptr);

  // IUnknown: IFFmpegPacket besides the base's interfaces.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return TBCOwnedSample::AddRef(); }
  ULONG Release() override { return TBCOwnedSample::Release(); }

  // IFFmpegPacket
  const AVPacket& Packet() const override { return *FPacket; }

 private:
  TPacketSample(TAVPacketPtr packet, std::shared_ptr<TPacketDisposal> disposal);
  ~TPacketSample() override;

  TAVPacketPtr FPacket;  // set for the sample's whole life
  const std::shared_ptr<TPacketDisposal> FDisposal;
};
