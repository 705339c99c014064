/*
 * Turns compressed subtitle packets into finished event samples, one packet at a time. Connecting
 * the input opens a codec, and the output type is built from that codec, so the input has to be
 * connected first. A sample goes from the input pin's Receive into Decode, which copies it into a
 * packet, converts its text if needed, decodes it and delivers the event within the same call; the
 * filter queues nothing itself. The codec, the stream's description and the text state are shared
 * under FStreamLock. End of stream, flushes and segments go on to the output pin.
 */
#include "platform/ffmpeg/subtitle_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/ffmpeg/codec_format.h"
#include "platform/ffmpeg/ffmpeg_error.h"
#include "platform/framework/filter_registry.h"
#include "platform/framework/media_sample_base.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// The unit of sample times as a libavcodec time base, so that times can be put into packets
// without rescaling.
constexpr AVRational kHundredNanoseconds{1, static_cast<int>(UNITS)};
// libavcodec gives display times in milliseconds; one is 10,000 units of 100 ns.
constexpr REFERENCE_TIME kPerMillisecond = UNITS / 1000;

// An event sample that owns its bytes. The bytes are a base of their own so
// that they exist before the sample base takes their address.
struct TEventBytes {
  explicit TEventBytes(std::size_t size) : Bytes(size) {}
  std::vector<std::uint8_t> Bytes;
};

// TEventBytes must stay the first base: bases are built in the order written, and TBCOwnedSample
// is given the address and length of Bytes.
class TEventSample final : private TEventBytes, public TBCOwnedSample {
 public:
  explicit TEventSample(std::size_t size)
      : TEventBytes(size), TBCOwnedSample(Bytes.data(), static_cast<LONG>(Bytes.size())) {}
  std::uint8_t* Data() { return Bytes.data(); }
};

// The packet of a sample: its own bytes, its time in 100 ns.
TAVPacketPtr PacketOf(IMediaSample* sample) {
  // An empty pointer means there is nothing to decode: no bytes, no readable buffer or no memory.
  // The bytes are copied because av_new_packet adds the zeroed padding that libavcodec's decoders
  // may read past the end.
  BYTE* data = nullptr;
  const LONG length = sample->GetActualDataLength();
  if (FAILED(sample->GetPointer(&data)) || length <= 0) return {};
  TAVPacketPtr packet = MakeAVPacket();
  if (!packet || av_new_packet(packet.get(), length) < 0) return {};
  std::memcpy(packet->data, data, static_cast<std::size_t>(length));
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timed = sample->GetTime(&start, &stop);
  // An untimed sample leaves pts at AV_NOPTS_VALUE, which Decode checks for. GetTime also succeeds
  // with a code other than S_OK when only the start is known, so stop is used on S_OK alone.
  if (SUCCEEDED(timed)) {
    packet->pts = start;
    if (timed == S_OK && stop > start) packet->duration = stop - start;
  }
  return packet;
}

// A paletted rectangle as RGBA bytes.
TSubtitleBitmap BitmapOf(const AVSubtitleRect& rect) {
  // A rectangle without area, indices or palette keeps its position and size but gets no pixels.
  TSubtitleBitmap bitmap{rect.x, rect.y, rect.w, rect.h, {}};
  if (rect.w <= 0 || rect.h <= 0 || !rect.data[0] || !rect.data[1]) return bitmap;
  // data[0] holds one palette index per pixel, data[1] the palette as 32-bit ARGB numbers.
  // Shifting the number gives the same byte order on any machine: 0x80FF2010 is written as FF 20
  // 10 80.
  const auto* palette = reinterpret_cast<const std::uint32_t*>(rect.data[1]);
  bitmap.Rgba.resize(static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h) * 4);
  std::uint8_t* out = bitmap.Rgba.data();
  for (int y = 0; y < rect.h; ++y) {
    // Rows are linesize bytes apart, which may be more than the width; the output has no such
    // gaps.
    const std::uint8_t* row = rect.data[0] + static_cast<std::ptrdiff_t>(y) * rect.linesize[0];
    for (int x = 0; x < rect.w; ++x) {
      // An index beyond the palette's nb_colors becomes a fully transparent pixel instead of a
      // read past the colours in use.
      const std::uint32_t argb = row[x] < rect.nb_colors ? palette[row[x]] : 0;
      *out++ = static_cast<std::uint8_t>(argb >> 16);
      *out++ = static_cast<std::uint8_t>(argb >> 8);
      *out++ = static_cast<std::uint8_t>(argb);
      *out++ = static_cast<std::uint8_t>(argb >> 24);
    }
  }
  return bitmap;
}

// Decides how Decode treats an empty subtitle and a missing end time. A codec without a descriptor
// counts as text.
bool IsBitmapCodec(AVCodecID id) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  return descriptor && (descriptor->props & AV_CODEC_PROP_BITMAP_SUB);
}

}  // namespace

// ---------------------------------------------------------------------------
// Input pin

TSubtitleDecoderInputPin::TSubtitleDecoderInputPin(TFFmpegSubtitleDecoder* decoder, TBCCritSec* lock)
    : TBCBaseInputPin(L"Subtitle decoder input", decoder, lock, L"In"), FDecoder(decoder) {}

HRESULT TSubtitleDecoderInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // S_FALSE refuses a type; an error code is kept for a null pointer.
  if (!IsEqualGUID(mt->majortype, MEDIATYPE_Subtitle)) return S_FALSE;
  const TFFmpegCodecFormat* format = CodecFormatOf(*mt);
  if (!format) return S_FALSE;
  return avcodec_find_decoder(static_cast<AVCodecID>(format->CodecId)) ? S_OK : S_FALSE;
}

// The base goes first, since the codec is opened from the connection's current type. A codec that
// does not open fails the connection.
HRESULT TSubtitleDecoderInputPin::CompleteConnect(IPin* receivePin) {
  if (HRESULT hr = TBCBaseInputPin::CompleteConnect(receivePin); FAILED(hr)) return hr;
  return FDecoder->OpenCodec(CurrentMediaType());
}

// With the codec closed, OutputType is empty and the output pin has no type left to offer.
HRESULT TSubtitleDecoderInputPin::BreakConnect() {
  FDecoder->CloseCodec();
  return TBCBaseInputPin::BreakConnect();
}

// Any result of the base but S_OK, success codes included, goes back to the caller and the sample
// is not decoded.
HRESULT TSubtitleDecoderInputPin::Receive(IMediaSample* sample) {
  if (HRESULT hr = TBCBaseInputPin::Receive(sample); hr != S_OK) return hr;
  return FDecoder->Decode(sample);
}

// There is nothing to drain: Decode delivers an event before it returns.
HRESULT TSubtitleDecoderInputPin::EndOfStream() {
  if (HRESULT hr = CheckStreaming(); hr != S_OK) return hr;
  return FDecoder->FOutput->DeliverEndOfStream();
}

// FStreamLock is not taken here, so the flush reaches the renderer even while Decode holds the
// lock.
HRESULT TSubtitleDecoderInputPin::BeginFlush() {
  TBCBaseInputPin::BeginFlush();
  return FDecoder->FOutput->DeliverBeginFlush();
}

// The codec is flushed before the base ends the flush and new packets can arrive, so they do not
// meet state from before it. FlushCodec waits for a Decode still running.
HRESULT TSubtitleDecoderInputPin::EndFlush() {
  FDecoder->FlushCodec();
  TBCBaseInputPin::EndFlush();
  return FDecoder->FOutput->DeliverEndFlush();
}

HRESULT TSubtitleDecoderInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  TBCBaseInputPin::NewSegment(start, stop, rate);
  return FDecoder->FOutput->DeliverNewSegment(start, stop, rate);
}

// ---------------------------------------------------------------------------
// Output pin

TSubtitleDecoderOutputPin::TSubtitleDecoderOutputPin(TFFmpegSubtitleDecoder* decoder, TBCCritSec* lock)
    : TBCBaseOutputPin(L"Subtitle decoder output", decoder, lock, L"Out"), FDecoder(decoder) {}

// The output type comes from the input's codec, so without an input there is nothing to agree on.
HRESULT TSubtitleDecoderOutputPin::CheckConnect(IPin* pin) {
  if (!FDecoder->FInput->IsConnected()) return VFW_E_NOT_CONNECTED;
  return TBCBaseOutputPin::CheckConnect(pin);
}

HRESULT TSubtitleDecoderOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  const TMediaType ours = FDecoder->OutputType();
  // Only the three GUIDs are compared; a differing format block, such as another header or font
  // set, does not refuse the type.
  return IsEqualGUID(ours.majortype, mt->majortype) && IsEqualGUID(ours.subtype, mt->subtype) &&
                 IsEqualGUID(ours.formattype, mt->formattype)
             ? S_OK
             : S_FALSE;
}

// There is one type, at position 0, and it exists only while a codec is open.
HRESULT TSubtitleDecoderOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  const TMediaType ours = FDecoder->OutputType();
  if (IsEqualGUID(ours.majortype, GUID_NULL)) return VFW_E_NOT_CONNECTED;
  // The old format block is freed before the copy, so the caller must pass an initialised type,
  // not raw memory.
  FreeMediaType(*mt);
  return CopyMediaType(mt, &ours);
}

HRESULT TSubtitleDecoderOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  return AgreeOwnSampleBuffers(allocator, props);
}

// ---------------------------------------------------------------------------
// Filter

TFFmpegSubtitleDecoder::TFFmpegSubtitleDecoder()
    : TBCBaseFilter(L"FFmpeg subtitle decoder", nullptr, nullptr, CLSID_FFmpegSubtitleDecoder),
      FInput(std::make_unique<TSubtitleDecoderInputPin>(this, FLock)),
      FOutput(std::make_unique<TSubtitleDecoderOutputPin>(this, FLock)) {}

TFFmpegSubtitleDecoder::~TFFmpegSubtitleDecoder() = default;

HRESULT TFFmpegSubtitleDecoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IDecoderStatistics)) return GetInterface(static_cast<IDecoderStatistics*>(this), ppv);
  if (IsEqualGUID(riid, IID_ISubtitleDecoderText)) return GetInterface(static_cast<ISubtitleDecoderText*>(this), ppv);
  return TBCBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Each pointer may be null if the caller does not want that value. The counters are read without
// FStreamLock, so this does not wait for a decode.
HRESULT TFFmpegSubtitleDecoder::GetDecoderStatistics(GUID* majorType, LONGLONG* framesDecoded,
                                                     LONGLONG* samplesDecoded, LONGLONG* decodeErrors) {
  if (majorType) *majorType = MEDIATYPE_Subtitle;
  if (framesDecoded) *framesDecoded = FDecoded.load();
  if (samplesDecoded) *samplesDecoded = 0;
  if (decodeErrors) *decodeErrors = FErrors.load();
  return S_OK;
}

// Only the pointer is kept, so the converter must live until another or null is set. Taking the
// lock means that no Decode still uses the old one when this returns.
HRESULT TFFmpegSubtitleDecoder::SetTextConverter(const ISubtitleTextConverter* converter) {
  TBCAutoLock lock(FStreamLock);
  FConverter = converter;
  return S_OK;
}

HRESULT TFFmpegSubtitleDecoder::GetTextReport(std::string* charset, std::size_t* replaced) {
  TBCAutoLock lock(FStreamLock);
  if (charset) *charset = FCharset;
  if (replaced) *replaced = FReplaced;
  return S_OK;
}

namespace {

// Codecs whose packets are the subtitle's text as written in the file.
bool IsPlainTextCodec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_SRT:
    case AV_CODEC_ID_ASS:
    case AV_CODEC_ID_SSA:
    case AV_CODEC_ID_WEBVTT:
    case AV_CODEC_ID_TEXT:
    case AV_CODEC_ID_MICRODVD:
    case AV_CODEC_ID_SUBVIEWER:
    case AV_CODEC_ID_SUBVIEWER1:
    case AV_CODEC_ID_SAMI:
    case AV_CODEC_ID_REALTEXT:
    case AV_CODEC_ID_MPL2:
    case AV_CODEC_ID_PJS:
    case AV_CODEC_ID_VPLAYER:
    case AV_CODEC_ID_JACOSUB:
    case AV_CODEC_ID_STL:
      return true;
    // Packets of other codecs are not offered to the converter, since changing bytes inside a
    // binary layout would damage it.
    default:
      return false;
  }
}

}  // namespace

TBCBasePin* TFFmpegSubtitleDecoder::GetPin(int n) {
  if (n == 0) return FInput.get();
  if (n == 1) return FOutput.get();
  return nullptr;
}

// Everything is built in locals and stored under the lock only at the end, so a failure at any
// step leaves the previous codec and its description as they were.
HRESULT TFFmpegSubtitleDecoder::OpenCodec(const AM_MEDIA_TYPE& mt) {
  TAVCodecParametersPtr par = MakeAVCodecParameters();
  if (!par) return E_OUTOFMEMORY;
  if (HRESULT hr = MediaTypeToCodecParameters(mt, par.get()); FAILED(hr)) return hr;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return VFW_E_TYPE_NOT_ACCEPTED;
  TAVCodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return E_OUTOFMEMORY;
  if (avcodec_parameters_to_context(context.get(), par.get()) < 0) return VFW_E_TYPE_NOT_ACCEPTED;
  // Packet times are 100 ns, so libavcodec's end times (from the packet's
  // duration) come out right.
  context->pkt_timebase = kHundredNanoseconds;
  // Whatever the reason for the failure, the caller sees a refused type.
  if (const int ret = avcodec_open2(context.get(), codec, nullptr); ret < 0) {
    (void)HResultFromAVError(ret, "avcodec_open2 (subtitles)");
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Read after avcodec_open2, because the text decoders fill subtitle_header while they are
  // opened.
  TSubtitleStreamInfo info;
  info.Bitmap = IsBitmapCodec(par->codec_id);
  if (!info.Bitmap && context->subtitle_header && context->subtitle_header_size > 0)
    info.Header.assign(reinterpret_cast<const char*>(context->subtitle_header),
                       static_cast<std::size_t>(context->subtitle_header_size));
  const std::vector<std::uint8_t> fonts = CodecFormatFonts(mt);
  // Fonts that cannot be unpacked are dropped as a whole; the subtitles still connect without
  // them.
  if (!UnpackSubtitleFonts(fonts.data(), fonts.size(), &info.Fonts)) info.Fonts.clear();
  TBCAutoLock lock(FStreamLock);
  FCodec = std::move(context);
  FInfo = std::move(info);
  // A newly opened codec means a new track, so the charset found and the count of replaced bytes
  // start afresh.
  FPlainText = IsPlainTextCodec(par->codec_id);
  FCharset.clear();
  FReplaced = 0;
  return S_OK;
}

// The charset and the replaced count stay, so GetTextReport still answers after a disconnect.
void TFFmpegSubtitleDecoder::CloseCodec() {
  TBCAutoLock lock(FStreamLock);
  FCodec.reset();
  FInfo = {};
}

// The charset survives a flush: it belongs to the track, not to the position in it.
void TFFmpegSubtitleDecoder::FlushCodec() {
  TBCAutoLock lock(FStreamLock);
  if (FCodec) avcodec_flush_buffers(FCodec.get());
}

TMediaType TFFmpegSubtitleDecoder::OutputType() {
  TBCAutoLock lock(FStreamLock);
  if (!FCodec) return {};
  return MakeSubtitleMediaType(FInfo);
}

HRESULT TFFmpegSubtitleDecoder::Decode(IMediaSample* sample) {
  TAVPacketPtr packet = PacketOf(sample);
  if (!packet) return S_OK;  // nothing to decode (an empty packet ends nothing)
  TBCAutoLock lock(FStreamLock);
  // The codec may have been closed while this call waited for the lock.
  if (!FCodec) return VFW_E_NOT_CONNECTED;
  if (FPlainText && FConverter) {
    const std::optional<std::string> utf8 = FConverter->ToUtf8(
        std::string_view(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size)),
        FCharset, FReplaced);
    // No value means that the packet goes to the decoder as it is.
    if (utf8) {
      TAVPacketPtr converted = MakeAVPacket();
      if (!converted || av_new_packet(converted.get(), static_cast<int>(utf8->size())) < 0) return E_OUTOFMEMORY;
      std::memcpy(converted->data, utf8->data(), utf8->size());
      // The times must move to the new packet, as the event's start and stop are worked out from
      // them below.
      converted->pts = packet->pts;
      converted->duration = packet->duration;
      packet = std::move(converted);
    }
  }
  AVSubtitle subtitle{};
  int got = 0;
  const int ret = avcodec_decode_subtitle2(FCodec.get(), &subtitle, &got, packet.get());
  if (ret < 0) {
    // A damaged subtitle is skipped; the picture and the sound go on.
    (void)HResultFromAVError(ret, "avcodec_decode_subtitle2");
    ++FErrors;
    return S_OK;
  }
  if (!got) return S_OK;
  // Frees the rectangles on every return from here on. The event holds copies of the text and
  // pixels, so it does not depend on them.
  struct TFree {
    AVSubtitle* Subtitle;
    ~TFree() { avsubtitle_free(Subtitle); }
  } freeing{&subtitle};

  TSubtitleEvent event;
  // Read after the decode, since a bitmap decoder may learn the canvas size from the packet
  // itself.
  event.CanvasWidth = FCodec->width;
  event.CanvasHeight = FCodec->height;
  for (unsigned i = 0; i < subtitle.num_rects; ++i) {
    const AVSubtitleRect& rect = *subtitle.rects[i];
    if (rect.type == SUBTITLE_ASS && rect.ass)
      event.Lines.emplace_back(rect.ass);
    else if (rect.type == SUBTITLE_BITMAP)
      event.Bitmaps.push_back(BitmapOf(rect));
  }
  // Text codecs say nothing with an empty subtitle; bitmap codecs clear.
  if (event.Lines.empty() && event.Bitmaps.empty() && !FInfo.Bitmap) return S_OK;
  ++FDecoded;

  // Display times are offsets from the packet. For a packet at 50,000,000 (5 s) with offsets of
  // 200 and 3200 ms, the event runs from 52,000,000 to 82,000,000. A packet without a time counts
  // as 0.
  const REFERENCE_TIME base = packet->pts != AV_NOPTS_VALUE ? packet->pts : 0;
  REFERENCE_TIME start = base + static_cast<REFERENCE_TIME>(subtitle.start_display_time) * kPerMillisecond;
  REFERENCE_TIME stop = 0;
  bool stopped = false;
  // UINT32_MAX stands for an open end, and an end not after the start is no end either. Text then
  // falls back on the packet's duration, counted from the packet's time; a bitmap stays open.
  if (subtitle.end_display_time > subtitle.start_display_time && subtitle.end_display_time != UINT32_MAX) {
    stop = base + static_cast<REFERENCE_TIME>(subtitle.end_display_time) * kPerMillisecond;
    stopped = true;
  } else if (packet->duration > 0 && !FInfo.Bitmap) {
    stop = base + packet->duration;
    stopped = true;
  }

  // The sample is sized for exactly this event, so the event must not change between here and
  // WriteSubtitleEvent.
  auto* made = new (std::nothrow) TEventSample(SubtitleEventBytes(event));
  if (!made) return E_OUTOFMEMORY;
  const TComPtr<IMediaSample> out = TComPtr<IMediaSample>::Adopt(made);
  WriteSubtitleEvent(event, made->Data());
  // A null stop marks the event as open-ended.
  out->SetTime(&start, stopped ? &stop : nullptr);
  out->SetSyncPoint(TRUE);
  // Under FStreamLock: see the header (the renderer never waits in Receive).
  const HRESULT hr = FOutput->Deliver(out.Get());
  // S_FALSE from downstream is reported as S_OK, so the sender does not take it as a sign to stop;
  // errors go back unchanged.
  return hr == S_OK || hr == S_FALSE ? S_OK : hr;
}

void RegisterFFmpegSubtitleDecoder() {
  RegisterFilter(TRegFilter{CLSID_FFmpegSubtitleDecoder, L"FFmpeg subtitle decoder", MERIT_NORMAL,
                            {{MEDIATYPE_Subtitle, MEDIASUBTYPE_FFmpegPacket}}},
                 MakeClassFactory<TFFmpegSubtitleDecoder>());
}
