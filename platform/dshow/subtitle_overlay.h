// ISubtitleOverlay: how the video window asks the subtitle renderer what
// to draw over the picture. The window scales the picture to its display
// area first and then asks for the subtitles at that area's size, so text
// is rasterised at the pixels it is shown at (sharp at any window size and
// in full screen) and bitmap subtitles are scaled with the picture.
// Declared here so that the window (Qt) and the renderer (libass) know
// the seam and not each other; the renderer filter answers it through
// QueryInterface on its IBaseFilter.
//
// Threads: GetOverlay and SetChangeSink from any thread (the window's main
// thread). The renderer calls the sink on its streaming thread or the graph
// thread that flushes it, under a lock of its own that SetChangeSink takes
// too: once SetChangeSink returns, the old sink is not called again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/types.h"

// One image to blend: premultiplied ARGB pixels (0xAARRGGBB words, the
// layout of QImage::Format_ARGB32_Premultiplied), rows top-down, at X, Y
// in the display area.
struct TSubtitleImage {
  int X = 0, Y = 0, Width = 0, Height = 0;
  std::vector<std::uint32_t> Pixels;  // Width * Height
};

// What to draw over one picture shown at Width x Height: no images when no
// subtitle is on screen.
struct TSubtitleOverlay {
  int Width = 0, Height = 0;
  std::vector<TSubtitleImage> Images;
};

class ISubtitleChangeSink {  // plain C++ interface, not COM
 public:
  // The events changed (new ones came, a flush dropped them): what an
  // earlier GetOverlay gave may be out of date. Must not call back into the
  // renderer or the graph.
  virtual void SubtitlesChanged() = 0;

 protected:
  ~ISubtitleChangeSink() = default;
};

FLUVORA_INTERFACE(ISubtitleOverlay, 0x9E2B6D14, 0x3A7C, 0x4E51, 0xB0, 0x86, 0x2F, 0x4D, 0x17, 0xC9, 0x5A, 0x30);
struct ISubtitleOverlay : IUnknown {
  static constexpr GUID IID = IID_ISubtitleOverlay;
  using Base = IUnknown;

  // The subtitles on screen at time (100 ns, segment-relative: the start
  // time of the picture shown) for a picture of videoWidth x videoHeight
  // shown at width x height. The same overlay object comes back while
  // nothing changed, so a caller may cache by pointer. E_POINTER for a null
  // overlay, E_INVALIDARG for a size that is not positive.
  virtual HRESULT GetOverlay(REFERENCE_TIME time, int width, int height, int videoWidth, int videoHeight,
                             std::shared_ptr<const TSubtitleOverlay>* overlay) = 0;
  // Null detaches; the sink must outlive its attachment.
  virtual HRESULT SetChangeSink(ISubtitleChangeSink* sink) = 0;
  // Events the renderer received since it was created.
  virtual HRESULT GetEventsReceived(LONGLONG* events) = 0;

 protected:
  ~ISubtitleOverlay() = default;
};
