/*
 * Wraps a decoded frame as a media sample. Create admits only a frame that passes Fits, so the
 * later calls read its planes without checking them again. GetPlanes lends the frame's own
 * pointers, while GetPointer fills FContiguous once and returns that same buffer afterwards.
 */
#include "platform/ffmpeg/frame_sample.h"

#include <new>

#include "platform/ffmpeg/decoder_picture_converter.h"

bool TFrameSample::Fits(const AVFrame& frame, const TPictureFormat& format) {
  if (format.BottomUp || frame.width != format.Width || frame.height != format.Height) return false;
  if (static_cast<AVPixelFormat>(frame.format) != PixelFormatOf(format.Layout)) return false;
  // I420 needs all three planes, any other layout only the first. A negative linesize, FFmpeg's
  // way of storing rows bottom-up, is refused along with zero.
  const int planes = format.Layout == TPixelLayout::I420 ? 3 : 1;
  for (int i = 0; i < planes; ++i)
    if (!frame.data[i] || frame.linesize[i] <= 0) return false;
  return true;
}

// The base gets the size but no data pointer, since the contiguous bytes do not exist until
// GetPointer makes them.
TFrameSample::TFrameSample(TAVFramePtr frame, const TPictureFormat& format)
    : TBCOwnedSample(nullptr, static_cast<LONG>(format.ImageSize())), FFrame(std::move(frame)), FFormat(format) {}

HRESULT TFrameSample::Create(TAVFramePtr frame, const TPictureFormat& format, IMediaSample** sample) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (!frame || !Fits(*frame, format)) return E_INVALIDARG;
  auto* made = new (std::nothrow) TFrameSample(std::move(frame), format);
  if (!made) return E_OUTOFMEMORY;
  *sample = made;
  return S_OK;
}

HRESULT TFrameSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IPicturePlanes)) {
    *ppv = static_cast<IPicturePlanes*>(this);
    AddRef();
    return S_OK;
  }
  return TBCOwnedSample::QueryInterface(riid, ppv);
}

HRESULT TFrameSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = nullptr;
  if (!FContiguous) {
    const std::size_t size = FFormat.ImageSize();
    std::unique_ptr<BYTE[]> copy(new (std::nothrow) BYTE[size]);
    if (!copy) return E_OUTOFMEMORY;
    // The frame fits the format, so this is a plane-by-plane copy.
    TPictureConverter converter(FFormat);
    if (!converter.Convert(*FFrame, copy.get(), size)) return E_UNEXPECTED;
    // Stored only after a full conversion, so a failed call leaves FContiguous empty and the next
    // call tries again.
    FContiguous = std::move(copy);
  }
  *buffer = FContiguous.get();
  return S_OK;
}

HRESULT TFrameSample::GetPlanes(const BYTE* planes[3], LONG strides[3]) {
  if (!planes || !strides) return E_POINTER;
  const int count = FFormat.Layout == TPixelLayout::I420 ? 3 : 1;
  for (int i = 0; i < 3; ++i) {
    planes[i] = i < count ? FFrame->data[i] : nullptr;
    strides[i] = i < count ? FFrame->linesize[i] : 0;
  }
  return S_OK;
}
