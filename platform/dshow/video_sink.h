// The seam between the video renderer and whatever shows its pictures: the
// renderer hands each presented frame to an IVideoFrameSink (the window's
// video area), and the window reaches the renderer through
// IVideoRendererControl, a COM interface on the renderer filter. Declared
// here, below both, so that the window and the programs know the seam
// without the renderers (platform/render implements it).
//
// Threads: PresentFrame and ClearFrame run on the renderer's streaming
// thread (PresentFrame also on the caller of Repaint, ClearFrame on the
// graph thread that disconnects the pin); SetFrameSink, GetStatistics and
// Repaint may be called from any thread. The renderer never calls the sink
// while holding its own state lock, only under its presentation lock, which
// serialises PresentFrame, ClearFrame and SetFrameSink: once SetFrameSink
// returns, the old sink is no longer called.
#pragma once

#include <cstdint>

#include "platform/dshow/dshow.h"
#include "platform/dshow/video_format.h"

// One picture as the renderer presents it, rows top-down: RGB32 (BGRA
// bytes, QImage::Format_RGB32 layout on little-endian) in plane 0, or I420
// with Y in plane 0 and U, V at half width and height. The bytes belong to
// the renderer's sample and are valid only during the call.
struct TVideoFrame {
  TPixelLayout Layout = TPixelLayout::Rgb32;
  int Width = 0, Height = 0;     // pixels
  int Stride = 0;                // bytes per row of plane 0 (negative: rows run backwards in memory)
  const std::uint8_t* Data = nullptr;  // plane 0, first (top) row
  const std::uint8_t* U = nullptr;     // I420 only
  const std::uint8_t* V = nullptr;     // I420 only
  int ChromaStride = 0;                // I420: bytes per row of U and V
  TColorMatrix Matrix = TColorMatrix::Bt601;  // I420: how to turn it into RGB
  bool FullRange = false;
  int AspectX = 1, AspectY = 1;  // display aspect ratio of the picture
  REFERENCE_TIME Time = 0;       // sample start time (segment-relative)
};

class IVideoFrameSink {          // plain C++ interface, not COM
 public:
  // Called on the renderer's streaming thread for each frame shown (and again to repaint); must copy what it keeps and must not call into the graph.
  virtual void PresentFrame(const TVideoFrame& frame) = 0;
  // The renderer's input was disconnected or the graph cleared: show black.
  virtual void ClearFrame() = 0;

 protected:
  ~IVideoFrameSink() = default;
};

inline constexpr GUID IID_IVideoRendererControl = {
    0xC1917E78, 0x26DA, 0x4507, {0xAE, 0xEF, 0x94, 0x04, 0x37, 0x14, 0x15, 0xE3}};

// COM interface on the video renderer filter (QueryInterface on its IBaseFilter).
struct IVideoRendererControl : IUnknown {
  static constexpr GUID IID = IID_IVideoRendererControl;
  using Base = IUnknown;

  virtual HRESULT SetFrameSink(IVideoFrameSink* sink) = 0;   // null detaches; the sink must outlive its attachment
  virtual HRESULT GetStatistics(LONGLONG* framesShown, LONGLONG* framesDropped) = 0;
  virtual HRESULT Repaint() = 0;  // presents the last frame again (if any) to the sink

 protected:
  ~IVideoRendererControl() = default;
};
