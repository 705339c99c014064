// make_bitmap_subtitle_clip IN OUT: writes OUT, a Matroska file with IN's
// picture (its first video stream, copied) and a DVD subtitle track of one
// box (bitmap_subtitle_encoding.h) shown from 1 to 3 s. The ffmpeg tool
// cannot make bitmap subtitles from text, so the test media step runs this.
// Exit 0 on success, 1 with a message otherwise.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/platform/ffmpeg/bitmap_subtitle_encoding.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Copies one video stream packet by packet into a new muxer and slips in a single, already encoded
// subtitle packet where the pictures reach its time. Control runs straight through main: open the
// input, encode the box at the picture's size, describe both output streams, write the header, the
// packets, then the trailer. Checked failures return early through Fail, so smart pointers own
// both contexts; the output's deleter closes the file first, because freeing the context does not
// close it.
struct TOutputDeleter {
  void operator()(AVFormatContext* context) const {
    // pb is still null when main returns before avio_open has succeeded.
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};

int Fail(const std::string& why) {
  std::fprintf(stderr, "make_bitmap_subtitle_clip: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: make_bitmap_subtitle_clip IN OUT");
  AVFormatContext* rawIn = nullptr;
  // A failed open frees the context itself, so ownership is taken only after success.
  if (avformat_open_input(&rawIn, argv[1], nullptr, nullptr) < 0) return Fail(std::string("cannot open ") + argv[1]);
  const TAVFormatContextPtr in(rawIn);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return Fail("no stream information");
  const int video = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return Fail("no video stream");
  const AVCodecParameters* picture = in->streams[video]->codecpar;

  TBitmapSubtitleBox box;
  box.CanvasWidth = picture->width;
  box.CanvasHeight = picture->height;
  TEncodedBitmapSubtitles encoded;
  std::string error;
  if (!EncodeBitmapSubtitles(AV_CODEC_ID_DVD_SUBTITLE, box, &encoded, &error)) return Fail(error);

  AVFormatContext* rawOut = nullptr;
  if (avformat_alloc_output_context2(&rawOut, nullptr, "matroska", argv[2]) < 0) return Fail("no Matroska muxer");
  const std::unique_ptr<AVFormatContext, TOutputDeleter> out(rawOut);
  AVStream* outVideo = avformat_new_stream(out.get(), nullptr);
  AVStream* outSubtitle = avformat_new_stream(out.get(), nullptr);
  if (!outVideo || !outSubtitle) return Fail("out of memory");
  avcodec_parameters_copy(outVideo->codecpar, picture);
  // The input container's tag may mean nothing in Matroska; 0 lets the muxer choose its own.
  outVideo->codecpar->codec_tag = 0;
  outVideo->time_base = in->streams[video]->time_base;
  avcodec_parameters_copy(outSubtitle->codecpar, encoded.Parameters.get());
  // Only a request: writing the header may change a stream's time base, so packets are rescaled to
  // whatever the stream holds afterwards.
  outSubtitle->time_base = AVRational{1, 1000};
  outSubtitle->disposition = AV_DISPOSITION_DEFAULT;
  av_dict_set(&outSubtitle->metadata, "language", "eng", 0);
  // OUT is first touched here, so an input without video or a failed encoding leaves an existing
  // file alone.
  if (avio_open(&out->pb, argv[2], AVIO_FLAG_WRITE) < 0) return Fail(std::string("cannot write ") + argv[2]);
  if (avformat_write_header(out.get(), nullptr) < 0) return Fail("the header cannot be written");

  const AVStream* inVideo = in->streams[video];
  // In milliseconds, 0 if unknown: a start_time of 126000 at 1/90000 gives 1400, so the subtitle
  // is due at 2400.
  const std::int64_t start = inVideo->start_time == AV_NOPTS_VALUE
                                 ? 0
                                 : av_rescale_q(inVideo->start_time, inVideo->time_base, AVRational{1, 1000});
  const TAVPacketPtr packet = MakeAVPacket();
  bool subtitleWritten = false;
  const auto writeSubtitle = [&]() -> bool {
    const TAVPacketPtr sub = MakeAVPacket();
    if (av_new_packet(sub.get(), static_cast<int>(encoded.Box.size())) < 0) return false;
    std::copy(encoded.Box.begin(), encoded.Box.end(), sub->data);
    sub->stream_index = outSubtitle->index;
    // 1 s after the picture's start, which the player counts from.
    sub->pts = sub->dts = av_rescale_q(1000, AVRational{1, 1000}, outSubtitle->time_base) + start;
    sub->duration = av_rescale_q(box.DurationMs, AVRational{1, 1000}, outSubtitle->time_base);
    sub->flags |= AV_PKT_FLAG_KEY;
    subtitleWritten = true;
    return av_interleaved_write_frame(out.get(), sub.get()) >= 0;
  };
  while (av_read_frame(in.get(), packet.get()) >= 0) {
    if (packet->stream_index != video) {
      // The packet is reused, so a skipped one must drop its data here; on the copy path
      // av_interleaved_write_frame takes the reference over.
      av_packet_unref(packet.get());
      continue;
    }
    // In its place among the pictures: the first one from 1 s on comes after it.
    if (!subtitleWritten && packet->pts != AV_NOPTS_VALUE &&
        av_compare_ts(packet->pts, inVideo->time_base, 1000 + start, AVRational{1, 1000}) >= 0 && !writeSubtitle())
      return Fail("the subtitle cannot be written");
    packet->stream_index = outVideo->index;
    av_packet_rescale_ts(packet.get(), in->streams[video]->time_base, outVideo->time_base);
    // The byte position belonged to the input file; -1 marks it unknown.
    packet->pos = -1;
    if (av_interleaved_write_frame(out.get(), packet.get()) < 0) return Fail("a picture cannot be written");
  }
  // Reached with nothing written when no timed picture lies 1 s or more after the start, as in a
  // very short clip.
  if (!subtitleWritten && !writeSubtitle()) return Fail("the subtitle cannot be written");
  // Also flushes packets still queued for interleaving, so it must run before the deleter closes
  // the file.
  if (av_write_trailer(out.get()) < 0) return Fail("the trailer cannot be written");
  return 0;
}
