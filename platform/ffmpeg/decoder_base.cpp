/*
 * Takes compressed packets on an input pin, decodes them with one libavcodec codec and sends the
 * result through an output pin. Connecting the input opens the codec and builds the output types,
 * so the output can connect only afterwards. Receive leads to DecodeSample, which decodes and
 * queues under FStreamLock; DeliverPending then empties the queue, taking the lock anew for each
 * sample and releasing it before Deliver. Flush, stop and disconnect raise FGeneration, and a
 * delivery loop begun under an older value quits. Decode errors are collected under the lock and
 * sent as events after it is released.
 */
#include "platform/ffmpeg/decoder_base.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/dshow/errors.h"
#include "platform/dshow/event_codes.h"
#include "platform/ffmpeg/ffmpeg_error.h"
#include "platform/ffmpeg/packet_sample.h"

namespace {
// Opens a codec for a parser's type; null codec with the failure when the
// type is not ours or libavcodec cannot decode it.
HRESULT OpenCodecFor(const AM_MEDIA_TYPE& mt, const GUID& majorType, std::unique_ptr<TFFmpegCodec>* codec) {
  codec->reset();
  if (!IsEqualGUID(mt.majortype, majorType) || !IsEqualGUID(mt.subtype, MEDIASUBTYPE_FFmpegPacket))
    return VFW_E_TYPE_NOT_ACCEPTED;
  const TFFmpegCodecFormat* format = CodecFormatOf(mt);
  if (!format) return VFW_E_TYPE_NOT_ACCEPTED;
  // Any major type other than video is treated as audio here, so a filter built for a third kind
  // would need its own case.
  const int expected = IsEqualGUID(majorType, MEDIATYPE_Video) ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  if (format->CodecType != expected) return VFW_E_TYPE_NOT_ACCEPTED;
  TAVCodecParametersPtr par = MakeAVCodecParameters();
  if (!par) return E_OUTOFMEMORY;
  // Lack of memory keeps its own code; every other failure means the type is refused.
  if (HRESULT hr = MediaTypeToCodecParameters(mt, par.get()); FAILED(hr))
    return hr == E_OUTOFMEMORY ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  return TFFmpegCodec::Open(par.get(), codec);
}

// Compares the three GUIDs and the format block byte for byte. The sample size and the fixed-size
// flags are not compared, so types that differ only there count as the same.
bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return IsEqualGUID(a.majortype, b.majortype) && IsEqualGUID(a.subtype, b.subtype) &&
         IsEqualGUID(a.formattype, b.formattype) && a.cbFormat == b.cbFormat &&
         (a.cbFormat == 0 || (a.pbFormat && b.pbFormat && std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0));
}
}  // namespace

// ---------------------------------------------------------------------------
// Input pin

TFFmpegDecoderInputPin::TFFmpegDecoderInputPin(TFFmpegDecoderBase* decoder, TBCCritSec* lock)
    : TBCBaseInputPin(L"FFmpeg decoder input", decoder, lock, L"Input"), FDecoder(decoder) {}

HRESULT TFFmpegDecoderInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  return FDecoder->CheckInputType(*mt);
}

// The codec is opened from the agreed type once the base class has accepted the connection; a
// failure to open it fails the connection too.
HRESULT TFFmpegDecoderInputPin::CompleteConnect(IPin* receivePin) {
  if (HRESULT hr = TBCBaseInputPin::CompleteConnect(receivePin); FAILED(hr)) return hr;
  return FDecoder->OpenCodec(FMediaType);
}

HRESULT TFFmpegDecoderInputPin::BreakConnect() {
  FDecoder->CloseCodec();
  return TBCBaseInputPin::BreakConnect();
}

// The decoder is stopped even when the base call fails, and the caller still gets the base call's
// result.
HRESULT TFFmpegDecoderInputPin::Inactive() {
  const HRESULT hr = TBCBaseInputPin::Inactive();
  FDecoder->StopStreaming();
  return hr;
}

HRESULT TFFmpegDecoderInputPin::Receive(IMediaSample* sample) {
  // S_FALSE also ends here: a sample the base class turns away without an error must not reach the
  // codec.
  if (HRESULT hr = TBCBaseInputPin::Receive(sample); hr != S_OK) return hr;
  return FDecoder->DecodeSample(sample);
}

HRESULT TFFmpegDecoderInputPin::EndOfStream() {
  if (HRESULT hr = CheckStreaming(); hr != S_OK) return hr;
  return FDecoder->EndOfStreamReceived();
}

HRESULT TFFmpegDecoderInputPin::BeginFlush() {
  TBCBaseInputPin::BeginFlush();
  return FDecoder->BeginFlushReceived();
}

HRESULT TFFmpegDecoderInputPin::EndFlush() {
  // The codec is reset before the flag clears, so no packet of the new
  // position meets the old codec state.
  const HRESULT hr = FDecoder->EndFlushReceived();
  TBCBaseInputPin::EndFlush();
  return hr;
}

HRESULT TFFmpegDecoderInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  TBCBaseInputPin::NewSegment(start, stop, rate);
  return FDecoder->NewSegmentReceived(start, stop, rate);
}

// ---------------------------------------------------------------------------
// Output pin

TFFmpegDecoderOutputPin::TFFmpegDecoderOutputPin(TFFmpegDecoderBase* decoder, TBCCritSec* lock)
    : TBCBaseOutputPin(L"FFmpeg decoder output", decoder, lock, L"Output"), FDecoder(decoder) {}

// The output types are made from the open codec, so there is nothing to agree on until the input
// is connected.
HRESULT TFFmpegDecoderOutputPin::CheckConnect(IPin* pin) {
  if (!FDecoder->FInput->IsConnected()) return VFW_E_NOT_CONNECTED;
  return TBCBaseOutputPin::CheckConnect(pin);
}

// Accepts just the types OutputType lists. With two types, positions 0 and 1 are compared and
// position 2 gives VFW_S_NO_MORE_ITEMS, a success code other than S_OK, which becomes S_FALSE.
// Without a codec the failure is passed on instead.
HRESULT TFFmpegDecoderOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  TMediaType offered;
  for (int position = 0;; ++position) {
    const HRESULT hr = FDecoder->OutputType(position, &offered);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) return S_FALSE;
    if (SameType(*mt, offered)) return S_OK;
  }
}

HRESULT TFFmpegDecoderOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  TMediaType offered;
  // Nothing to offer before the input is connected.
  if (FDecoder->OutputType(position, &offered) != S_OK) return VFW_S_NO_MORE_ITEMS;
  // Releases the format block mt already holds before it is overwritten, so the caller must pass
  // an initialised type.
  FreeMediaType(*mt);
  return CopyMediaType(mt, &offered);
}

HRESULT TFFmpegDecoderOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  return FDecoder->DecideBufferSize(allocator, props);
}

HRESULT TFFmpegDecoderOutputPin::CompleteConnect(IPin* receivePin) {
  if (HRESULT hr = TBCBaseOutputPin::CompleteConnect(receivePin); FAILED(hr)) return hr;
  FDecoder->SetOutputConnected(&FMediaType);
  return S_OK;
}

HRESULT TFFmpegDecoderOutputPin::BreakConnect() {
  FDecoder->SetOutputConnected(nullptr);
  return TBCBaseOutputPin::BreakConnect();
}

// ---------------------------------------------------------------------------
// Filter

TFFmpegDecoderBase::TFFmpegDecoderBase(const wchar_t* name, REFCLSID clsid, const GUID& majorType)
    : TBCBaseFilter(name, nullptr, nullptr, clsid),
      FMajorType(majorType),
      FInput(std::make_unique<TFFmpegDecoderInputPin>(this, FLock)),
      FOutput(std::make_unique<TFFmpegDecoderOutputPin>(this, FLock)) {}

TFFmpegDecoderBase::~TFFmpegDecoderBase() = default;

HRESULT TFFmpegDecoderBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IDecoderStatistics)) return GetInterface(static_cast<IDecoderStatistics*>(this), ppv);
  return TBCBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Any of the pointers may be null when the caller does not want that value. The counters are read
// one by one without FStreamLock, so they may be from slightly different moments while decoding
// runs.
HRESULT TFFmpegDecoderBase::GetDecoderStatistics(GUID* majorType, LONGLONG* framesDecoded, LONGLONG* samplesDecoded,
                                                 LONGLONG* decodeErrors) {
  if (majorType) *majorType = FMajorType;
  if (framesDecoded) *framesDecoded = FFramesDecoded.load();
  if (samplesDecoded) *samplesDecoded = FSamplesDecoded.load();
  if (decodeErrors) *decodeErrors = FDamaged.load();
  return S_OK;
}

TBCBasePin* TFFmpegDecoderBase::GetPin(int n) {
  if (n == 0) return FInput.get();
  if (n == 1) return FOutput.get();
  return nullptr;
}

// Opens a trial codec and builds its output types, then drops both: the answer comes from a real
// attempt, and no member changes. CodecFormatOf cannot give null here because OpenCodecFor has
// already checked the same block.
HRESULT TFFmpegDecoderBase::CheckInputType(const AM_MEDIA_TYPE& mt) {
  std::unique_ptr<TFFmpegCodec> codec;
  if (HRESULT hr = OpenCodecFor(mt, FMajorType, &codec); FAILED(hr)) return hr;
  std::vector<TMediaType> out;
  return MakeOutputTypes(*codec, *CodecFormatOf(mt), &out);
}

HRESULT TFFmpegDecoderBase::OpenCodec(const AM_MEDIA_TYPE& mt) {
  std::unique_ptr<TFFmpegCodec> codec;
  if (HRESULT hr = OpenCodecFor(mt, FMajorType, &codec); FAILED(hr)) return hr;
  std::vector<TMediaType> out;
  if (HRESULT hr = MakeOutputTypes(*codec, *CodecFormatOf(mt), &out); FAILED(hr)) return hr;
  if (out.empty()) return VFW_E_TYPE_NOT_ACCEPTED;
  // Everything that can be refused was done on locals above, so a failed open leaves the present
  // codec and types untouched.
  TBCAutoLock lock(FStreamLock);
  FCodec = std::move(codec);
  FOutputTypes = std::move(out);
  FDiscontinuity = true;
  FCodecErrorKinds.clear();
  FReportedErrors.clear();
  FUnreportedErrors.clear();
  StartStretch();
  ResetOutput();
  return S_OK;
}

void TFFmpegDecoderBase::CloseCodec() {
  TBCAutoLock lock(FStreamLock);
  // Makes a DeliverPending loop that is between two samples stop at its next check instead of
  // going on with a closed codec.
  ++FGeneration;
  ResetOutput();
  FCodec.reset();
  FCodecErrorKinds.clear();
  FOutputTypes.clear();
}

HRESULT TFFmpegDecoderBase::OutputType(int position, TMediaType* out) {
  TBCAutoLock lock(FStreamLock);
  if (!FCodec) return VFW_E_NOT_CONNECTED;
  if (position < 0 || static_cast<std::size_t>(position) >= FOutputTypes.size()) return VFW_S_NO_MORE_ITEMS;
  *out = FOutputTypes[static_cast<std::size_t>(position)];
  return S_OK;
}

HRESULT TFFmpegDecoderBase::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  if (!allocator || !props) return E_POINTER;
  // Writes the wanted sizes into props, which are then compared with what the allocator really
  // granted.
  ChooseBuffers(FOutput->CurrentMediaType(), props);
  ALLOCATOR_PROPERTIES actual{};
  if (HRESULT hr = allocator->SetProperties(props, &actual); FAILED(hr)) return hr;
  // A smaller buffer than asked for would cut pictures; fewer buffers than
  // asked for only slow the stream down.
  if (actual.cbBuffer < props->cbBuffer || actual.cBuffers < 1) return E_FAIL;
  return S_OK;
}

void TFFmpegDecoderBase::SetOutputConnected(const AM_MEDIA_TYPE* outType) {
  TBCAutoLock lock(FStreamLock);
  // Output queued for the former connection is dropped before the new type, or the disconnection,
  // takes effect.
  ResetOutput();
  if (outType)
    OutputConnected(*outType);
  else
    OutputDisconnected();
}

// Decodes one packet and queues its frames under FStreamLock, then delivers with the lock
// released. A codec failure is carried out of the locked block in failure, because ReportErrors
// and StreamFailed take the lock themselves.
HRESULT TFFmpegDecoderBase::DecodeSample(IMediaSample* sample) {
  std::uint64_t generation = 0;
  HRESULT failure = S_OK;
  {
    TBCAutoLock lock(FStreamLock);
    if (!FCodec) return VFW_E_NOT_CONNECTED;
    if (FFlushing) return S_FALSE;
    generation = FGeneration;
    // Only ever set here, and cleared by MarkOutput: a discontinuity on a packet that yields no
    // frame is kept for the next sample that goes out.
    if (sample->IsDiscontinuity() == S_OK) FDiscontinuity = true;
    BYTE* data = nullptr;
    if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
    const LONG length = sample->GetActualDataLength();
    failure = CheckCodec(*FCodec);
    if (SUCCEEDED(failure) && length > 0 && data) {
      REFERENCE_TIME start = 0;
      REFERENCE_TIME stop = 0;
      const HRESULT timeHr = sample->GetTime(&start, &stop);
      // A sample with a start but no stop time gives a success code other than S_OK: its start is
      // used and the duration is 0. With start 400000 and stop 800000 the duration is 400000; with
      // no time at all pts is AV_NOPTS_VALUE.
      const std::int64_t pts = SUCCEEDED(timeHr) ? start : AV_NOPTS_VALUE;
      const std::int64_t duration = timeHr == S_OK && stop > start ? stop - start : 0;
      std::vector<TAVFramePtr> frames;
      const std::int64_t damagedBefore = FCodec->DamagedCount();
      const bool key = sample->IsSyncPoint() == S_OK;
      // Counted before decoding, so packets that fail also count when the end of the stream asks
      // whether anything came in.
      ++FStretchPackets;
      // The parser's samples are its packets: decode those by reference,
      // as long as the sample still holds the whole packet.
      const TComPtr<IFFmpegPacket> packet = ComPtrFrom(sample).As<IFFmpegPacket>();
      HRESULT hr = S_OK;
      if (packet && packet->Packet().data == data && packet->Packet().size == length)
        hr = FCodec->Decode(packet->Packet(), pts, duration, key, frames);
      else
        hr = FCodec->Decode(data, length, pts, duration, key, SamplePacketSideData(sample), frames);
      // Runs before hr is looked at, so frames and damage from a failing call still enter the
      // statistics.
      TakeDecodeResult(frames, damagedBefore);
      if (FAILED(hr)) return hr;
      // libavcodec learns a picture's real size only while decoding it.
      failure = CheckCodec(*FCodec);
      if (SUCCEEDED(failure)) {
        // Read after the codec's own damage was added, so the difference shows only what
        // QueueFrames lost.
        const std::int64_t lostBefore = FDamaged.load();
        QueueFrames(frames);
        NoteLostOutput(lostBefore);
      }
    }
  }
  if (FAILED(failure)) {
    ReportErrors();
    return StreamFailed(failure);
  }
  const HRESULT hr = DeliverPending(generation);
  ReportErrors();
  return hr;
}

// Adds one decode call to the statistics and notes its latest error; the caller holds FStreamLock.
// FCodecErrorKinds runs parallel to the codec's ErrorKinds, entry i being the HRESULT for kind i,
// so only new kinds are translated: with 2 cached and 3 known, the loop handles index 2 alone. The
// lookup relies on LastError being in that list whenever the damage count has changed.
void TFFmpegDecoderBase::TakeDecodeResult(const std::vector<TAVFramePtr>& frames, std::int64_t damagedBefore) {
  FFramesDecoded += static_cast<std::int64_t>(frames.size());
  std::int64_t samples = 0;
  for (const TAVFramePtr& frame : frames) samples += frame->nb_samples;  // 0 for pictures
  FSamplesDecoded += samples;
  const std::int64_t damaged = FCodec->DamagedCount() - damagedBefore;
  if (damaged == 0) return;
  FDamaged += damaged;
  const std::span<const int> kinds = FCodec->ErrorKinds();
  const bool video = IsEqualGUID(FMajorType, MEDIATYPE_Video);
  for (std::size_t i = FCodecErrorKinds.size(); i < kinds.size(); ++i)
    FCodecErrorKinds.push_back(HResultFromDecodeError(kinds[i], video));
  const auto latest = std::find(kinds.begin(), kinds.end(), FCodec->LastError());
  NoteError(FCodecErrorKinds[static_cast<std::size_t>(latest - kinds.begin())]);
}

void TFFmpegDecoderBase::NoteLostOutput(std::int64_t damagedBefore) {
  if (FDamaged.load() != damagedBefore) NoteError(E_FAIL);
}

// Each distinct code is queued for reporting once until OpenCodec clears the list, so fifty E_FAIL
// losses give one event, even across seeks. FStretchFailure is updated every time, since the end
// of the stream needs the latest cause. The caller holds FStreamLock.
void TFFmpegDecoderBase::NoteError(HRESULT why) {
  FStretchFailure = why;
  if (std::find(FReportedErrors.begin(), FReportedErrors.end(), why) != FReportedErrors.end()) return;
  FReportedErrors.push_back(why);
  FUnreportedErrors.push_back(why);
}

void TFFmpegDecoderBase::ReportErrors() {
  std::vector<HRESULT> kinds;
  {
    TBCAutoLock lock(FStreamLock);
    if (FUnreportedErrors.empty()) return;
    // Takes the whole list in one step, so that the events go out without the lock and none is
    // sent twice.
    kinds.swap(FUnreportedErrors);
  }
  for (const HRESULT why : kinds) NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, why, 0);
}

// A stretch is the run of packets between two fresh starts: open, flush, stop or end of stream.
// Its counts let EndOfStreamReceived tell an empty stream from one that failed to decode. The
// caller holds FStreamLock.
void TFFmpegDecoderBase::StartStretch() {
  FStretchPackets = 0;
  FStretchOutput = 0;
  FStretchFailure = S_OK;
  FFailurePosted = false;
}

// Drops the queued output and posts EC_ERRORABORT once per stretch: ten failing packets in a row
// return ten errors but give one event.
HRESULT TFFmpegDecoderBase::StreamFailed(HRESULT hr) {
  // The event goes out without FStreamLock, which nothing outside the
  // decoder is called under.
  bool post = false;
  {
    TBCAutoLock lock(FStreamLock);
    ResetOutput();
    post = !FFailurePosted;
    FFailurePosted = true;
  }
  if (post) NotifyEvent(EC_ERRORABORT, hr, 0);
  return hr;
}

// Drains the frames still inside the codec, delivers them, and only then decides whether
// downstream gets a clean end or the graph gets an error.
HRESULT TFFmpegDecoderBase::EndOfStreamReceived() {
  std::uint64_t generation = 0;
  {
    TBCAutoLock lock(FStreamLock);
    if (FFlushing) return S_FALSE;
    generation = FGeneration;
    if (FCodec) {
      std::vector<TAVFramePtr> frames;
      const std::int64_t damagedBefore = FCodec->DamagedCount();
      (void)FCodec->Drain(frames);  // damaged frames are counted below
      TakeDecodeResult(frames, damagedBefore);
      const std::int64_t lostBefore = FDamaged.load();
      QueueFrames(frames);
      // Comes after the last frames are queued and before NoteLostOutput, so losses in either call
      // are noted.
      QueueEndOfStream();
      NoteLostOutput(lostBefore);
    }
  }
  // Downstream ends its stream even when the last samples failed to go.
  (void)DeliverPending(generation);
  ReportErrors();
  HRESULT failure = S_OK;
  {
    TBCAutoLock lock(FStreamLock);
    if (FGeneration != generation) return S_OK;  // a flush or stop cancelled the end
    // A stream that already ended on its error (posted) has no clean end
    // to pass on. Packets that came and gave nothing to show are such an
    // error too: downstream must not see the clean end of an empty stream.
    const bool ended = FFailurePosted;
    // With 120 packets in and no output, the last noted error is used, or a general decode error
    // if none was noted. With no packets at all the end is clean.
    if (!ended && FStretchPackets > 0 && FStretchOutput == 0)
      failure = FAILED(FStretchFailure) ? FStretchFailure
                                         : HResultFromDecodeError(0, IsEqualGUID(FMajorType, MEDIATYPE_Video));
    // Also clears FFailurePosted, which is why its value was copied to ended first.
    StartStretch();
    if (ended) return S_OK;
    // Decided here, under the lock a flush takes: a failure posted later
    // would count against the stretch that flush begins.
    FFailurePosted = FAILED(failure);
  }
  if (FAILED(failure)) {
    NotifyEvent(EC_ERRORABORT, failure, 0);
    return failure;
  }
  return FOutput->DeliverEndOfStream();
}

HRESULT TFFmpegDecoderBase::BeginFlushReceived() {
  {
    TBCAutoLock lock(FStreamLock);
    FFlushing = true;
    // Raised before downstream is told to flush: a thread let out of Deliver then finds its
    // generation outdated and queues or drops nothing of the new position.
    ++FGeneration;
    ResetOutput();
  }
  // Releases a renderer that holds our streaming thread in Deliver.
  return FOutput->DeliverBeginFlush();
}

HRESULT TFFmpegDecoderBase::EndFlushReceived() {
  {
    TBCAutoLock lock(FStreamLock);
    // The codec is emptied while FFlushing still holds, so DecodeSample cannot slip a packet in
    // before the old state is gone.
    if (FCodec) FCodec->Flush();
    ResetOutput();
    StartStretch();
    FFlushing = false;
    FDiscontinuity = true;
  }
  return FOutput->DeliverEndFlush();
}

HRESULT TFFmpegDecoderBase::NewSegmentReceived(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  {
    TBCAutoLock lock(FStreamLock);
    StartSegment(rate);
  }
  return FOutput->DeliverNewSegment(start, stop, rate);
}

void TFFmpegDecoderBase::StopStreaming() {
  // What is inside the codec belongs to a position the next run does not
  // continue from (it starts with a seek or from the beginning).
  TBCAutoLock lock(FStreamLock);
  ++FGeneration;
  ResetOutput();
  if (FCodec) FCodec->Flush();
  StartStretch();
  // A stop in the middle of a flush would otherwise leave the next run refusing every sample.
  FFlushing = false;
  FDiscontinuity = true;
}

// Sends queued output until none is left (S_OK), the generation changes (S_FALSE) or a call
// downstream ends it. Each round uses either a ready sample from TakeOwnSample or a buffer from
// the output pin that FillSample fills.
HRESULT TFFmpegDecoderBase::DeliverPending(std::uint64_t generation) {
  for (;;) {
    TComPtr<IMediaSample> out;
    {
      TBCAutoLock lock(FStreamLock);
      if (FGeneration != generation) return S_FALSE;
      if (!HasPendingOutput()) return S_OK;
      const std::int64_t lostBefore = FDamaged.load();
      out = TakeOwnSample();
      NoteLostOutput(lostBefore);
      if (out) {
        MarkOutput(out.Get());
        ++FStretchOutput;
      }
    }
    if (!out) {
      // This can wait until downstream frees a buffer, so the lock is not held: BeginFlushReceived
      // needs it to end that wait.
      if (HRESULT hr = FOutput->GetDeliveryBuffer(out.Put(), nullptr, nullptr, 0); FAILED(hr)) {
        DropPending(generation);
        return hr;
      }
      TBCAutoLock lock(FStreamLock);
      // A flush or stop may have come during the wait, so both the generation and the queue are
      // checked again before the buffer is filled.
      if (FGeneration != generation) return S_FALSE;
      if (!HasPendingOutput()) return S_OK;
      // The lost sample is noted and the loop goes on. FillSample has to use up the output it
      // fails on, or the next round would meet it again.
      if (FillSample(out.Get()) != S_OK) {
        NoteError(E_FAIL);
        continue;
      }
      // Marked only once filled, so a failed sample does not use up the pending discontinuity.
      MarkOutput(out.Get());
      ++FStretchOutput;
    }
    const HRESULT hr = FOutput->Deliver(out.Get());
    if (hr != S_OK) {
      // S_FALSE: downstream takes no more until it is flushed or restarted.
      DropPending(generation);
      return hr;
    }
    ++FDelivered;
  }
}

void TFFmpegDecoderBase::MarkOutput(IMediaSample* sample) {
  // Decoded output does not depend on earlier samples, so each one is a sync point.
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(FDiscontinuity ? TRUE : FALSE);
  FDiscontinuity = false;
}

void TFFmpegDecoderBase::DropPending(std::uint64_t generation) {
  TBCAutoLock lock(FStreamLock);
  // A delivery that fails late must not clear output queued after a flush, so nothing is dropped
  // once the generation has moved on.
  if (FGeneration == generation) ResetOutput();
}
