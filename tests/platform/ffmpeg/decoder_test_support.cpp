/*
 * Feeds packets to a real decoder filter between a fake source and a fake sink, and offers a plain
 * libavcodec decode to compare with. ReadTestStream takes packets from a file and MakePcmStream
 * computes them; both fill a TTestStream. TDecoderChain connects the three filters, pushes those
 * packets in and leaves the results in the sink. The sink's records are shared between the
 * delivering thread and the test, so they are guarded by FMutex, and FChanged wakes whoever waits
 * on a held Receive. A chain must be built and then paused before anything is pushed.
 */
#include "decoder_test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/dshow/errors.h"
#include "platform/ffmpeg/audio_decoder.h"
#include "platform/ffmpeg/codec_format.h"
#include "platform/ffmpeg/video_decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

std::string TestMediaPath(const std::string& file) {
  const char* dir = std::getenv("FLUVORA_TEST_MEDIA");
  // An unset variable and an empty one both fall back to the directory compiled in.
  if (!dir || !*dir) dir = FLUVORA_DECODER_TEST_MEDIA;
  return std::string(dir) + "/" + file;
}

// Opens the file, picks the best stream of the given kind and copies its packets into memory. On
// failure it returns false with a text in error, and the stream is left untouched.
bool ReadTestStream(const std::string& path, AVMediaType kind, TTestStream* stream, std::string* error) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    *error = "cannot open " + path;
    return false;
  }
  TAVFormatContextPtr format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) {
    *error = "no stream info in " + path;
    return false;
  }
  // The two -1 arguments mean no wished-for stream and no related one, so FFmpeg chooses freely.
  const int index = av_find_best_stream(format.get(), kind, -1, -1, nullptr, 0);
  if (index < 0) {
    *error = "no such stream in " + path;
    return false;
  }
  const AVStream* st = format->streams[index];
  stream->Type = CodecParametersToMediaType(st->codecpar, st->time_base, st->avg_frame_rate);
  stream->Packets.clear();
  // Times as the parser gives them: relative to the file's start time.
  const std::int64_t fileStart = format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time;
  // The file's start is in microseconds and a REFERENCE_TIME in 100 ns steps, so 1,400,000 becomes
  // 14,000,000.
  const REFERENCE_TIME segmentStart = av_rescale_q(fileStart, AVRational{1, AV_TIME_BASE}, AVRational{1, 10'000'000});
  TAVPacketPtr packet = MakeAVPacket();
  // Any negative answer ends the loop, be it the end of the file or a read error, and the packets
  // read so far are kept.
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    // Empty packets are left out, since a packet without data means end of stream to a libavcodec
    // decoder.
    if (packet->stream_index == index && packet->size > 0) {
      TTestPacket p;
      p.Data.assign(packet->data, packet->data + packet->size);
      p.Key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      // Side data belongs to the packet and goes with the unref below, so it is copied.
      for (int i = 0; i < packet->side_data_elems; ++i) {
        const AVPacketSideData& entry = packet->side_data[i];
        p.SideData.push_back({entry.type, std::vector<std::uint8_t>(entry.data, entry.data + entry.size)});
      }
      if (packet->pts != AV_NOPTS_VALUE) {
        p.HasTime = true;
        p.Start = av_rescale_q(packet->pts, st->time_base, AVRational{1, 10'000'000}) - segmentStart;
        // A packet of unknown duration has 0 here and ends up with Stop equal to Start.
        p.Stop = p.Start + av_rescale_q(packet->duration, st->time_base, AVRational{1, 10'000'000});
      }
      stream->Packets.push_back(std::move(p));
    }
    // av_read_frame hands over a new reference each time, which must be dropped before the packet
    // is used again.
    av_packet_unref(packet.get());
  }
  return true;
}

// Decodes the packets from first onwards with libavcodec alone and counts frames, samples and
// failures. If the decoder cannot be set up, the result comes back as it was created.
TReferenceDecode ReferenceDecode(const TTestStream& stream, std::size_t first) {
  TReferenceDecode result;
  TAVCodecParametersPtr par = MakeAVCodecParameters();
  if (FAILED(MediaTypeToCodecParameters(stream.Type, par.get()))) return result;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return result;
  TAVCodecContextPtr context(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(context.get(), par.get());
  // Packet times are already in 100 ns steps. The decoder has to know this for any time arithmetic
  // of its own.
  context->pkt_timebase = AVRational{1, 10'000'000};
  // One thread keeps out frame threading and the additional delay it brings.
  context->thread_count = 1;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return result;

  TAVFramePtr frame = MakeAVFrame();
  TAVPacketPtr packet = MakeAVPacket();
  // One packet can yield no frame or several, so this reads until the decoder wants more input
  // (EAGAIN) or is fully drained (EOF). Other errors are counted and reading goes on.
  const auto receive = [&] {
    for (;;) {
      const int ret = avcodec_receive_frame(context.get(), frame.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      if (ret < 0) {
        ++result.Failures;
        continue;
      }
      ++result.Frames;
      result.Samples += frame->nb_samples;
      result.Times.push_back(frame->best_effort_timestamp);
      av_frame_unref(frame.get());
    }
  };
  for (std::size_t i = first; i < stream.Packets.size(); ++i) {
    const TTestPacket& p = stream.Packets[i];
    // Allocates a buffer with the padding that FFmpeg's decoders require, which the vector does
    // not have.
    av_new_packet(packet.get(), static_cast<int>(p.Data.size()));
    std::memcpy(packet->data, p.Data.data(), p.Data.size());
    packet->pts = p.HasTime ? p.Start : AV_NOPTS_VALUE;
    packet->duration = p.HasTime ? p.Stop - p.Start : 0;
    if (p.Key) packet->flags |= AV_PKT_FLAG_KEY;
    for (const TTestSideData& entry : p.SideData) {
      // The new side data belongs to the packet, so the unref below frees it too.
      std::uint8_t* copy = av_packet_new_side_data(packet.get(), entry.Type, entry.Data.size());
      if (copy && !entry.Data.empty()) std::memcpy(copy, entry.Data.data(), entry.Data.size());
    }
    if (avcodec_send_packet(context.get(), packet.get()) < 0) ++result.Failures;
    av_packet_unref(packet.get());
    receive();
  }
  // A null packet starts draining: frames that the decoder held back, for reordering for instance,
  // come out in the last receive.
  avcodec_send_packet(context.get(), nullptr);
  receive();
  return result;
}

// ---------------------------------------------------------------------------

TFakeSourcePin::TFakeSourcePin(TFakePacketSource* filter, TBCCritSec* lock)
    : TBCBaseOutputPin(L"fake source pin", filter, lock, L"Out"), FSource(filter) {}

// Compares major type and subtype only; a differing format block does not matter here.
HRESULT TFakeSourcePin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  return mt && IsEqualGUID(mt->majortype, FSource->FType.majortype) &&
                 IsEqualGUID(mt->subtype, FSource->FType.subtype)
             ? S_OK
             : S_FALSE;
}

HRESULT TFakeSourcePin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  // CopyMediaType overwrites the target, so a format block already in it has to be freed first.
  FreeMediaType(*mt);
  return CopyMediaType(mt, &FSource->FType);
}

HRESULT TFakeSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  props->cBuffers = 2;
  // Build passes the size of the largest packet, so each packet of that stream fits into one
  // buffer.
  props->cbBuffer = FSource->FBufferSize;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(props, &actual);
}

TFakePacketSource::TFakePacketSource(const AM_MEDIA_TYPE& type, LONG bufferSize)
    : TBCBaseFilter(L"fake source", nullptr, nullptr, GUID_NULL),
      FType(type),
      FBufferSize(bufferSize > 0 ? bufferSize : 1),
      FPin(std::make_unique<TFakeSourcePin>(this, FLock)) {}

TFakePacketSource::~TFakePacketSource() = default;

// Copies one packet into a sample from the pin's allocator and delivers it on the calling thread.
// The chain has to be paused first, because an allocator that is not committed hands out no
// buffers.
HRESULT TFakePacketSource::Push(const TTestPacket& packet, bool discontinuity) {
  TComPtr<IMediaSample> sample;
  if (HRESULT hr = FPin->GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0); FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const auto length = static_cast<LONG>(packet.Data.size());
  // Checked before the copy, so a packet larger than the buffer never writes past its end.
  if (length > sample->GetSize()) return E_INVALIDARG;
  std::memcpy(data, packet.Data.data(), packet.Data.size());
  sample->SetActualDataLength(length);
  if (packet.HasTime) {
    REFERENCE_TIME start = packet.Start;
    REFERENCE_TIME stop = packet.Stop;
    // A stop that is not after the start is left out, so a packet of unknown duration travels with
    // a start time only.
    sample->SetTime(&start, stop > start ? &stop : nullptr);
  }
  sample->SetSyncPoint(packet.Key ? TRUE : FALSE);
  sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
  if (!packet.SideData.empty()) {
    // Side data has to be attached before Deliver, and it needs a sample that offers
    // IMediaSideData. Without that interface the push fails instead of silently losing the data.
    const TComPtr<IMediaSideData> side = sample.As<IMediaSideData>();
    if (!side) return E_NOINTERFACE;
    for (const TTestSideData& entry : packet.SideData) {
      const HRESULT hr = side->SetSideData(PacketSideDataType(entry.Type), entry.Data.data(),
                                           static_cast<ULONG>(entry.Data.size()));
      if (FAILED(hr)) return hr;
    }
  }
  return FPin->Deliver(sample.Get());
}

// Delivers a sample of length 0, to show how the receiver treats one that carries nothing.
HRESULT TFakePacketSource::PushEmpty() {
  TComPtr<IMediaSample> sample;
  if (HRESULT hr = FPin->GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0); FAILED(hr)) return hr;
  sample->SetActualDataLength(0);
  return FPin->Deliver(sample.Get());
}

// ---------------------------------------------------------------------------

TFakeSinkPin::TFakeSinkPin(TFakeSampleSink* filter, TBCCritSec* lock)
    : TBCBaseInputPin(L"fake sink pin", filter, lock, L"In"), FSink(filter) {}

HRESULT TFakeSinkPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt || !IsEqualGUID(mt->majortype, FSink->FMajorType)) return S_FALSE;
  // GUID_NULL as the wanted subtype accepts every subtype of the major type.
  return IsEqualGUID(FSink->FSubtype, GUID_NULL) || IsEqualGUID(mt->subtype, FSink->FSubtype) ? S_OK : S_FALSE;
}

HRESULT TFakeSinkPin::Receive(IMediaSample* sample) {
  {
    // Counted before the base class is asked, because the base may turn the sample away during a
    // flush and the arrival would go unseen.
    std::lock_guard lock(FSink->FMutex);
    if (FSink->FFlushing) ++FSink->FSamplesWhileFlushing;
  }
  // Anything but S_OK, S_FALSE included, means the sample was not accepted, so it is passed on and
  // nothing is recorded.
  if (HRESULT hr = TBCBaseInputPin::Receive(sample); hr != S_OK) return hr;
  TSinkSample s;
  // GetTime also succeeds for a sample with a start but no stop time, so HasTime promises only a
  // start.
  s.HasTime = SUCCEEDED(sample->GetTime(&s.Start, &s.Stop));
  s.Sync = sample->IsSyncPoint() == S_OK;
  s.Discontinuity = sample->IsDiscontinuity() == S_OK;
  s.Length = sample->GetActualDataLength();
  if (FSink->FKeepData) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The buffer goes back to the allocator for reuse, so the bytes must be copied now.
    s.Data.assign(data, data + s.Length);
  }
  std::unique_lock lock(FSink->FMutex);
  // Recorded before the hold, so a test can already see the sample that is being held.
  FSink->FSamples.push_back(std::move(s));
  if (FSink->FHold) {
    FSink->FHeld = true;
    FSink->FChanged.notify_all();
    // Blocks the delivering thread without a time limit, giving up the mutex meanwhile.
    // ReleaseReceive, BeginFlush and Inactive each clear FHold and wake it.
    FSink->FChanged.wait(lock, [this] { return !FSink->FHold; });
    FSink->FHeld = false;
  }
  return S_OK;
}

HRESULT TFakeSinkPin::EndOfStream() {
  std::lock_guard lock(FSink->FMutex);
  // Only the first end of stream stores the sample count; later ones just raise the counter.
  if (FSink->FEndOfStreams++ == 0) FSink->FSamplesAtEos = FSink->FSamples.size();
  return S_OK;
}

HRESULT TFakeSinkPin::BeginFlush() {
  // The base goes first so that it already refuses new samples when the held Receive is let go.
  // Clearing FHold is needed because a flush cannot finish while the delivering thread is stuck in
  // Receive.
  TBCBaseInputPin::BeginFlush();
  std::lock_guard lock(FSink->FMutex);
  ++FSink->FBeginFlushes;
  FSink->FFlushing = true;
  FSink->FHold = false;
  FSink->FChanged.notify_all();
  return S_OK;
}

HRESULT TFakeSinkPin::EndFlush() {
  {
    std::lock_guard lock(FSink->FMutex);
    ++FSink->FEndFlushes;
    // Cleared before the base accepts samples again, or the first good sample after the flush
    // could be counted as arriving during it.
    FSink->FFlushing = false;
  }
  return TBCBaseInputPin::EndFlush();
}

HRESULT TFakeSinkPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  {
    std::lock_guard lock(FSink->FMutex);
    FSink->FSegmentStarts.push_back(start);
  }
  return TBCBaseInputPin::NewSegment(start, stop, rate);
}

HRESULT TFakeSinkPin::Inactive() {
  {
    std::lock_guard lock(FSink->FMutex);
    // Lets a held Receive return before the base goes inactive, so that stopping does not wait on
    // a blocked thread.
    FSink->FHold = false;
    FSink->FChanged.notify_all();
  }
  return TBCBaseInputPin::Inactive();
}

TFakeSampleSink::TFakeSampleSink(const GUID& majorType, bool keepData, const GUID& subtype)
    : TBCBaseFilter(L"fake sink", nullptr, nullptr, GUID_NULL),
      FMajorType(majorType),
      FSubtype(subtype),
      FKeepData(keepData),
      FPin(std::make_unique<TFakeSinkPin>(this, FLock)) {}

TFakeSampleSink::~TFakeSampleSink() = default;

// Takes effect at the next accepted sample, which is recorded and then blocks its sender.
void TFakeSampleSink::HoldReceive() {
  std::lock_guard lock(FMutex);
  FHold = true;
}

void TFakeSampleSink::ReleaseReceive() {
  std::lock_guard lock(FMutex);
  FHold = false;
  FChanged.notify_all();
}

// Returns true once a Receive is really blocked, and false if the time runs out first. Waiting
// here spares the test from guessing with sleeps.
bool TFakeSampleSink::WaitHeld(int timeoutMs) {
  std::unique_lock lock(FMutex);
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FHeld; });
}

std::vector<TSinkSample> TFakeSampleSink::Samples() const {
  std::lock_guard lock(FMutex);
  // Returns a copy made under the lock, so the test can go through it while more samples arrive.
  return FSamples;
}

int TFakeSampleSink::EndOfStreams() const {
  std::lock_guard lock(FMutex);
  return FEndOfStreams;
}

std::size_t TFakeSampleSink::SamplesAtEndOfStream() const {
  std::lock_guard lock(FMutex);
  return FSamplesAtEos;
}

int TFakeSampleSink::BeginFlushes() const {
  std::lock_guard lock(FMutex);
  return FBeginFlushes;
}

int TFakeSampleSink::EndFlushes() const {
  std::lock_guard lock(FMutex);
  return FEndFlushes;
}

int TFakeSampleSink::SamplesWhileFlushing() const {
  std::lock_guard lock(FMutex);
  return FSamplesWhileFlushing;
}

std::vector<REFERENCE_TIME> TFakeSampleSink::SegmentStarts() const {
  std::lock_guard lock(FMutex);
  return FSegmentStarts;
}

// Empties the list only: the counters and the sample count stored at end of stream stay as they
// are.
void TFakeSampleSink::ClearSamples() {
  std::lock_guard lock(FMutex);
  FSamples.clear();
}

// ---------------------------------------------------------------------------

TDecoderChain::~TDecoderChain() {
  // Filters must be stopped before their pins can disconnect. The null checks below cover a chain
  // that was never built.
  Stop();
  if (Source) Source->Pin()->Disconnect();
  if (Decoder) {
    Decoder->InputPin()->Disconnect();
    Decoder->OutputPin()->Disconnect();
  }
  if (Sink) Sink->Pin()->Disconnect();
}

// Creates the filters and connects source to decoder, then decoder to sink. It returns the first
// failure; the filters made so far stay in place for the destructor to take apart.
HRESULT TDecoderChain::Build(const TTestStream& stream, bool keepData, const GUID& subtype) {
  LONG largest = 1;
  for (const TTestPacket& p : stream.Packets) largest = std::max(largest, static_cast<LONG>(p.Data.size()));
  Source = TComPtr<TFakePacketSource>(new TFakePacketSource(stream.Type, largest));
  const bool video = IsEqualGUID(stream.Type.majortype, MEDIATYPE_Video);
  if (video)
    Decoder = TComPtr<TFFmpegDecoderBase>(new TFFmpegVideoDecoder());
  else
    Decoder = TComPtr<TFFmpegDecoderBase>(new TFFmpegAudioDecoder());
  Sink = TComPtr<TFakeSampleSink>(new TFakeSampleSink(stream.Type.majortype, keepData, subtype));
  if (HRESULT hr = Source->Pin()->Connect(Decoder->InputPin(), nullptr); FAILED(hr)) return hr;
  return Decoder->OutputPin()->Connect(Sink->Pin(), nullptr);
}

HRESULT TDecoderChain::Pause() {
  // Goes from the sink upwards, so each filter is ready to receive before the one that feeds it
  // starts.
  HRESULT hr = Sink->Pause();
  if (SUCCEEDED(hr)) hr = Decoder->Pause();
  if (SUCCEEDED(hr)) hr = Source->Pause();
  return hr;
}

HRESULT TDecoderChain::Stop() {
  HRESULT hr = S_OK;
  // The sink stops first, since that frees a held Receive that the decoder's thread may be stuck
  // in. All filters are stopped even if one fails, and the first failure is what the caller gets.
  for (IBaseFilter* f : {static_cast<IBaseFilter*>(Sink.Get()), static_cast<IBaseFilter*>(Decoder.Get()),
                         static_cast<IBaseFilter*>(Source.Get())})
    if (f) {
      const HRESULT one = f->Stop();
      if (SUCCEEDED(hr)) hr = one;
    }
  return hr;
}

TMediaType TDecoderChain::OutputType() const {
  TMediaType mt;
  Decoder->OutputPin()->ConnectionMediaType(&mt);
  return mt;
}

HRESULT TDecoderChain::PushAll(const TTestStream& stream, std::size_t first, std::size_t end) {
  // An end beyond the last packet is cut back, so a large value means all the rest.
  end = std::min(end, stream.Packets.size());
  for (std::size_t i = first; i < end; ++i)
    if (HRESULT hr = Source->Push(stream.Packets[i], i == first); FAILED(hr)) return hr;
  return S_OK;
}

// Leaves the chain paused, so a decoder that works on its own thread may still be delivering when
// this returns.
HRESULT TDecoderChain::DecodeAll(const TTestStream& stream) {
  HRESULT hr = Pause();
  if (SUCCEEDED(hr)) hr = PushAll(stream);
  if (SUCCEEDED(hr)) hr = Source->Pin()->DeliverEndOfStream();
  return hr;
}

// Builds a 16-bit PCM stream whose samples come from value, so a test can work out each expected
// output sample.
TTestStream MakePcmStream(int channels, int rate, int packets, int samplesPerPacket,
                          std::int16_t (*value)(int channel, std::int64_t n)) {
  TAVCodecParametersPtr par = MakeAVCodecParameters();
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_PCM_S16LE;
  par->format = AV_SAMPLE_FMT_S16;
  par->sample_rate = rate;
  av_channel_layout_default(&par->ch_layout, channels);
  par->block_align = channels * 2;
  par->bits_per_coded_sample = 16;
  TTestStream stream;
  stream.Type = CodecParametersToMediaType(par.get(), AVRational{1, rate});
  std::int64_t n = 0;
  for (int p = 0; p < packets; ++p) {
    TTestPacket packet;
    packet.HasTime = true;
    packet.Key = true;
    // Times come from the running sample number, not from adding durations, so rounding does not
    // pile up. At 44100 Hz with 1024 samples per packet the first stop is 232200 and the second
    // 464399, not 464400, and each stop equals the next start.
    packet.Start = av_rescale(n, UNITS, rate);
    packet.Stop = av_rescale(n + samplesPerPacket, UNITS, rate);
    packet.Data.resize(static_cast<std::size_t>(samplesPerPacket) * channels * 2);
    auto* out = reinterpret_cast<std::int16_t*>(packet.Data.data());
    // Samples are interleaved, one per channel for each n, and n runs on across packets so the
    // signal has no break.
    for (int i = 0; i < samplesPerPacket; ++i, ++n)
      for (int c = 0; c < channels; ++c) *out++ = value(c, n);
    stream.Packets.push_back(std::move(packet));
  }
  return stream;
}
