#include "platform/ffmpeg/decoder_codec.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/dshow/errors.h"
#include "platform/dshow/video_format.h"
#include "platform/ffmpeg/ffmpeg_error.h"

namespace {
// A decoder that keeps failing to hand out frames (out of memory, a broken
// internal state) must not hold the streaming thread forever; past this
// many failures in a row the rest of the packet's output is given up.
constexpr int kMaxFailuresInRow = 32;
// What the frame threads' pictures (8-bit 4:2:0, one each) may take...
constexpr std::int64_t kFrameMemoryBudget = std::int64_t{512} << 20;
// ...and the thread count above which libavcodec's own choice stands.
constexpr std::int64_t kMaxFrameThreads = 16;
}  // namespace

HRESULT TFFmpegCodec::Open(const AVCodecParameters* par, std::unique_ptr<TFFmpegCodec>* codec) {
  if (!codec) return E_POINTER;
  codec->reset();
  if (!par) return E_POINTER;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder) return VFW_E_TYPE_NOT_ACCEPTED;
  TAVCodecContextPtr context(avcodec_alloc_context3(decoder));
  if (!context) return E_OUTOFMEMORY;
  // Only running out of memory is worth telling apart: every other failure
  // means this codec cannot take these parameters.
  const auto refused = [](int averror, const char* operation) {
    const HRESULT hr = HResultFromAVError(averror, operation);
    return hr == E_OUTOFMEMORY ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  };
  if (int ret = avcodec_parameters_to_context(context.get(), par); ret < 0)
    return refused(ret, "avcodec_parameters_to_context");
  context->pkt_timebase = TimeBase;
  context->thread_count = 0;
  context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (context->codec_type == AVMEDIA_TYPE_VIDEO) {
    // libavcodec allocates no picture beyond the bound, and each frame
    // thread holds pictures of its own: for large pictures fewer threads
    // keep the frames in flight within kFrameMemoryBudget.
    context->max_pixels = kMaxPicturePixels;
    const std::int64_t pixels = std::int64_t{par->width} * par->height;
    if (pixels > kMaxPicturePixels) {
      // Opened without the size it declares (libavcodec would refuse it):
      // the decoder filter ends such a stream with an error of its own.
      context->width = context->height = context->coded_width = context->coded_height = 0;
    } else if (pixels > 0) {
      const std::int64_t threads = kFrameMemoryBudget / (pixels * 3 / 2);
      if (threads < kMaxFrameThreads) context->thread_count = static_cast<int>(std::max<std::int64_t>(threads, 1));
    }
  }
  if (int ret = avcodec_open2(context.get(), decoder, nullptr); ret < 0) return refused(ret, "avcodec_open2");
  std::unique_ptr<TFFmpegCodec> result(new TFFmpegCodec(std::move(context)));
  if (!result->FPacket) return E_OUTOFMEMORY;
  *codec = std::move(result);
  return S_OK;
}

TFFmpegCodec::TFFmpegCodec(TAVCodecContextPtr context)
    : FContext(std::move(context)), FPacket(MakeAVPacket()) {}

TFFmpegCodec::~TFFmpegCodec() = default;

HRESULT TFFmpegCodec::Decode(const std::uint8_t* data, int size, std::int64_t pts, std::int64_t duration, bool key,
                             std::span<const TPacketSideData> sideData, std::vector<TAVFramePtr>& frames) {
  if (!data || size <= 0) return E_INVALIDARG;
  av_packet_unref(FPacket.get());
  if (av_new_packet(FPacket.get(), size) < 0) return E_OUTOFMEMORY;
  std::memcpy(FPacket->data, data, static_cast<std::size_t>(size));
  for (const TPacketSideData& entry : sideData) {
    std::uint8_t* copy = av_packet_new_side_data(FPacket.get(), entry.Type, entry.Size);
    if (!copy) {
      av_packet_unref(FPacket.get());
      return E_OUTOFMEMORY;
    }
    if (entry.Size > 0) std::memcpy(copy, entry.Data, entry.Size);
  }
  return Send(pts, duration, key, frames);
}

HRESULT TFFmpegCodec::Decode(const AVPacket& packet, std::int64_t pts, std::int64_t duration, bool key,
                             std::vector<TAVFramePtr>& frames) {
  if (!packet.data || packet.size <= 0) return E_INVALIDARG;
  av_packet_unref(FPacket.get());
  if (av_packet_ref(FPacket.get(), &packet) < 0) return E_OUTOFMEMORY;
  return Send(pts, duration, key, frames);
}

HRESULT TFFmpegCodec::Send(std::int64_t pts, std::int64_t duration, bool key, std::vector<TAVFramePtr>& frames) {
  FPacket->pts = pts;
  FPacket->dts = AV_NOPTS_VALUE;
  FPacket->duration = duration > 0 ? duration : 0;
  FPacket->time_base = TimeBase;
  // Only the key flag: a demuxer's others (discard, corrupt) are not the
  // decoder's business here, as they never are for copied bytes.
  FPacket->flags = key ? AV_PKT_FLAG_KEY : 0;

  if (FContext->codec_type == AVMEDIA_TYPE_VIDEO)
    FContext->skip_frame = IsRunUp(pts, duration, key) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;

  bool damaged = false;
  int ret = avcodec_send_packet(FContext.get(), FPacket.get());
  if (ret == AVERROR(EAGAIN)) {
    // Frames were still waiting; take them and offer the packet again.
    damaged |= !ReceiveAll(frames);
    ret = avcodec_send_packet(FContext.get(), FPacket.get());
  }
  // Any other failure still consumed the packet (libavcodec reports the
  // decode error of the packet it took), so its frames are collected below.
  if (ret < 0) {
    CountFailure(ret);
    damaged = true;
  }
  damaged |= !ReceiveAll(frames);
  av_packet_unref(FPacket.get());
  return damaged ? S_FALSE : S_OK;
}

bool TFFmpegCodec::IsRunUp(std::int64_t pts, std::int64_t duration, bool key) {
  if (key || pts == AV_NOPTS_VALUE) return false;
  return duration > 0 ? pts + duration <= 0 : pts < -kRunUpWithoutDuration;
}

HRESULT TFFmpegCodec::Drain(std::vector<TAVFramePtr>& frames) {
  // AVERROR_EOF here only means the codec was already draining.
  const int ret = avcodec_send_packet(FContext.get(), nullptr);
  bool damaged = ret < 0 && ret != AVERROR_EOF;
  if (damaged) CountFailure(ret);
  damaged |= !ReceiveAll(frames);
  // A drained codec takes no packets until it is reset.
  avcodec_flush_buffers(FContext.get());
  return damaged ? S_FALSE : S_OK;
}

void TFFmpegCodec::Flush() { avcodec_flush_buffers(FContext.get()); }

bool TFFmpegCodec::ReceiveAll(std::vector<TAVFramePtr>& frames) {
  bool clean = true;
  int failuresInRow = 0;
  TAVFramePtr frame = MakeAVFrame();
  while (frame) {
    const int ret = avcodec_receive_frame(FContext.get(), frame.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      CountFailure(ret);
      clean = false;
      if (++failuresInRow >= kMaxFailuresInRow) break;
      continue;
    }
    failuresInRow = 0;
    frames.push_back(std::move(frame));
    frame = MakeAVFrame();
  }
  if (!frame) {
    CountFailure(AVERROR(ENOMEM));  // the frames still inside are lost
    clean = false;
  }
  return clean;
}

void TFFmpegCodec::CountFailure(int averror) {
  ++FDamaged;
  FLastError = averror;
  if (std::find(FErrorKinds.begin(), FErrorKinds.end(), averror) == FErrorKinds.end()) FErrorKinds.push_back(averror);
}
