#include "platform/rtl/picture_scaler.h"

#include <algorithm>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
}

namespace {
// libswscale's frame interface takes references on both pictures; these
// memory blocks belong to the caller, so their buffers free nothing.
void KeepBytes(void*, std::uint8_t*) {}

bool Wrap(const TPictureView& view, AVFrame* frame) {
  av_frame_unref(frame);
  frame->format = view.Format;
  frame->width = view.Width;
  frame->height = view.Height;
  for (int i = 0; i < 4; ++i) {
    frame->data[i] = view.Planes[i];
    frame->linesize[i] = view.Strides[i];
  }
  // The size of 1 is nominal: this buffer only marks the frame as reference-counted, with its data
  // already supplied.
  frame->buf[0] = av_buffer_create(view.Planes[0], 1, KeepBytes, nullptr, 0);
  return frame->buf[0] != nullptr;
}
}  // namespace

TPictureScaler::TPictureScaler() : FSrc(av_frame_alloc()), FDst(av_frame_alloc()) {}

TPictureScaler::~TPictureScaler() = default;

bool TPictureScaler::Prepare(const TKey& key) {
  if (FContext && key == FKey) return true;
  FContext.reset(sws_alloc_context());
  if (!FContext) return false;
  SwsContext* c = FContext.get();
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
    FContext.reset();
    return false;
  }
  // Unspecified colour spaces fall back to libswscale's default (BT.601);
  // an RGB source ignores the details.
  sws_setColorspaceDetails(c, sws_getCoefficients(key.ColorSpace), key.FullRange ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  FKey = key;
  return true;
}

bool TPictureScaler::Scale(const TPictureView& src, const TPictureView& dst) {
  if (!FSrc || !FDst || src.Width <= 0 || src.Height <= 0 || dst.Width <= 0 || dst.Height <= 0 || !src.Planes[0] ||
      !dst.Planes[0])
    return false;
  const TKey key{src.Format, dst.Format, src.Width, src.Height, dst.Width, dst.Height, src.ColorSpace, src.FullRange};
  if (!Prepare(key)) return false;
  const bool ok = Wrap(src, FSrc.get()) && Wrap(dst, FDst.get()) && sws_scale_frame(FContext.get(), FDst.get(), FSrc.get()) >= 0;
  // Also reached after a failed Wrap or scaling, so neither frame still points at the caller's
  // memory on return.
  av_frame_unref(FSrc.get());
  av_frame_unref(FDst.get());
  return ok;
}
