#include "platform/ffmpeg/ffmpeg_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/com/class_registry.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/subtitle_sample.h"
#include "platform/dshow/uuids.h"
#include "platform/ffmpeg/codec_format.h"
#include "platform/ffmpeg/ffmpeg_error.h"
#include "platform/ffmpeg/parser_input_pin.h"
#include "platform/ffmpeg/parser_output_pin.h"
#include "platform/framework/filter_registry.h"

namespace {
constexpr REFERENCE_TIME kNoStop = std::numeric_limits<REFERENCE_TIME>::max();
constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetDuration |
                                AM_SEEKING_CanGetCurrentPos;

// AV_TIME_BASE (microseconds) <-> 100 ns.
constexpr REFERENCE_TIME FromAVTime(std::int64_t t) { return t * (UNITS / AV_TIME_BASE); }
constexpr std::int64_t ToAVTime(REFERENCE_TIME t) { return t / (UNITS / AV_TIME_BASE); }
constexpr AVRational kHundredNanoseconds{1, static_cast<int>(UNITS)};
// How far a search backs off before the key frames' distance is known:
// long-GOP encodes put a key frame every few seconds.
constexpr REFERENCE_TIME kDefaultKeySpacing = 4 * UNITS;
constexpr REFERENCE_TIME kNoKeyTime = std::numeric_limits<REFERENCE_TIME>::min();

// The file's start time in 100 ns. libavformat gives it in microseconds,
// rounded from the earliest stream's start; that rounding would time the
// stream's first sample a few units before 0 (sound before the segment, for
// a renderer), so the start of the earliest stream of ours is taken at full
// precision when it is the one the file's start was rounded from.
REFERENCE_TIME FileStartTime(const AVFormatContext& format,
                             const std::vector<std::unique_ptr<TParserOutputPin>>& pins) {
  if (format.start_time == AV_NOPTS_VALUE) return 0;
  const REFERENCE_TIME rounded = FromAVTime(format.start_time);
  REFERENCE_TIME earliest = rounded;
  bool found = false;
  for (const auto& pin : pins) {
    const AVStream* stream = format.streams[pin->StreamIndex()];
    // Subtitles start when their first line does, never before the
    // picture and sound, and must not move the file's start.
    if (stream->start_time == AV_NOPTS_VALUE || stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) continue;
    const REFERENCE_TIME start = av_rescale_q(stream->start_time, stream->time_base, kHundredNanoseconds);
    if (!found || start < earliest) earliest = start;
    found = true;
  }
  return std::abs(earliest - rounded) < UNITS / AV_TIME_BASE ? earliest : rounded;
}

// The stream as a track: its tags and flags as the file gives them.
TTrackDescription TrackOf(const AVStream& stream, REFGUID majorType) {
  TTrackDescription track;
  track.MajorType = majorType;
  if (const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "language", nullptr, 0)) track.Language = tag->value;
  if (const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "title", nullptr, 0)) track.Title = tag->value;
  track.Codec = avcodec_get_name(stream.codecpar->codec_id);
  track.Default = (stream.disposition & AV_DISPOSITION_DEFAULT) != 0;
  track.Forced = (stream.disposition & AV_DISPOSITION_FORCED) != 0;
  return track;
}

// The fonts among the file's attachments (MKV), for its subtitle streams:
// a font's MIME type or, for files that name none, its extension.
std::vector<TSubtitleFont> AttachedFonts(const AVFormatContext& format) {
  std::vector<TSubtitleFont> fonts;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    const AVCodecParameters& par = *stream.codecpar;
    if (par.codec_type != AVMEDIA_TYPE_ATTACHMENT || !par.extradata || par.extradata_size <= 0) continue;
    const AVDictionaryEntry* name = av_dict_get(stream.metadata, "filename", nullptr, 0);
    const AVDictionaryEntry* mime = av_dict_get(stream.metadata, "mimetype", nullptr, 0);
    const std::string file = name ? name->value : "";
    const std::string type = mime ? mime->value : "";
    const auto endsWith = [&file](const char* tail) {
      const std::string t(tail);
      if (file.size() < t.size()) return false;
      return std::equal(t.rbegin(), t.rend(), file.rbegin(),
                        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    const bool font = type.find("font") != std::string::npos || type.find("truetype") != std::string::npos ||
                      type.find("opentype") != std::string::npos || endsWith(".ttf") || endsWith(".otf") ||
                      endsWith(".ttc");
    if (!font) continue;
    fonts.push_back({file, {par.extradata, par.extradata + par.extradata_size}});
  }
  return fonts;
}

}  // namespace

TFFmpegParser::TFFmpegParser(const TParserAVIO::TOptions& ioOptions)
    : TBCBaseFilter(L"FFmpeg parser", nullptr, nullptr, CLSID_FFmpegParser),
      FIOOptions(ioOptions),
      FInput(std::make_unique<TParserInputPin>(this, FLock)) {}

TFFmpegParser::~TFFmpegParser() {
  TBCAutoLock lock(*FLock);
  StopStreaming();
  // Samples still held downstream free their packets themselves from now on.
  FDisposal->Close();
  // The pins' peers were disconnected by the graph before it let go of us;
  // whatever is left goes with the demuxer.
  FOutputs.clear();
  FRetired.clear();
  FFormat.reset();
  FIO.reset();
}

HRESULT TFFmpegParser::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return TBCBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int TFFmpegParser::GetPinCount() { return 1 + static_cast<int>(FOutputs.size()); }

TBCBasePin* TFFmpegParser::GetPin(int n) {
  if (n == 0) return FInput.get();
  if (n < 0 || n > static_cast<int>(FOutputs.size())) return nullptr;
  return FOutputs[static_cast<std::size_t>(n - 1)].get();
}

HRESULT TFFmpegParser::Stop() {
  TBCAutoLock lock(*FLock);
  StopStreaming();
  return TBCBaseFilter::Stop();
}

HRESULT TFFmpegParser::Pause() {
  TBCAutoLock lock(*FLock);
  const bool wasStopped = IsStopped();
  const HRESULT hr = TBCBaseFilter::Pause();
  if (SUCCEEDED(hr) && wasStopped) StartStreaming();
  return hr;
}

// ---------------------------------------------------------------------------
// Demuxer

HRESULT TFFmpegParser::OpenDemuxer(IAsyncReader* reader) {
  TBCAutoLock lock(*FLock);
  CloseDemuxerLocked();
  auto io = std::make_unique<TParserAVIO>(reader, FIOOptions);
  HRESULT hr = io->Open();
  if (FAILED(hr)) return hr;

  AVFormatContext* context = avformat_alloc_context();
  if (!context) return E_OUTOFMEMORY;
  context->pb = io->Context();
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  context->interrupt_callback = io->InterruptCallback();
  // avformat_open_input frees the context itself when it fails.
  int ret = avformat_open_input(&context, nullptr, nullptr, nullptr);
  if (ret < 0) {
    (void)HResultFromAVError(ret, "avformat_open_input");
    return FAILED(io->LastError()) ? io->LastError() : VFW_E_UNSUPPORTED_STREAM;
  }
  TAVFormatContextPtr format(context);
  ret = avformat_find_stream_info(format.get(), nullptr);
  if (ret < 0) {
    (void)HResultFromAVError(ret, "avformat_find_stream_info");
    return FAILED(io->LastError()) ? io->LastError() : VFW_E_UNSUPPORTED_STREAM;
  }
  // The probe may settle on what it read before a read failed; the file
  // still cannot be played.
  if (FAILED(io->LastError())) return io->LastError();

  std::vector<std::unique_ptr<TParserOutputPin>> pins;
  int videos = 0, audios = 0, subtitles = 0;
  std::vector<std::uint8_t> fonts;  // packed once, for the first subtitle stream
  bool fontsPacked = false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    const bool video = par->codec_type == AVMEDIA_TYPE_VIDEO;
    const bool subtitle = par->codec_type == AVMEDIA_TYPE_SUBTITLE;
    // A subtitle stream that libavcodec cannot decode gets no pin: nothing
    // could show it, and rendering its pin would fail the whole file.
    const bool usable = (video || subtitle || par->codec_type == AVMEDIA_TYPE_AUDIO) &&
                        par->codec_id != AV_CODEC_ID_NONE && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
                        (!subtitle || avcodec_find_decoder(par->codec_id));
    if (!usable) {
      stream->discard = AVDISCARD_ALL;
      continue;
    }
    if (subtitle && !fontsPacked) {
      const std::vector<TSubtitleFont> attached = AttachedFonts(*format);
      if (!attached.empty()) fonts = PackSubtitleFonts(attached);
      fontsPacked = true;
    }
    const TMediaType type = CodecParametersToMediaType(par, stream->time_base, stream->avg_frame_rate, fonts);
    if (IsEqualGUID(type.majortype, GUID_NULL)) return E_OUTOFMEMORY;
    const int number = video ? ++videos : subtitle ? ++subtitles : ++audios;
    std::wstring name = video ? L"Video" : subtitle ? L"Subtitle" : L"Audio";
    if (number > 1) name += L" " + std::to_wstring(number);
    pins.push_back(std::make_unique<TParserOutputPin>(this, FLock, name.c_str(), static_cast<int>(i), type,
                                                      stream->time_base, TrackOf(*stream, type.majortype)));
  }
  if (pins.empty()) return VFW_E_UNSUPPORTED_STREAM;

  FVideoStream = -1;
  for (const auto& pin : pins)
    if (format->streams[pin->StreamIndex()]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      FVideoStream = pin->StreamIndex();
      break;
    }
  // A video stream that the demuxer indexed while opening (MP4, AVI, MKV
  // with cues) is sought by that index, which lands on key frames.
  FSearchNeedsBackOff = FVideoStream >= 0 && avformat_index_get_entries_count(format->streams[FVideoStream]) == 0;
  FKeySpacing = kDefaultKeySpacing;
  FKeySpacingSeen = false;
  FLastKeyTime = kNoKeyTime;
  FFileStart = FileStartTime(*format, pins);
  FSegmentStart = 0;
  FNeedsRewind = false;
  FIO = std::move(io);
  FFormat = std::move(format);
  FOutputs = std::move(pins);
  return S_OK;
}

void TFFmpegParser::CloseDemuxer() {
  TBCAutoLock lock(*FLock);
  CloseDemuxerLocked();
}

void TFFmpegParser::CloseDemuxerLocked() {
  StopStreaming();
  for (auto& pin : FOutputs) {
    if (TComPtr<IPin> peer{pin->GetConnected()}) {
      peer->Disconnect();
      pin->Disconnect();
    }
    FRetired.push_back(std::move(pin));
  }
  FOutputs.clear();
  FPending.clear();
  FFormat.reset();
  FIO.reset();
  FVideoStream = -1;
  FSegmentStart = 0;
  FNeedsRewind = false;
}

REFERENCE_TIME TFFmpegParser::Duration() const {
  return FFormat && FFormat->duration != AV_NOPTS_VALUE && FFormat->duration > 0 ? FromAVTime(FFormat->duration)
                                                                                : 0;
}

HRESULT TFFmpegParser::SeekDemuxer(REFERENCE_TIME position, REFERENCE_TIME* keyFrame) {
  // One search. Demuxers that find a time by reading timestamps (no index)
  // land near the time asked for, not on a key frame, so the search aims
  // one key-frame distance before the target: the first key frame after
  // the landing place is then at or before it. A second search, further
  // back, happens only when key frames lie further apart than any seen.
  // The floor lies before the file's start, which every demuxer takes as
  // its first packet.
  constexpr REFERENCE_TIME kFloor = -UNITS;
  FPending.clear();
  // Every stream of ours takes part in the search, skipped ones too: the
  // demuxer picks the stream it seeks by among those it reads.
  for (const auto& pin : FOutputs) FFormat->streams[pin->StreamIndex()]->discard = AVDISCARD_DEFAULT;
  REFERENCE_TIME backOff = FSearchNeedsBackOff ? FKeySpacing : 0;
  REFERENCE_TIME seekTo = std::max(position - backOff, kFloor);
  for (int attempt = 1;; ++attempt) {
    const HRESULT hr = SeekDemuxerTo(seekTo);
    if (FAILED(hr) || FVideoStream < 0) return hr;
    REFERENCE_TIME keyTime = 0;
    const bool found = ReadToKeyFrame(keyTime);
    if (FAILED(FIO->LastError())) return FIO->LastError();
    if (found && keyTime <= position && keyFrame) *keyFrame = std::max<REFERENCE_TIME>(keyTime, 0);
    if (!found || keyTime <= position || seekTo <= kFloor || attempt == 2) return S_OK;
    FPending.clear();
    backOff = 2 * std::max(backOff, keyTime - seekTo);
    seekTo = std::max(position - backOff, kFloor);
  }
}

bool TFFmpegParser::ReadToKeyFrame(REFERENCE_TIME& keyTime) {
  constexpr std::size_t kMaxPackets = 2000;
  while (FPending.size() < kMaxPackets) {
    TAVPacketPtr packet = MakeAVPacket();
    if (!packet || av_read_frame(FFormat.get(), packet.get()) < 0) return false;
    const bool key = packet->stream_index == FVideoStream && (packet->flags & AV_PKT_FLAG_KEY);
    const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    FPending.push_back(std::move(packet));
    if (!key) continue;
    if (ts == AV_NOPTS_VALUE) return false;  // cannot tell; take it as it is
    const AVRational timeBase = FFormat->streams[FVideoStream]->time_base;
    keyTime = av_rescale_q(ts, timeBase, kHundredNanoseconds) - FFileStart;
    return true;
  }
  return false;
}

HRESULT TFFmpegParser::SeekDemuxerTo(REFERENCE_TIME position) {
  const std::int64_t target = ToAVTime(FFileStart + position);
  int ret = avformat_seek_file(FFormat.get(), -1, std::numeric_limits<std::int64_t>::min(), target, target, 0);
  if (ret < 0) ret = av_seek_frame(FFormat.get(), -1, target, AVSEEK_FLAG_BACKWARD);
  // Nothing starts at or before the target (a subtitle file's first line
  // comes later): the first thing after it, so that the streams restart
  // rather than go on from where they were.
  if (ret < 0)
    ret = avformat_seek_file(FFormat.get(), -1, std::numeric_limits<std::int64_t>::min(), target,
                             std::numeric_limits<std::int64_t>::max(), 0);
  if (ret < 0) {
    // The search failed because a read of the source did: the reader's
    // own code, as the read would have answered it.
    if (FAILED(FIO->LastError())) return FIO->LastError();
    const HRESULT hr = HResultFromAVError(ret, "seek");
    return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Streaming

void TFFmpegParser::StartStreaming() {
  if (FStreaming || !FFormat) return;
  // The demuxer skips the streams whose pins nobody connected (the tracks
  // not chosen) while streaming: their packets are never read into memory.
  // A seek (here or in SetPositions) searches over every stream, as it
  // always did, and the skipping starts after it.
  if (FNeedsRewind) (void)SeekDemuxer(FSegmentStart);  // a failure leaves it where it was
  FActive.assign(FFormat->nb_streams, nullptr);
  FReadCounts.assign(FFormat->nb_streams, nullptr);
  bool any = false;
  for (auto& pin : FOutputs) {
    const auto index = static_cast<std::size_t>(pin->StreamIndex());
    FReadCounts[index] = pin.get();
    const bool connected = pin->IsConnected();
    FFormat->streams[index]->discard = connected ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (!connected) continue;
    FActive[index] = pin.get();
    any = true;
  }
  if (!any) return;
  const REFERENCE_TIME duration = Duration();
  for (TParserOutputPin* pin : FActive)
    if (pin)
      pin->StartDelivery(FSegmentStart, duration > 0 ? duration : kNoStop, FRate, FFileStart + FSegmentStart,
                         FDisposal);
  FLastKeyTime = kNoKeyTime;  // a new run: no key frame before it counts
  // The queues announce their packets in batches; whenever the demux thread
  // is about to wait (for the reader, or for room in one queue), every queue
  // announces what it holds.
  const auto announceAll = [this] {
    for (TParserOutputPin* pin : FActive)
      if (pin) pin->Queue().Announce();
  };
  FIO->SetBeforeWait(announceAll);
  for (TParserOutputPin* pin : FActive)
    if (pin) pin->Queue().SetBeforeWait(announceAll);
  FDemuxThread = std::make_unique<TParserWorker>([this] { DemuxLoop(); });
  FDemuxThread->Start();
  FStreaming = true;
  FNeedsRewind = true;
}

void TFFmpegParser::StopStreaming() {
  if (!FStreaming) return;
  // Downstream first: a renderer holding a sample (paused) or a decoder
  // inside Receive lets go, so the delivery threads can return.
  for (TParserOutputPin* pin : FActive)
    if (pin) pin->DeliverBeginFlush();
  FIO->Interrupt();
  for (TParserOutputPin* pin : FActive)
    if (pin) pin->AbortDelivery();
  FDemuxThread.reset();
  for (TParserOutputPin* pin : FActive)
    if (pin) pin->JoinDelivery();
  FIO->Resume();
  FPending.clear();
  FDisposal->FreeGiven();
  for (TParserOutputPin* pin : FActive)
    if (pin) pin->DeliverEndFlush();
  FActive.clear();
  FReadCounts.clear();
  FStreaming = false;
}

void TFFmpegParser::NoteKeyFrame(const AVPacket& packet) {
  const std::int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (ts == AV_NOPTS_VALUE) return;
  const REFERENCE_TIME time =
      av_rescale_q(ts, FFormat->streams[FVideoStream]->time_base, kHundredNanoseconds) - FFileStart;
  if (FLastKeyTime != kNoKeyTime && time > FLastKeyTime) {
    const REFERENCE_TIME gap = time - FLastKeyTime;
    FKeySpacing = FKeySpacingSeen ? std::max(FKeySpacing, gap) : gap;
    FKeySpacingSeen = true;
  }
  FLastKeyTime = time;
}

void TFFmpegParser::DemuxLoop() {
  HRESULT failure = S_OK;
  int damaged = 0;
  std::size_t pending = 0;
  for (;;) {
    if (FIO->Interrupted()) return;
    TAVPacketPtr packet;
    int ret = 0;
    const bool fresh = pending >= FPending.size();  // not one a seek's search read
    if (!fresh) {
      packet = std::move(FPending[pending++]);
    } else {
      packet = MakeAVPacket();
      if (!packet) {
        failure = E_OUTOFMEMORY;
        break;
      }
      ret = av_read_frame(FFormat.get(), packet.get());
    }
    if (FIO->Interrupted()) return;  // stopping: no end, no event
    if (ret < 0) {
      // A failure the reader kept comes first: a reader that answers
      // E_ABORT or VFW_E_WRONG_STATE without being interrupted maps to
      // AVERROR_EXIT too, and must end the streams with its error.
      if (FAILED(FIO->LastError())) {
        failure = FIO->LastError();
        break;
      }
      if (ret == AVERROR_EXIT) return;  // libavformat asked to stop
      if (ret == AVERROR_EOF || avio_feof(FFormat->pb)) break;
      if (ret == AVERROR(EIO) || ret == AVERROR(ENOMEM) || ++damaged > kMaxDamagedReads) {
        failure = HResultFromAVError(ret, "av_read_frame");
        if (SUCCEEDED(failure)) failure = E_FAIL;
        break;
      }
      continue;  // damaged data: libavformat resynchronises
    }
    damaged = 0;
    if (packet->stream_index == FVideoStream && (packet->flags & AV_PKT_FLAG_KEY)) NoteKeyFrame(*packet);
    const auto index = static_cast<std::size_t>(packet->stream_index);
    if (fresh && index < FReadCounts.size() && FReadCounts[index]) FReadCounts[index]->CountPacketRead();
    TParserOutputPin* pin = index < FActive.size() ? FActive[index] : nullptr;
    if (!pin) continue;
    // A false push means the pin gave up (its peer refused a sample) or
    // streaming is being stopped; the loop notices the latter above.
    (void)pin->Queue().Push(std::move(packet));
    FDisposal->FreeGiven();
    if (std::none_of(FActive.begin(), FActive.end(),
                     [](TParserOutputPin* p) { return p && p->Queue().IsOpen(); }))
      return;  // nobody downstream takes packets any more
  }
  if (FAILED(failure)) NotifyEvent(EC_ERRORABORT, failure, 0);
  for (TParserOutputPin* pin : FActive)
    if (pin) pin->Queue().PushEndOfStream();
}

// ---------------------------------------------------------------------------
// IMediaSeeking

HRESULT TFFmpegParser::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  *capabilities = kCapabilities;
  return S_OK;
}

HRESULT TFFmpegParser::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  TBCAutoLock lock(*FLock);
  *duration = Duration();
  if (!FFormat) return VFW_E_NOT_CONNECTED;
  return *duration > 0 ? S_OK : E_FAIL;
}

HRESULT TFFmpegParser::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  TBCAutoLock lock(*FLock);
  *current = FSegmentStart;
  return S_OK;
}

HRESULT TFFmpegParser::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  TBCAutoLock lock(*FLock);
  if (!FFormat) return VFW_E_NOT_CONNECTED;
  const DWORD positioning = currentFlags & AM_SEEKING_PositioningBitsMask;
  HRESULT hr = S_OK;
  if (positioning != AM_SEEKING_NoPositioning) {
    if (!current) return E_POINTER;
    REFERENCE_TIME target = 0;
    if (positioning == AM_SEEKING_AbsolutePositioning)
      target = *current;
    else if (positioning == AM_SEEKING_RelativePositioning)
      target = FSegmentStart + *current;
    else
      return E_INVALIDARG;
    const REFERENCE_TIME duration = Duration();
    target = std::max<REFERENCE_TIME>(target, 0);
    if (duration > 0) target = std::min(target, duration);

    if (IsStopped()) {
      // Stopped: the search waits for the next start (StartStreaming), so
      // that a stop, which puts the position back where it got to, or a
      // seek bar dragged about, costs nothing on any source.
      FSegmentStart = target;
      FNeedsRewind = true;
    } else {
      StopStreaming();
      // A key-frame seek starts the segment at the key frame the search
      // found (at or before the target), so nothing is decoded only to be
      // dropped; where none was found it is exact.
      REFERENCE_TIME keyFrame = target;
      hr = SeekDemuxer(target, (currentFlags & AM_SEEKING_SeekToKeyFrame) ? &keyFrame : nullptr);
      if (SUCCEEDED(hr)) {
        FSegmentStart = keyFrame;
        FNeedsRewind = false;
      }
      StartStreaming();
    }
  }
  if (current && (currentFlags & AM_SEEKING_ReturnTime)) *current = FSegmentStart;
  if (stop && (stopFlags & AM_SEEKING_ReturnTime)) *stop = Duration();
  return hr;
}

HRESULT TFFmpegParser::SetRate(double rate) {
  if (!media_time_seeking::IsPlayableRate(rate)) return E_INVALIDARG;
  TBCAutoLock lock(*FLock);
  FRate = rate;
  return S_OK;
}

HRESULT TFFmpegParser::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  TBCAutoLock lock(*FLock);
  *rate = FRate;
  return S_OK;
}

HRESULT TFFmpegParser::GetPositions(LONGLONG* current, LONGLONG* stop) {
  TBCAutoLock lock(*FLock);
  if (current) *current = FSegmentStart;
  if (stop) *stop = Duration();
  return S_OK;
}

HRESULT TFFmpegParser::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  TBCAutoLock lock(*FLock);
  if (earliest) *earliest = 0;
  if (latest) *latest = Duration();
  return S_OK;
}

// ---------------------------------------------------------------------------

void RegisterFFmpegParser() {
  RegisterFilter(TRegFilter{CLSID_FFmpegParser, L"FFmpeg Parser", MERIT_NORMAL, {{MEDIATYPE_Stream, GUID_NULL}}},
                 MakeClassFactory<TFFmpegParser>());
}
