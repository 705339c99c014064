/*
 * Carries codec parameters and packet side data across a DirectShow connection.
 * CodecParametersToMediaType flattens an AVCodecParameters into one block, the fixed struct
 * followed by the extradata, and MediaTypeToCodecParameters rebuilds it on the other side.
 * CodecFormatOf is the gate for reading: it checks the block's identity and lengths before a field
 * is used. The two side data functions do the same job per packet, with one blob for each entry
 * and the entry's type held in the blob's GUID. A field added to the struct has to be handled in
 * both conversions.
 */
#include "platform/ffmpeg/codec_format.h"

#include <cstring>
#include <limits>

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

}  // namespace

// A null par, an unsupported codec type and a failed allocation all return an empty type, so the
// caller has one result to test for.
TMediaType CodecParametersToMediaType(const AVCodecParameters* par, AVRational timeBase,
                                      AVRational frameRate) {
  TMediaType mt;
  if (!par) return mt;
  const bool video = par->codec_type == AVMEDIA_TYPE_VIDEO;
  if (!video && par->codec_type != AVMEDIA_TYPE_AUDIO) return mt;

  // Extradata counts only with both a pointer and a positive size. Otherwise the length is 0 and
  // the copy at the end is skipped.
  const std::uint32_t extra = par->extradata && par->extradata_size > 0
                                  ? static_cast<std::uint32_t>(par->extradata_size)
                                  : 0;
  // Zeroed first, so that Reserved and any field not set below have a definite value in the block.
  TFFmpegCodecFormat f{};
  f.Size = sizeof(TFFmpegCodecFormat);
  f.CodecType = par->codec_type;
  f.CodecId = par->codec_id;
  f.CodecTag = par->codec_tag;
  f.Format = par->format;
  f.Profile = par->profile;
  f.Level = par->level;
  f.BitsPerCodedSample = par->bits_per_coded_sample;
  f.BitRate = par->bit_rate;
  f.BitsPerRawSample = par->bits_per_raw_sample;
  f.Width = par->width;
  f.Height = par->height;
  f.SampleAspectNum = par->sample_aspect_ratio.num;
  f.SampleAspectDen = par->sample_aspect_ratio.den;
  f.FieldOrder = EnumField(par->field_order, kFieldOrders, AV_FIELD_UNKNOWN);
  f.ColorRange = EnumField(par->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  f.ColorPrimaries = EnumField(par->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
  f.ColorTrc = EnumField(par->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
  f.ColorSpace = EnumField(par->color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
  f.ChromaLocation = EnumField(par->chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
  f.VideoDelay = par->video_delay;
  f.FrameRateNum = frameRate.num;
  f.FrameRateDen = frameRate.den;
  // A custom channel map lives behind a pointer that cannot travel in the
  // block; such layouts go as "unspecified" with their channel count.
  f.ChannelOrder = par->ch_layout.order == AV_CHANNEL_ORDER_CUSTOM ? AV_CHANNEL_ORDER_UNSPEC
                                                                   : par->ch_layout.order;
  f.Channels = par->ch_layout.nb_channels;
  // The mask shares a union with the custom map pointer, so it is read only for the orders that
  // store a mask there.
  f.ChannelMask = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ||
                          par->ch_layout.order == AV_CHANNEL_ORDER_AMBISONIC
                      ? par->ch_layout.u.mask
                      : 0;
  f.SampleRate = par->sample_rate;
  f.BlockAlign = par->block_align;
  f.FrameSize = par->frame_size;
  f.InitialPadding = par->initial_padding;
  f.TrailingPadding = par->trailing_padding;
  f.SeekPreroll = par->seek_preroll;
  f.TimeBaseNum = timeBase.num;
  f.TimeBaseDen = timeBase.den;
  f.ExtradataSize = extra;

  mt.majortype = video ? MEDIATYPE_Video : MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_FFmpegPacket;
  mt.bFixedSizeSamples = FALSE;
  // Video packets may depend on earlier ones, so they are marked as temporally compressed.
  mt.bTemporalCompression = video ? TRUE : FALSE;
  mt.lSampleSize = 0;
  // Struct and extradata share one allocation, which is filled by the two copies below.
  if (!mt.SetFormat(FORMAT_FFmpegCodecParameters, nullptr, sizeof(f) + extra)) {
    // The major type and subtype are already set here; clearing them keeps a half-built type from
    // passing as a usable one.
    mt.Clear();
    return mt;
  }
  std::memcpy(mt.pbFormat, &f, sizeof(f));
  // The extradata starts right after the struct, with no gap. MediaTypeToCodecParameters reads it
  // from the same offset.
  if (extra) std::memcpy(mt.pbFormat + sizeof(f), par->extradata, extra);
  return mt;
}

// Returns a pointer into mt's own block, not a copy: it is valid only while that block exists and
// is not replaced. The major type is not examined.
const TFFmpegCodecFormat* CodecFormatOf(const AM_MEDIA_TYPE& mt) {
  if (!IsEqualGUID(mt.subtype, MEDIASUBTYPE_FFmpegPacket) ||
      !IsEqualGUID(mt.formattype, FORMAT_FFmpegCodecParameters) || !mt.pbFormat ||
      mt.cbFormat < sizeof(TFFmpegCodecFormat))
    return nullptr;
  // CoTaskMemAlloc'd blocks are malloc'd, so the struct is suitably aligned.
  const auto* f = reinterpret_cast<const TFFmpegCodecFormat*>(mt.pbFormat);
  // The length was checked first, so Size itself lies within the block. A mismatch means the block
  // was laid out for a different struct.
  if (f->Size != sizeof(TFFmpegCodecFormat)) return nullptr;
  // Written as a subtraction, which cannot go below zero after the length check, whereas adding to
  // a huge ExtradataSize could wrap where size_t has 32 bits. Surplus bytes after the extradata
  // are accepted.
  if (f->ExtradataSize > mt.cbFormat - sizeof(TFFmpegCodecFormat)) return nullptr;
  return f;
}

// Everything that can fail happens before par is first changed, which is what keeps it intact on
// an error. New steps that can fail belong above that point.
HRESULT MediaTypeToCodecParameters(const AM_MEDIA_TYPE& mt, AVCodecParameters* par) {
  if (!par) return E_POINTER;
  const TFFmpegCodecFormat* f = CodecFormatOf(mt);
  if (!f) return VFW_E_INVALIDMEDIATYPE;

  std::uint8_t* extradata = nullptr;
  if (f->ExtradataSize) {
    // libavcodec's bitstream readers may read past the end of the extradata, so zeroed padding
    // follows it. The padding is not counted in extradata_size. The FFmpeg allocator is required
    // because par takes ownership and its extradata is released with av_freep.
    extradata = static_cast<std::uint8_t*>(av_mallocz(f->ExtradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata) return E_OUTOFMEMORY;
    std::memcpy(extradata, mt.pbFormat + sizeof(TFFmpegCodecFormat), f->ExtradataSize);
  }

  // Frees the extradata par held before, which would leak if the pointer were just overwritten.
  // Without new extradata, par ends up with null and size 0.
  av_freep(&par->extradata);
  par->extradata = extradata;
  par->extradata_size = static_cast<int>(f->ExtradataSize);
  par->codec_type = static_cast<AVMediaType>(f->CodecType);
  par->codec_id = static_cast<AVCodecID>(f->CodecId);
  par->codec_tag = f->CodecTag;
  par->format = f->Format;
  par->profile = f->Profile;
  par->level = f->Level;
  par->bits_per_coded_sample = f->BitsPerCodedSample;
  par->bit_rate = f->BitRate;
  par->bits_per_raw_sample = f->BitsPerRawSample;
  par->width = f->Width;
  par->height = f->Height;
  par->sample_aspect_ratio = AVRational{f->SampleAspectNum, f->SampleAspectDen};
  // These fields go through SetEnumField rather than a cast, for the reason given at EnumField.
  SetEnumField(par->field_order, f->FieldOrder, kFieldOrders, AV_FIELD_UNKNOWN);
  SetEnumField(par->color_range, f->ColorRange, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  SetEnumField(par->color_primaries, f->ColorPrimaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
  SetEnumField(par->color_trc, f->ColorTrc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
  SetEnumField(par->color_space, f->ColorSpace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
  SetEnumField(par->chroma_location, f->ChromaLocation, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
  par->video_delay = f->VideoDelay;
  // Must come before the layout is written: the old one may own an allocated channel map, and this
  // frees it.
  av_channel_layout_uninit(&par->ch_layout);
  // Only these two orders take the mask from the block. Native stereo, for example, travels as 2
  // channels with mask 3.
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
  par->sample_rate = f->SampleRate;
  par->block_align = f->BlockAlign;
  par->frame_size = f->FrameSize;
  par->initial_padding = f->InitialPadding;
  par->trailing_padding = f->TrailingPadding;
  par->seek_preroll = f->SeekPreroll;
  // The block's time base and frame rate are not put into par; a caller that needs them reads them
  // through CodecFormatOf.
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
