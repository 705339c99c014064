/*
 * Fills an encoder context and a one-rectangle subtitle from the box, then encodes it to a packet.
 * For DVB a second, empty subtitle goes through the same context. The stream parameters are copied
 * last, from the opened context.
 */
#include "tests/platform/ffmpeg/bitmap_subtitle_encoding.h"

namespace {

bool Encode(AVCodecContext* context, const AVSubtitle& subtitle, std::vector<std::uint8_t>* out) {
  // The encoder writes into a buffer of fixed size, here 64 KiB, and the vector is then cut to the
  // bytes written. A size of zero counts as failure.
  out->resize(1 << 16);
  const int size = avcodec_encode_subtitle(context, out->data(), static_cast<int>(out->size()), &subtitle);
  if (size <= 0) return false;
  out->resize(static_cast<std::size_t>(size));
  return true;
}

}  // namespace

bool EncodeBitmapSubtitles(AVCodecID id, const TBitmapSubtitleBox& box, TEncodedBitmapSubtitles* out,
                           std::string* error) {
  const AVCodec* codec = avcodec_find_encoder(id);
  // The comma expression sets the message first and then returns false.
  if (!codec) return *error = std::string("no ") + avcodec_get_name(id) + " encoder", false;
  TAVCodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return *error = "out of memory", false;
  context->width = box.CanvasWidth;
  context->height = box.CanvasHeight;
  context->time_base = AVRational{1, 1000};
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return *error = "the encoder does not open", false;
  // Each pixel is index 1, the opaque white palette entry. Rows are packed, so the line size is
  // the width.
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(box.Width) * box.Height, 1);
  std::uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
  AVSubtitleRect rect{};
  rect.x = box.X;
  rect.y = box.Y;
  rect.w = box.Width;
  rect.h = box.Height;
  rect.nb_colors = 4;
  rect.type = SUBTITLE_BITMAP;
  rect.data[0] = indices.data();
  rect.linesize[0] = box.Width;
  rect.data[1] = reinterpret_cast<std::uint8_t*>(palette);
  AVSubtitleRect* rects[] = {&rect};
  AVSubtitle subtitle{};
  subtitle.end_display_time = static_cast<std::uint32_t>(box.DurationMs);
  subtitle.num_rects = 1;
  subtitle.rects = rects;
  if (!Encode(context.get(), subtitle, &out->Box)) return *error = "encoding the box failed", false;
  if (id == AV_CODEC_ID_DVB_SUBTITLE) {
    // With no rectangles, this encodes a page that shows nothing.
    AVSubtitle clear{};
    if (!Encode(context.get(), clear, &out->Clear)) return *error = "encoding the clearing page failed", false;
  }
  out->Parameters = MakeAVCodecParameters();
  if (!out->Parameters || avcodec_parameters_from_context(out->Parameters.get(), context.get()) < 0)
    return *error = "no stream parameters", false;
  return true;
}
