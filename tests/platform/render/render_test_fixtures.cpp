/*
 * Gives renderer tests both ends of a pipeline: media types and a pin that feed samples in, and a
 * sink and an audio output that capture what comes out. Push copies the caller's bytes into an
 * allocator buffer and delivers it on the calling thread, so a blocking peer blocks the test. The
 * sink copies each frame before storing it under its mutex, then wakes waiters. The manual output
 * shares its owner's state: the factory stores the pull callback there, Pull invokes it, and
 * destroying the output clears it.
 */
#include "tests/platform/render/render_test_fixtures.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

TMediaType MakeRgb32Type(int width, int height, bool topDown, bool videoInfo2) {
  TMediaType mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_RGB32;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = static_cast<ULONG>(width * height * 4);
  BITMAPINFOHEADER bmi{};
  bmi.biSize = sizeof bmi;
  bmi.biWidth = width;
  // A negative height marks a top-down DIB; biSizeImage stays positive either way, for example
  // 1024 bytes for 16 x 16.
  bmi.biHeight = topDown ? -height : height;
  bmi.biPlanes = 1;
  bmi.biBitCount = 32;
  bmi.biCompression = BI_RGB;
  bmi.biSizeImage = mt.lSampleSize;
  if (videoInfo2) {
    VIDEOINFOHEADER2 vih{};
    vih.AvgTimePerFrame = 40 * MILLISECONDS;
    // The aspect is 4:3 whatever the width and height, so it can differ from the pixel dimensions.
    vih.dwPictAspectRatioX = 4;
    vih.dwPictAspectRatioY = 3;
    vih.bmiHeader = bmi;
    mt.SetFormat(FORMAT_VideoInfo2, &vih, sizeof vih);
  } else {
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = 40 * MILLISECONDS;
    vih.bmiHeader = bmi;
    mt.SetFormat(FORMAT_VideoInfo, &vih, sizeof vih);
  }
  return mt;
}

TMediaType MakePcmType(int rate, int channels) {
  TMediaType mt;
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = static_cast<ULONG>(channels * 2);
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = static_cast<std::uint16_t>(channels);
  wfx.nSamplesPerSec = static_cast<DWORD>(rate);
  // One block is one frame over all channels: stereo gives 4 bytes, and at 44100 Hz 176400 bytes
  // per second.
  wfx.nBlockAlign = static_cast<std::uint16_t>(channels * 2);
  wfx.nAvgBytesPerSec = static_cast<DWORD>(rate * channels * 2);
  wfx.wBitsPerSample = 16;
  mt.SetFormat(FORMAT_WaveFormatEx, &wfx, sizeof wfx);
  return mt;
}

// ---------------------------------------------------------------------------

TPushOutputPin::TPushOutputPin(TTestFilter* filter, TMediaType type, LONG bufferSize, LONG buffers)
    : TBCBaseOutputPin(L"push output", filter, filter->Lock(), L"Out"),
      FType(std::move(type)),
      FBufferSize(bufferSize),
      FBuffers(buffers) {}

HRESULT TPushOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  // Only the major type is compared, so a differing subtype or format is left for the peer to
  // refuse.
  return mt && IsEqualGUID(mt->majortype, FType.majortype) ? S_OK : S_FALSE;
}

HRESULT TPushOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  return CopyMediaType(mt, &FType);
}

HRESULT TPushOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
  // The peer's wishes are ignored: the constructor's count and size decide, and the size limits
  // what one Push can carry.
  ALLOCATOR_PROPERTIES request{FBuffers, FBufferSize, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&request, &actual);
}

HRESULT TPushOutputPin::Push(const void* data, std::size_t size, std::optional<REFERENCE_TIME> start,
                             std::optional<REFERENCE_TIME> stop) {
  TComPtr<IMediaSample> sample;
  if (HRESULT hr = GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0); FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  // Must precede the copy, which would otherwise overrun the buffer; the smart pointer releases
  // the sample on this return.
  if (size > static_cast<std::size_t>(sample->GetSize())) return E_INVALIDARG;
  if (size) std::memcpy(buffer, data, size);
  sample->SetActualDataLength(static_cast<LONG>(size));
  if (start) {
    // Without a stop the end pointer is null, so the 0 in e is never passed on as a time.
    REFERENCE_TIME s = *start, e = stop.value_or(0);
    sample->SetTime(&s, stop ? &e : nullptr);
  }
  return Deliver(sample.Get());
}

// ---------------------------------------------------------------------------

void TRecordingSink::PresentFrame(const TVideoFrame& frame) {
  TShown shown{frame.Time, std::nullopt, frame.Width, frame.Height, frame.Stride, frame.AspectX, frame.AspectY, {}};
  if (FClock) {
    // Read before the pixels are copied, so the copying does not add to the recorded time.
    REFERENCE_TIME now = 0;
    FClock->GetTime(&now);
    shown.ClockAt = now;
  }
  // Rows top-down as the sink reads them (a negative stride walks a
  // bottom-up buffer backwards).
  const std::size_t row = static_cast<std::size_t>(std::abs(frame.Stride));
  for (int y = 0; y < frame.Height; ++y) {
    // With stride -8 and two rows, row 1 lies 8 bytes before Data; each copied row is 8 bytes,
    // padding included.
    const std::uint8_t* at = frame.Data + static_cast<std::ptrdiff_t>(y) * frame.Stride;
    shown.Pixels.insert(shown.Pixels.end(), at, at + row);
  }
  shown.Layout = frame.Layout;
  shown.Data = frame.Data;
  if (frame.Layout == TPixelLayout::I420)
    for (const std::uint8_t* plane : {frame.U, frame.V})
      for (int y = 0; y < frame.Height / 2; ++y) {
        // Chroma is stored without padding: a 4 x 2 frame adds 2 U bytes, then 2 V bytes.
        const std::uint8_t* at = plane + static_cast<std::ptrdiff_t>(y) * frame.ChromaStride;
        shown.Chroma.insert(shown.Chroma.end(), at, at + frame.Width / 2);
      }
  {
    std::lock_guard lock(FMutex);
    FShown.push_back(std::move(shown));
  }
  FChanged.notify_all();
}

void TRecordingSink::ClearFrame() {
  {
    std::lock_guard lock(FMutex);
    ++FClears;
  }
  FChanged.notify_all();
}

bool TRecordingSink::WaitForFrames(std::size_t count, int timeoutMs) {
  std::unique_lock lock(FMutex);
  // Counts all frames since construction, not new ones, so it returns at once if enough have
  // arrived; false means time-out.
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FShown.size() >= count; });
}

std::vector<TRecordingSink::TShown> TRecordingSink::Shown() {
  std::lock_guard lock(FMutex);
  return FShown;
}

int TRecordingSink::Clears() {
  std::lock_guard lock(FMutex);
  return FClears;
}

// ---------------------------------------------------------------------------

class TManualAudio::TOutput final : public TAudioOutput {
 public:
  explicit TOutput(TManualAudio* owner) : FOwner(owner) {}
  ~TOutput() override {
    // Pull holds this mutex throughout the callback, so destruction waits for a running pull and
    // none can start afterwards.
    std::lock_guard lock(FOwner->FMutex);
    FOwner->FOpen = false;
    FOwner->FPlaying = false;
    FOwner->FPull = nullptr;
  }
  void SetPlaying(bool playing) override {
    std::lock_guard lock(FOwner->FMutex);
    FOwner->FPlaying = playing;
  }
  // Takes no lock, so a callback running inside Pull can ask without deadlocking on the mutex.
  std::size_t QueuedBytes() const override { return FOwner->FQueuedBytes; }
  REFERENCE_TIME Latency() const override { return FOwner->FLatency; }
  bool IsSilent() const override { return false; }

 private:
  TManualAudio* const FOwner;
};

TAudioOutputFactory TManualAudio::Factory() {
  // Captures the owner, which must therefore outlive the factory and its outputs.
  return [this](const TAudioFormat& format, TAudioPull pull) -> std::unique_ptr<TAudioOutput> {
    std::lock_guard lock(FMutex);
    FPull = std::move(pull);
    FFormat = format;
    FOpen = true;
    ++FOpens;
    return std::make_unique<TOutput>(this);
  };
}

std::vector<std::int16_t> TManualAudio::Pull(std::size_t frames) {
  std::lock_guard lock(FMutex);
  // An empty result tells a closed or paused output from silence, which comes back as zeros.
  if (!FOpen || !FPlaying) return {};
  std::vector<std::int16_t> out(frames * static_cast<std::size_t>(FFormat.Channels));
  FPull(reinterpret_cast<std::uint8_t*>(out.data()), out.size() * 2);
  return out;
}

bool TManualAudio::Open() {
  std::lock_guard lock(FMutex);
  return FOpen;
}

bool TManualAudio::Playing() {
  std::lock_guard lock(FMutex);
  return FPlaying;
}

int TManualAudio::Opens() {
  std::lock_guard lock(FMutex);
  return FOpens;
}
