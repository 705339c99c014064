// The media type that carries libavformat packets from the parser to the
// decoders: major type video, audio or subtitle, subtype MEDIASUBTYPE_FFmpegPacket
// (declared in platform/dshow/uuids.h), format type
// FORMAT_FFmpegCodecParameters, and a format block that is a
// TFFmpegCodecFormat followed by the codec's extradata bytes (and, for a
// subtitle stream, the fonts the file carries). Each sample
// on such a connection holds the bytes of exactly one AVPacket, and the
// packet's side data as IMediaSideData blobs (see below).
//
// Threads: plain functions over values; no state and no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dshow/media_type.h"
#include "platform/dshow/sample_interfaces.h"

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavcodec/packet.h>
#include <libavutil/rational.h>
}

// {CCA0F97B-70C0-4728-BA56-8BD142B7F0D3}
inline constexpr GUID FORMAT_FFmpegCodecParameters = {
    0xCCA0F97B, 0x70C0, 0x4728, {0xBA, 0x56, 0x8B, 0xD1, 0x42, 0xB7, 0xF0, 0xD3}};

// The fixed part of the format block. Enumerations are stored as their
// FFmpeg integer values; the block only travels inside one process, so the
// layout need not be stable across FFmpeg versions, but Size must equal
// sizeof(TFFmpegCodecFormat) for a block to be accepted.
struct TFFmpegCodecFormat {
  std::uint32_t Size;          // sizeof(TFFmpegCodecFormat)
  std::int32_t CodecType;      // AVMediaType
  std::int32_t CodecId;        // AVCodecID
  std::uint32_t CodecTag;
  std::int32_t Format;         // AVPixelFormat or AVSampleFormat, -1 unknown
  std::int32_t Profile;
  std::int32_t Level;
  std::int32_t BitsPerCodedSample;
  std::int64_t BitRate;
  std::int32_t BitsPerRawSample;
  // Video
  std::int32_t Width;
  std::int32_t Height;
  std::int32_t SampleAspectNum;  // 0/1 when unknown
  std::int32_t SampleAspectDen;
  std::int32_t FieldOrder;
  std::int32_t ColorRange;
  std::int32_t ColorPrimaries;
  std::int32_t ColorTrc;
  std::int32_t ColorSpace;
  std::int32_t ChromaLocation;
  std::int32_t VideoDelay;
  std::int32_t FrameRateNum;     // the stream's average frame rate, 0/1 when unknown
  std::int32_t FrameRateDen;
  // Audio
  std::int32_t ChannelOrder;     // AVChannelOrder
  std::int32_t Channels;
  std::uint64_t ChannelMask;     // meaningful for the native order only
  std::int32_t SampleRate;
  std::int32_t BlockAlign;
  std::int32_t FrameSize;
  std::int32_t InitialPadding;
  std::int32_t TrailingPadding;
  std::int32_t SeekPreroll;
  // The time base of the stream the packets come from (packet pts/dts are
  // not carried: sample times are 100 ns units relative to the segment).
  std::int32_t TimeBaseNum;
  std::int32_t TimeBaseDen;
  std::uint32_t ExtradataSize;   // bytes that follow this struct in the block
  // Subtitle streams: bytes after the extradata that hold the file's fonts
  // (its attachments), packed as PackSubtitleFonts packs them; 0 otherwise.
  std::uint32_t FontBytes;
};

// The media type for a stream's packets. Video, audio and subtitle
// streams only; any other codec type (data, attachments) gives an empty
// type whose major type is GUID_NULL. frameRate may be {0, 1} when the
// stream has none. fonts: a subtitle stream's packed fonts (ignored for
// the other kinds).
TMediaType CodecParametersToMediaType(const AVCodecParameters* par, AVRational timeBase,
                                      AVRational frameRate = AVRational{0, 1},
                                      const std::vector<std::uint8_t>& fonts = {});

// The packed fonts of a valid block (CodecFormatOf), empty when it has none.
std::vector<std::uint8_t> CodecFormatFonts(const AM_MEDIA_TYPE& mt);

// Fills par (which the caller allocated) from a type made by
// CodecParametersToMediaType. E_POINTER for a null par; VFW_E_INVALIDMEDIATYPE
// when the subtype or format type is not ours, the block is shorter than the
// struct or its extradata, or Size does not match; E_OUTOFMEMORY when the
// extradata cannot be allocated. On failure par is left as it was.
[[nodiscard]] HRESULT MediaTypeToCodecParameters(const AM_MEDIA_TYPE& mt, AVCodecParameters* par);

// The validated fixed part of mt's block (for the time base, frame rate and
// frame size without building AVCodecParameters), or null under the same
// rules as MediaTypeToCodecParameters.
const TFFmpegCodecFormat* CodecFormatOf(const AM_MEDIA_TYPE& mt);

// Packet side data on the samples: each side data entry of a packet is a
// blob of the packet's sample whose type is SIDEDATA_FFmpegPacketBase with
// Data1 set to the entry's AVPacketSideDataType. The decoders put the blobs
// back on the packets they send to libavcodec, which then applies them
// itself (AV_PKT_DATA_SKIP_SAMPLES: the encoder's priming and padding are
// dropped, and the time of a partly skipped frame moves past the skip).
// {00000000-28F6-4021-BA9C-48FE534F190D}
inline constexpr GUID SIDEDATA_FFmpegPacketBase = {
    0x00000000, 0x28F6, 0x4021, {0xBA, 0x9C, 0x48, 0xFE, 0x53, 0x4F, 0x19, 0x0D}};

constexpr GUID PacketSideDataType(AVPacketSideDataType type) {
  GUID guid = SIDEDATA_FFmpegPacketBase;
  guid.Data1 = static_cast<std::uint32_t>(type);
  return guid;
}

struct TPacketSideData {
  AVPacketSideDataType Type;
  const std::uint8_t* Data;  // inside the sample: valid while it is held and its blob unchanged
  std::size_t Size;
};

// Copies every side data entry of packet onto sample. S_OK; S_FALSE when
// the packet has side data but the sample takes none (no IMediaSideData:
// the packet still decodes, without its side data); E_INVALIDARG for an
// entry too large for a blob; a SetSideData failure (E_OUTOFMEMORY) as it
// came.
[[nodiscard]] HRESULT CopyPacketSideData(const AVPacket& packet, IMediaSample* sample);

// The packet side data sample carries, in the order of the types; empty for
// a sample without IMediaSideData.
std::vector<TPacketSideData> SamplePacketSideData(IMediaSample* sample);
