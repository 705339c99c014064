// Owning pointers for FFmpeg objects, so that every context, frame, packet
// and I/O buffer is freed on every way out of the code that made it.
//
// Threads: none of its own; each object belongs to whoever holds the
// pointer, and FFmpeg objects are not shared between threads unlocked.
//
// Lifetime rules the deleters encode:
// - avformat_open_input frees the context itself when it fails: give it the
//   raw pointer (Release() first) and re-own it only on success.
// - A format context opened over our own AVIOContext (AVFMT_FLAG_CUSTOM_IO)
//   does not free that context; declare the TAVIOContextPtr before the
//   TAVFormatContextPtr so the format context goes first, and keep whatever
//   the I/O callbacks reach alive longer than both.
// - The I/O buffer may be replaced by FFmpeg while reading, so the deleter
//   frees the context's current buffer, never the one first handed in.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace ffmpeg_detail {
struct FormatContextDeleter {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct CodecParametersDeleter {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrContextDeleter {
  void operator()(SwrContext* p) const { swr_free(&p); }
};
struct IOContextDeleter {
  void operator()(AVIOContext* p) const {
    if (!p) return;
    av_freep(&p->buffer);
    avio_context_free(&p);
  }
};
struct AvMemDeleter {
  void operator()(void* p) const { av_free(p); }
};
}  // namespace ffmpeg_detail

using TAVFormatContextPtr = std::unique_ptr<AVFormatContext, ffmpeg_detail::FormatContextDeleter>;
using TAVCodecContextPtr = std::unique_ptr<AVCodecContext, ffmpeg_detail::CodecContextDeleter>;
using TAVCodecParametersPtr = std::unique_ptr<AVCodecParameters, ffmpeg_detail::CodecParametersDeleter>;
using TAVFramePtr = std::unique_ptr<AVFrame, ffmpeg_detail::FrameDeleter>;
using TAVPacketPtr = std::unique_ptr<AVPacket, ffmpeg_detail::PacketDeleter>;
using TSwrContextPtr = std::unique_ptr<SwrContext, ffmpeg_detail::SwrContextDeleter>;
// The AVIOContext together with its (current) buffer.
using TAVIOContextPtr = std::unique_ptr<AVIOContext, ffmpeg_detail::IOContextDeleter>;
// A buffer from av_malloc that has not been handed to FFmpeg yet.
using TAVBufferPtr = std::unique_ptr<unsigned char, ffmpeg_detail::AvMemDeleter>;

// Allocation helpers; each returns null when FFmpeg is out of memory.
inline TAVPacketPtr MakeAVPacket() { return TAVPacketPtr(av_packet_alloc()); }
inline TAVFramePtr MakeAVFrame() { return TAVFramePtr(av_frame_alloc()); }
inline TAVCodecParametersPtr MakeAVCodecParameters() {
  return TAVCodecParametersPtr(avcodec_parameters_alloc());
}
