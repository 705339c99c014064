// TPictureScaler: converts and scales one picture into another in a single
// libswscale pass (bilinear), on libswscale's slice threads, so that a
// change of size and of pixel format costs one walk over the pixels. The
// video decoder turns its frames into the connected output format with it;
// the window turns presented pictures into display-sized RGB with it. It
// sits here, below both, as the one piece of libswscale they share.
//
// The context is kept while sizes, formats and colour stay the same and
// made again when one changes.
//
// Threads: not locked; one owner at a time (the decoder under its streaming
// lock, the window's sink on the renderer's streaming thread). Its slice
// threads are its own and idle between calls.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

// A picture in memory that the scaler reads or writes; it does not own the
// bytes. Plane strides in bytes; colour is read for a YUV source only.
struct TPictureView {
  AVPixelFormat Format = AV_PIX_FMT_NONE;
  int Width = 0, Height = 0;
  std::uint8_t* Planes[4] = {};
  int Strides[4] = {};
  AVColorSpace ColorSpace = AVCOL_SPC_UNSPECIFIED;  // unspecified: BT.601
  bool FullRange = false;
};

class TPictureScaler {
 public:
  TPictureScaler();
  ~TPictureScaler();
  TPictureScaler(const TPictureScaler&) = delete;
  TPictureScaler& operator=(const TPictureScaler&) = delete;

  // Writes src into dst (RGB output is full range); false when libswscale
  // cannot convert between the two (format, size) or runs out of memory.
  [[nodiscard]] bool Scale(const TPictureView& src, const TPictureView& dst);

 private:
  struct TKey {
    AVPixelFormat SrcFormat = AV_PIX_FMT_NONE, DstFormat = AV_PIX_FMT_NONE;
    int SrcWidth = 0, SrcHeight = 0, DstWidth = 0, DstHeight = 0;
    AVColorSpace ColorSpace = AVCOL_SPC_UNSPECIFIED;
    bool FullRange = false;
    bool operator==(const TKey&) const = default;
  };
  [[nodiscard]] bool Prepare(const TKey& key);

  struct TContextFree {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
  };
  struct TFrameFree {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
  };
  std::unique_ptr<SwsContext, TContextFree> FContext;
  TKey FKey;  // what FContext was made for
  std::unique_ptr<AVFrame, TFrameFree> FSrc, FDst;  // reused wrappers around the callers' planes
};
