// TFrameSample: a picture sample whose bytes are a decoded AVFrame's own,
// so the video decoder hands a picture that is already in the output's
// layout and size to the renderer without copying it. A consumer that asks
// for IPicturePlanes reads the frame's planes where they are; GetPointer
// still gives the whole picture in the media type's contiguous layout, by
// copying it once into a buffer of the sample's own.
//
// The sample holds a reference to the frame until its last reference goes,
// whichever thread drops it.
//
// Threads: as any sample, used by one thread at a time; the count is atomic.
#pragma once

#include <memory>

#include "platform/dshow/video_format.h"
#include "platform/ffmpeg/ffmpeg_ptr.h"
#include "platform/framework/media_sample_base.h"

class TFrameSample final : public TBCOwnedSample, public IPicturePlanes {
 public:
  // Whether frame can be presented as it is in format: the same pixel
  // layout and size, rows top-down.
  static bool Fits(const AVFrame& frame, const TPictureFormat& format);
  // A sample with one reference for the caller, owning frame, which Fits
  // format; E_INVALIDARG when it does not, E_OUTOFMEMORY.
  static HRESULT Create(TAVFramePtr frame, const TPictureFormat& format, IMediaSample** sample);

  // IUnknown: IPicturePlanes besides the base's interfaces.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return TBCOwnedSample::AddRef(); }
  ULONG Release() override { return TBCOwnedSample::Release(); }

  // The picture in the media type's layout: copied on the first call.
  // E_OUTOFMEMORY when no buffer can be had for it.
  HRESULT GetPointer(BYTE** buffer) override;

  // IPicturePlanes
  HRESULT GetPlanes(const BYTE* planes[3], LONG strides[3]) override;

 private:
  TFrameSample(TAVFramePtr frame, const TPictureFormat& format);
  ~TFrameSample() override = default;

  const TAVFramePtr FFrame;
  const TPictureFormat FFormat;
  std::unique_ptr<BYTE[]> FContiguous;  // made by the first GetPointer
};
