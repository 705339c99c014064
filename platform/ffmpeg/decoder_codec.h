// One libavcodec decoder as the decoder filters drive it: opened from the
// parameters a parser's media type carries, fed one packet per input
// sample, drained at the end of a stream and reset by a flush.
//
// Threads: none of its own besides libavcodec's frame and slice threads.
// The object is not locked; its owner (TFFmpegDecoderBase) calls it only
// under its streaming lock.
//
// Times: packets carry the sample's segment-relative start time in 100 ns
// units and the context's packet time base is 1/10,000,000, so a frame's
// best_effort_timestamp comes back in the same units without conversion.
// The packet time base also lets libavcodec move the time of an audio frame
// whose start it trims for AV_PKT_DATA_SKIP_SAMPLES side data.
//
// The run-up to a seek target: a video packet whose time ends before 0
// (the segment's start, the target of an exact seek) is decoded only so
// that the pictures after it can be, so libavcodec is told to skip it when
// nothing refers to it (skip_frame AVDISCARD_NONREF, set per packet): a
// picture that no other picture is predicted from and that is never shown
// need not be decoded at all. Key frames, packets without a time and every
// packet from 0 on are decoded as usual.
//
// Damaged input: a packet the decoder rejects, or a frame it fails to
// produce, is counted and skipped; decoding goes on with the next packet.
// The codec remembers each kind of failure (libavcodec's error code) it met,
// so that its owner can report every kind once.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "platform/com/com.h"
#include "platform/ffmpeg/codec_format.h"
#include "platform/ffmpeg/ffmpeg_ptr.h"

class TFFmpegCodec {
 public:
  // The time base of packet and frame times: 100 ns.
  static constexpr AVRational TimeBase = {1, 10'000'000};

  // Opens a decoder for par with frame and slice threading (thread count
  // chosen by libavcodec). VFW_E_TYPE_NOT_ACCEPTED when libavcodec has no
  // decoder for the codec or cannot open it with these parameters;
  // E_OUTOFMEMORY when a context cannot be allocated. *codec is null on
  // failure.
  [[nodiscard]] static HRESULT Open(const AVCodecParameters* par, std::unique_ptr<TFFmpegCodec>* codec);

  ~TFFmpegCodec();
  TFFmpegCodec(const TFFmpegCodec&) = delete;
  TFFmpegCodec& operator=(const TFFmpegCodec&) = delete;

  // The opened context (read its output format: size, sample format,
  // channel layout, aspect ratio).
  const AVCodecContext* Context() const { return FContext.get(); }

  // Decodes one packet of size bytes (no data or size <= 0 is refused:
  // E_INVALIDARG). pts is the packet's time or AV_NOPTS_VALUE, duration its
  // length in time or 0 when unknown; key marks a key frame; sideData goes
  // on the packet as its side data (copied). Every frame that comes out is
  // appended to frames. S_OK, or S_FALSE when the packet or a frame was
  // damaged (counted; whatever did decode is still appended); E_OUTOFMEMORY
  // when the packet cannot be built.
  [[nodiscard]] HRESULT Decode(const std::uint8_t* data, int size, std::int64_t pts, std::int64_t duration, bool key,
                               std::span<const TPacketSideData> sideData, std::vector<TAVFramePtr>& frames);
  // The same for a demuxed packet, taken by reference (its bytes and side
  // data are not copied); pts, duration and key replace the packet's own
  // times and flags, as for the bytes above.
  [[nodiscard]] HRESULT Decode(const AVPacket& packet, std::int64_t pts, std::int64_t duration, bool key,
                               std::vector<TAVFramePtr>& frames);

  // Sends the end of the stream and appends every frame still inside the
  // codec, then resets it so that packets may follow again. S_OK or
  // S_FALSE as Decode.
  [[nodiscard]] HRESULT Drain(std::vector<TAVFramePtr>& frames);

  // Drops every packet and frame inside the codec (a seek or a flush).
  void Flush();

  // Packets or frames skipped as damaged since the codec was opened.
  std::int64_t DamagedCount() const { return FDamaged; }
  // libavcodec's error code (negative) for the latest of them; 0 before the first.
  int LastError() const { return FLastError; }
  // The distinct error codes among them, in the order first met.
  std::span<const int> ErrorKinds() const { return FErrorKinds; }

 private:
  explicit TFFmpegCodec(TAVCodecContextPtr context);
  // Sends FPacket (its bytes and side data in place) with these times and
  // flags, collects the frames and empties it again.
  HRESULT Send(std::int64_t pts, std::int64_t duration, bool key, std::vector<TAVFramePtr>& frames);
  // Receives until the codec wants input (or, draining, until its end).
  bool ReceiveAll(std::vector<TAVFramePtr>& frames);
  // Counts one packet or frame skipped for averror.
  void CountFailure(int averror);

 public:
  // A video packet that ends before this far back from 0 counts as run-up
  // when its duration is unknown: a picture shorter than 100 ms (any rate
  // from 10 per second up) starting there is over before 0.
  static constexpr std::int64_t kRunUpWithoutDuration = 1'000'000;
  // Whether a packet with these times may be skipped if nothing refers to
  // it (see above).
  static bool IsRunUp(std::int64_t pts, std::int64_t duration, bool key);

 private:

  TAVCodecContextPtr FContext;
  TAVPacketPtr FPacket;  // reused for every packet
  std::int64_t FDamaged = 0;
  int FLastError = 0;
  std::vector<int> FErrorKinds;  // a handful at most: libavcodec has few codes
};
