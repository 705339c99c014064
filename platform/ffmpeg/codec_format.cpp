#include "platform/ffmpeg/codec_format.h"

#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace {

// Demuxers store whatever number a file declares in the colour and field
// fields, also numbers that no enumerator of the field's type names, and
// reading such a value through the enum type is undefined. These fields are
// therefore only ever read and written as their integer storage, and a
// value outside [0, count) travels as the field's "unspecified".
template <typename TEnum>
std::int32_t EnumField(const TEnum& field, std::int32_t count, std::int32_t unspecified) {
  // The copy below moves exactly four bytes, so an enum of another width must stop the build.
  static_assert(sizeof(TEnum) == sizeof(std::int32_t));
  std::int32_t value = 0;
  std::memcpy(&value, &field, sizeof value);
  // A negative value, or one equal to count, is already out of range and becomes unspecified.
  return value >= 0 && value < count ? value : unspecified;
}

// Checks the range again on the way out, so the field receives a named value or its unspecified
// one whatever number the block holds.
template <typename TEnum>
void SetEnumField(TEnum& field, std::int32_t value, std::int32_t count, std::int32_t unspecified) {
  static_assert(sizeof(TEnum) == sizeof(std::int32_t));
  const std::int32_t valid = value >= 0 && value < count ? value : unspecified;
  std::memcpy(&field, &valid, sizeof valid);
}

// AVFieldOrder has no count enumerator, so the count comes from its last value. Fields 0 to 5
// pass, and 6 becomes AV_FIELD_UNKNOWN.
constexpr std::int32_t kFieldOrders = AV_FIELD_BT + 1;

// One field of the block and its counterpart in AVCodecParameters, with the
// copy each way. Both directions walk kFields, so a field added to the
// block travels in both or in neither.
struct TFieldCopy {
  void (*ToBlock)(const AVCodecParameters& par, TFFmpegCodecFormat& f);
  void (*ToParameters)(const TFFmpegCodecFormat& f, AVCodecParameters& par);
};

// A number stored as it is; the two sides have the same type, so nothing
// narrows on the way.
template <auto Ours, auto Theirs>
constexpr TFieldCopy Plain() {
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(std::declval<TFFmpegCodecFormat>().*Ours)>,
                               std::remove_cvref_t<decltype(std::declval<AVCodecParameters>().*Theirs)>>);
  return {[](const AVCodecParameters& par, TFFmpegCodecFormat& f) { f.*Ours = par.*Theirs; },
          [](const TFFmpegCodecFormat& f, AVCodecParameters& par) { par.*Theirs = f.*Ours; }};
}

// An enumeration libavformat fills from its own tables (media type, codec
// id), so every value is one of its enumerators: stored as its number.
template <auto Ours, auto Theirs>
constexpr TFieldCopy Code() {
  using TEnum = std::remove_cvref_t<decltype(std::declval<AVCodecParameters>().*Theirs)>;
  static_assert(std::is_enum_v<TEnum>);
  return {[](const AVCodecParameters& par, TFFmpegCodecFormat& f) {
            f.*Ours = static_cast<std::int32_t>(par.*Theirs);
          },
          [](const TFFmpegCodecFormat& f, AVCodecParameters& par) { par.*Theirs = static_cast<TEnum>(f.*Ours); }};
}

// An enumeration a file may fill with any number (see EnumField): only
// [0, Count) travels, anything else as Unspecified.
template <auto Ours, auto Theirs, std::int32_t Count, std::int32_t Unspecified>
constexpr TFieldCopy Declared() {
  return {[](const AVCodecParameters& par, TFFmpegCodecFormat& f) {
            f.*Ours = EnumField(par.*Theirs, Count, Unspecified);
          },
          [](const TFFmpegCodecFormat& f, AVCodecParameters& par) {
            SetEnumField(par.*Theirs, f.*Ours, Count, Unspecified);
          }};
}

// A rational stored as its numerator and denominator.
template <auto OursNum, auto OursDen, auto Theirs>
constexpr TFieldCopy Ratio() {
  return {[](const AVCodecParameters& par, TFFmpegCodecFormat& f) {
            f.*OursNum = (par.*Theirs).num;
            f.*OursDen = (par.*Theirs).den;
          },
          [](const TFFmpegCodecFormat& f, AVCodecParameters& par) {
            par.*Theirs = AVRational{f.*OursNum, f.*OursDen};
          }};
}

using F = TFFmpegCodecFormat;
using P = AVCodecParameters;

// Every field that is the same on both sides. Not here: Size, the time base
// and frame rate (from the stream, not the parameters), the channel layout
// (a union behind its order; below) and the extradata (bytes after the
// block).
constexpr TFieldCopy kFields[] = {
    Code<&F::CodecType, &P::codec_type>(),
    Code<&F::CodecId, &P::codec_id>(),
    Plain<&F::CodecTag, &P::codec_tag>(),
    Plain<&F::Format, &P::format>(),
    Plain<&F::Profile, &P::profile>(),
    Plain<&F::Level, &P::level>(),
    Plain<&F::BitsPerCodedSample, &P::bits_per_coded_sample>(),
    Plain<&F::BitRate, &P::bit_rate>(),
    Plain<&F::BitsPerRawSample, &P::bits_per_raw_sample>(),
    Plain<&F::Width, &P::width>(),
    Plain<&F::Height, &P::height>(),
    Ratio<&F::SampleAspectNum, &F::SampleAspectDen, &P::sample_aspect_ratio>(),
    Declared<&F::FieldOrder, &P::field_order, kFieldOrders, AV_FIELD_UNKNOWN>(),
    Declared<&F::ColorRange, &P::color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED>(),
    Declared<&F::ColorPrimaries, &P::color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED>(),
    Declared<&F::ColorTrc, &P::color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED>(),
    Declared<&F::ColorSpace, &P::color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED>(),
    Declared<&F::ChromaLocation, &P::chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED>(),
    Plain<&F::VideoDelay, &P::video_delay>(),
    Plain<&F::SampleRate, &P::sample_rate>(),
    Plain<&F::BlockAlign, &P::block_align>(),
    Plain<&F::FrameSize, &P::frame_size>(),
    Plain<&F::InitialPadding, &P::initial_padding>(),
    Plain<&F::TrailingPadding, &P::trailing_padding>(),
    Plain<&F::SeekPreroll, &P::seek_preroll>(),
};

}  // namespace

TMediaType CodecParametersToMediaType(const AVCodecParameters* par, AVRational timeBase,
                                      AVRational frameRate, const std::vector<std::uint8_t>& fonts) {
  TMediaType mt;
  if (!par) return mt;
  const bool video = par->codec_type == AVMEDIA_TYPE_VIDEO;
  const bool subtitle = par->codec_type == AVMEDIA_TYPE_SUBTITLE;
  if (!video && !subtitle && par->codec_type != AVMEDIA_TYPE_AUDIO) return mt;
  const auto fontBytes = subtitle ? static_cast<std::uint32_t>(fonts.size()) : 0u;

  const std::uint32_t extra = par->extradata && par->extradata_size > 0
                                  ? static_cast<std::uint32_t>(par->extradata_size)
                                  : 0;
  TFFmpegCodecFormat f{};
  f.Size = sizeof(TFFmpegCodecFormat);
  for (const TFieldCopy& field : kFields) field.ToBlock(*par, f);
  f.FrameRateNum = frameRate.num;
  f.FrameRateDen = frameRate.den;
  // A custom channel map lives behind a pointer that cannot travel in the
  // block; such layouts go as "unspecified" with their channel count.
  f.ChannelOrder = par->ch_layout.order == AV_CHANNEL_ORDER_CUSTOM ? AV_CHANNEL_ORDER_UNSPEC
                                                                   : par->ch_layout.order;
  f.Channels = par->ch_layout.nb_channels;
  f.ChannelMask = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ||
                          par->ch_layout.order == AV_CHANNEL_ORDER_AMBISONIC
                      ? par->ch_layout.u.mask
                      : 0;
  f.TimeBaseNum = timeBase.num;
  f.TimeBaseDen = timeBase.den;
  f.ExtradataSize = extra;
  f.FontBytes = fontBytes;

  mt.majortype = video ? MEDIATYPE_Video : subtitle ? MEDIATYPE_Subtitle : MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_FFmpegPacket;
  mt.bFixedSizeSamples = FALSE;
  mt.bTemporalCompression = video ? TRUE : FALSE;
  mt.lSampleSize = 0;
  if (!mt.SetFormat(FORMAT_FFmpegCodecParameters, nullptr, sizeof(f) + extra + fontBytes)) {
    mt.Clear();
    return mt;
  }
  std::memcpy(mt.pbFormat, &f, sizeof(f));
  if (extra) std::memcpy(mt.pbFormat + sizeof(f), par->extradata, extra);
  if (fontBytes) std::memcpy(mt.pbFormat + sizeof(f) + extra, fonts.data(), fontBytes);
  return mt;
}

std::vector<std::uint8_t> CodecFormatFonts(const AM_MEDIA_TYPE& mt) {
  const TFFmpegCodecFormat* f = CodecFormatOf(mt);
  if (!f || !f->FontBytes) return {};
  const BYTE* fonts = mt.pbFormat + sizeof(TFFmpegCodecFormat) + f->ExtradataSize;
  return {fonts, fonts + f->FontBytes};
}

const TFFmpegCodecFormat* CodecFormatOf(const AM_MEDIA_TYPE& mt) {
  if (!IsEqualGUID(mt.subtype, MEDIASUBTYPE_FFmpegPacket) ||
      !IsEqualGUID(mt.formattype, FORMAT_FFmpegCodecParameters) || !mt.pbFormat ||
      mt.cbFormat < sizeof(TFFmpegCodecFormat))
    return nullptr;
  // CoTaskMemAlloc'd blocks are malloc'd, so the struct is suitably aligned.
  const auto* f = reinterpret_cast<const TFFmpegCodecFormat*>(mt.pbFormat);
  if (f->Size != sizeof(TFFmpegCodecFormat)) return nullptr;
  const std::size_t after = mt.cbFormat - sizeof(TFFmpegCodecFormat);
  if (f->ExtradataSize > after || f->FontBytes > after - f->ExtradataSize) return nullptr;
  return f;
}

HRESULT MediaTypeToCodecParameters(const AM_MEDIA_TYPE& mt, AVCodecParameters* par) {
  if (!par) return E_POINTER;
  const TFFmpegCodecFormat* f = CodecFormatOf(mt);
  if (!f) return VFW_E_INVALIDMEDIATYPE;

  std::uint8_t* extradata = nullptr;
  if (f->ExtradataSize) {
    extradata = static_cast<std::uint8_t*>(av_mallocz(f->ExtradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata) return E_OUTOFMEMORY;
    std::memcpy(extradata, mt.pbFormat + sizeof(TFFmpegCodecFormat), f->ExtradataSize);
  }

  av_freep(&par->extradata);
  par->extradata = extradata;
  par->extradata_size = static_cast<int>(f->ExtradataSize);
  for (const TFieldCopy& field : kFields) field.ToParameters(*f, *par);
  av_channel_layout_uninit(&par->ch_layout);
  if (f->ChannelOrder == AV_CHANNEL_ORDER_NATIVE || f->ChannelOrder == AV_CHANNEL_ORDER_AMBISONIC) {
    par->ch_layout.order = static_cast<AVChannelOrder>(f->ChannelOrder);
    par->ch_layout.nb_channels = f->Channels;
    par->ch_layout.u.mask = f->ChannelMask;
  } else {
    // Unspecified (or a custom map that could not travel): the decoder
    // settles the layout from the channel count.
    par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    par->ch_layout.nb_channels = f->Channels;
  }
  return S_OK;
}

// A packet without side data succeeds before sample is looked at, so a null sample is an error
// only when there is something to copy.
HRESULT CopyPacketSideData(const AVPacket& packet, IMediaSample* sample) {
  if (packet.side_data_elems <= 0) return S_OK;
  if (!sample) return E_POINTER;
  const TComPtr<IMediaSideData> blobs = ComPtrFrom(sample).As<IMediaSideData>();
  if (!blobs) return S_FALSE;
  for (int i = 0; i < packet.side_data_elems; ++i) {
    const AVPacketSideData& entry = packet.side_data[i];
    // Blob lengths are ULONG, so a larger size would be cut short by the cast below.
    if (entry.size > std::numeric_limits<ULONG>::max()) return E_INVALIDARG;
    const HRESULT hr =
        blobs->SetSideData(PacketSideDataType(entry.type), entry.data, static_cast<ULONG>(entry.size));
    // Stops at the first failure. Entries set before it stay on the sample, so an error can leave
    // part of the side data there.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// A null sample gives an empty list. The entries point at the blobs' bytes and do not copy them.
std::vector<TPacketSideData> SamplePacketSideData(IMediaSample* sample) {
  std::vector<TPacketSideData> found;
  const TComPtr<IMediaSideData> blobs = sample ? ComPtrFrom(sample).As<IMediaSideData>() : nullptr;
  if (!blobs) return found;
  // Blobs are looked up by GUID, so each type number known to the FFmpeg headers is tried in turn:
  // type 1 asks for the base GUID with Data1 set to 1. A failed lookup counts as absent and is
  // skipped.
  for (int t = 0; t < AV_PKT_DATA_NB; ++t) {
    const auto type = static_cast<AVPacketSideDataType>(t);
    const BYTE* data = nullptr;
    ULONG size = 0;
    if (SUCCEEDED(blobs->GetSideData(PacketSideDataType(type), &data, &size))) found.push_back({type, data, size});
  }
  return found;
}
