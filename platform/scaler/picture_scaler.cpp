#include "platform/scaler/picture_scaler.h"

#include <algorithm>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {
// A picture as libswscale sees it: any pixel format, up to four planes.
struct TAVPicture {
  AVPixelFormat Format = AV_PIX_FMT_NONE;
  int Width = 0, Height = 0;
  std::uint8_t* Planes[4] = {};
  int Strides[4] = {};
  AVColorSpace ColorSpace = AVCOL_SPC_UNSPECIFIED;  // unspecified: BT.601
  bool FullRange = false;
};

TAVPicture FromView(const TPictureView& view) {
  TAVPicture picture;
  picture.Width = view.Width;
  picture.Height = view.Height;
  for (int i = 0; i < 3; ++i) {
    picture.Planes[i] = view.Planes[i];
    picture.Strides[i] = view.Strides[i];
  }
  if (view.Layout == TPixelLayout::I420) {
    picture.Format = AV_PIX_FMT_YUV420P;
    picture.ColorSpace = view.Matrix == TColorMatrix::Bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
    picture.FullRange = view.FullRange;
  } else {
    picture.Format = AV_PIX_FMT_BGRA;  // colour is not read for RGB
  }
  return picture;
}

TAVPicture FromFrame(const AVFrame& frame) {
  TAVPicture picture;
  picture.Format = static_cast<AVPixelFormat>(frame.format);
  picture.Width = frame.width;
  picture.Height = frame.height;
  for (int i = 0; i < 4; ++i) {
    picture.Planes[i] = frame.data[i];
    picture.Strides[i] = frame.linesize[i];
  }
  picture.ColorSpace = frame.colorspace;
  picture.FullRange = frame.color_range == AVCOL_RANGE_JPEG;
  return picture;
}

// libswscale's frame interface takes references on both pictures; these
// memory blocks belong to the caller, so their buffers free nothing.
void KeepBytes(void*, std::uint8_t*) {}

bool Wrap(const TAVPicture& picture, AVFrame* frame) {
  av_frame_unref(frame);
  frame->format = picture.Format;
  frame->width = picture.Width;
  frame->height = picture.Height;
  for (int i = 0; i < 4; ++i) {
    frame->data[i] = picture.Planes[i];
    frame->linesize[i] = picture.Strides[i];
  }
  frame->buf[0] = av_buffer_create(picture.Planes[0], 1, KeepBytes, nullptr, 0);
  return frame->buf[0] != nullptr;
}
}  // namespace

struct TPictureScaler::TState {
  struct TKey {
    AVPixelFormat SrcFormat = AV_PIX_FMT_NONE, DstFormat = AV_PIX_FMT_NONE;
    int SrcWidth = 0, SrcHeight = 0, DstWidth = 0, DstHeight = 0;
    AVColorSpace ColorSpace = AVCOL_SPC_UNSPECIFIED;
    bool FullRange = false;
    bool operator==(const TKey&) const = default;
  };
  struct TContextFree {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
  };
  struct TFrameFree {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
  };

  [[nodiscard]] bool Prepare(const TKey& key);
  [[nodiscard]] bool Scale(const TAVPicture& src, const TAVPicture& dst);

  std::unique_ptr<SwsContext, TContextFree> Context;
  TKey Key;  // what Context was made for
  // Reused wrappers around the callers' planes.
  std::unique_ptr<AVFrame, TFrameFree> Src{av_frame_alloc()}, Dst{av_frame_alloc()};
};

bool TPictureScaler::TState::Prepare(const TKey& key) {
  if (Context && key == Key) return true;
  Context.reset(sws_alloc_context());
  if (!Context) return false;
  SwsContext* c = Context.get();
  // An explicit slice thread count, from the CPUs this process may run on
  // (av_cpu_count follows the affinity mask): left automatic (0) with one
  // CPU, libswscale 5.1 loses 944 bytes per context. At most four: on a
  // busy machine four slices convert a 1080p picture faster than one per CPU.
  const int threads = std::clamp(av_cpu_count(), 1, 4);
  const bool set = av_opt_set_int(c, "srcw", key.SrcWidth, 0) >= 0 && av_opt_set_int(c, "srch", key.SrcHeight, 0) >= 0 &&
                   av_opt_set_int(c, "src_format", key.SrcFormat, 0) >= 0 &&
                   av_opt_set_int(c, "dstw", key.DstWidth, 0) >= 0 && av_opt_set_int(c, "dsth", key.DstHeight, 0) >= 0 &&
                   av_opt_set_int(c, "dst_format", key.DstFormat, 0) >= 0 &&
                   av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0) >= 0 &&
                   av_opt_set_int(c, "threads", threads, 0) >= 0;
  if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
    Context.reset();
    return false;
  }
  // Unspecified colour spaces fall back to libswscale's default (BT.601);
  // an RGB source ignores the details.
  sws_setColorspaceDetails(c, sws_getCoefficients(key.ColorSpace), key.FullRange ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  Key = key;
  return true;
}

bool TPictureScaler::TState::Scale(const TAVPicture& src, const TAVPicture& dst) {
  if (!Src || !Dst || src.Width <= 0 || src.Height <= 0 || dst.Width <= 0 || dst.Height <= 0 || !src.Planes[0] ||
      !dst.Planes[0])
    return false;
  const TKey key{src.Format, dst.Format, src.Width, src.Height, dst.Width, dst.Height, src.ColorSpace, src.FullRange};
  if (!Prepare(key)) return false;
  const bool ok = Wrap(src, Src.get()) && Wrap(dst, Dst.get()) && sws_scale_frame(Context.get(), Dst.get(), Src.get()) >= 0;
  av_frame_unref(Src.get());
  av_frame_unref(Dst.get());
  return ok;
}

TPictureScaler::TPictureScaler() : FState(std::make_unique<TState>()) {}

TPictureScaler::~TPictureScaler() = default;

bool TPictureScaler::Scale(const TPictureView& src, const TPictureView& dst) {
  return FState->Scale(FromView(src), FromView(dst));
}

bool TPictureScaler::Scale(const AVFrame& src, const TPictureView& dst) {
  return FState->Scale(FromFrame(src), FromView(dst));
}
