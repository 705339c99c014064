/*
 * Stores decoded subtitle events as they arrive and turns them into premultiplied overlay images
 * when asked for a time and a size. The pin hands connections, samples and flushes to the filter;
 * Connected picks the path, a libass track for text or a deque of decoded bitmaps, and Take feeds
 * whichever was picked. GetOverlay then draws from that store through RenderText or RenderBitmaps,
 * which share one cached overlay. Code that alters the store does so under FEventLock and clears
 * FCacheValid there, and calls Changed only once the lock is released.
 */
#include "platform/render/subtitle_renderer.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>

#include <ass/ass.h>

#include "platform/com/class_registry.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/event_codes.h"
#include "platform/dshow/uuids.h"
#include "platform/framework/filter_registry.h"

namespace {

// REFERENCE_TIME counts units of 100 ns, so this is 10,000.
constexpr REFERENCE_TIME kPerMillisecond = UNITS / 1000;
// A text event that names no end stays up this long (or until the stream
// is flushed).
constexpr long long kOpenEndedMilliseconds = 24LL * 3600 * 1000;

// Rounds towards zero: 15,999 units give 1 ms. Event times and the time of the rendered frame both
// pass through here, so they are cut in the same way.
long long Milliseconds(REFERENCE_TIME t) { return t / kPerMillisecond; }

// libass's messages: its warnings and errors go to stderr, its chatter
// (which font it picked for what) nowhere.
void AssMessage(int level, const char* format, va_list args, void*) {
  if (level > 2) return;
  std::fputs("libass: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

// Source-over of one premultiplied pixel onto another.
inline std::uint32_t Over(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t alpha = src >> 24;
  if (alpha == 255) return src;
  if (alpha == 0) return dst;
  const std::uint32_t keep = 255 - alpha;
  const auto channel = [&](int shift) {
    const std::uint32_t d = (dst >> shift) & 0xFF;
    return (((src >> shift) & 0xFF) + (d * keep + 127) / 255) << shift;
  };
  return channel(24) | channel(16) | channel(8) | channel(0);
}

// libass's pieces (alpha masks of one colour each) composed into one image
// over their bounding box.
std::shared_ptr<TSubtitleOverlay> ComposeAssImages(const ASS_Image* images, int width, int height) {
  auto overlay = std::make_shared<TSubtitleOverlay>();
  overlay->Width = width;
  overlay->Height = height;
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  for (const ASS_Image* i = images; i; i = i->next) {
    // Pieces without area are left out so that their position cannot stretch the bounding box.
    if (i->w <= 0 || i->h <= 0) continue;
    left = std::min(left, i->dst_x);
    top = std::min(top, i->dst_y);
    right = std::max(right, i->dst_x + i->w);
    bottom = std::max(bottom, i->dst_y + i->h);
  }
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width);
  bottom = std::min(bottom, height);
  // With no piece the bounds keep their INT_MAX and INT_MIN start values and end up here too. The
  // overlay returned has no images but does carry its size, so the size test in RenderText can
  // still match it and an empty screen is cached like a full one.
  if (left >= right || top >= bottom) return overlay;
  TSubtitleImage image;
  image.X = left;
  image.Y = top;
  image.Width = right - left;
  image.Height = bottom - top;
  // Starts fully transparent, because the pieces are blended onto it and need not cover the whole
  // box.
  image.Pixels.assign(static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height), 0);
  for (const ASS_Image* i = images; i; i = i->next) {
    // color is RGBA with the last byte the transparency (0 opaque).
    const std::uint32_t r = i->color >> 24, g = (i->color >> 16) & 0xFF, b = (i->color >> 8) & 0xFF;
    const std::uint32_t opacity = 255 - (i->color & 0xFF);
    // Only the part of the piece inside the clipped box is visited, so the mask index and the
    // output index both stay in range when a piece hangs over an edge. Pieces are laid down in
    // list order, later ones on top.
    for (int y = std::max(i->dst_y, top); y < std::min(i->dst_y + i->h, bottom); ++y) {
      const unsigned char* mask = i->bitmap + static_cast<std::ptrdiff_t>(y - i->dst_y) * i->stride;
      std::uint32_t* out = &image.Pixels[static_cast<std::size_t>(y - top) * image.Width];
      for (int x = std::max(i->dst_x, left); x < std::min(i->dst_x + i->w, right); ++x) {
        // Coverage times the colour's opacity, rounded: a mask of 128 and a transparency of 128
        // (opacity 127) give (16256 + 127) / 255 = 64.
        const std::uint32_t a = (mask[x - i->dst_x] * opacity + 127) / 255;
        if (!a) continue;
        // The colour is multiplied by the same alpha, as Over requires: red 255 at alpha 64
        // becomes 64.
        const std::uint32_t src = (a << 24) | (((r * a + 127) / 255) << 16) | (((g * a + 127) / 255) << 8) |
                                  ((b * a + 127) / 255);
        out[x - left] = Over(src, out[x - left]);
      }
    }
  }
  overlay->Images.push_back(std::move(image));
  return overlay;
}

// One RGBA bitmap, premultiplied, scaled by nearest pixel into its place
// on the display.
TSubtitleImage ScaleBitmap(const TSubtitleBitmap& bitmap, double sx, double sy, int width, int height) {
  TSubtitleImage image;
  // The near edge is cut down and the far edge rounded. At a scale of 1.5, a bitmap at X 100 and
  // 50 wide covers 150 up to 225, which is 75 pixels.
  const int x0 = static_cast<int>(bitmap.X * sx), y0 = static_cast<int>(bitmap.Y * sy);
  const int x1 = std::min(static_cast<int>((bitmap.X + bitmap.Width) * sx + 0.5), width);
  const int y1 = std::min(static_cast<int>((bitmap.Y + bitmap.Height) * sy + 0.5), height);
  image.X = std::max(x0, 0);
  image.Y = std::max(y0, 0);
  // A bitmap wholly off the display comes out with a width or height of 0, and RenderBitmaps
  // leaves it out.
  image.Width = std::max(x1 - image.X, 0);
  image.Height = std::max(y1 - image.Y, 0);
  image.Pixels.resize(static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height));
  for (int y = 0; y < image.Height; ++y) {
    // Samples at the centre of the display pixel. The clamp is needed because the near edge was
    // cut down: at a scale of 1.9, a bitmap at Y 1 starts on row 1, whose centre maps to 0.78,
    // hence row -1 of the bitmap.
    const int from = std::clamp(static_cast<int>((image.Y + y + 0.5) / sy) - bitmap.Y, 0, bitmap.Height - 1);
    for (int x = 0; x < image.Width; ++x) {
      const int col = std::clamp(static_cast<int>((image.X + x + 0.5) / sx) - bitmap.X, 0, bitmap.Width - 1);
      const std::uint8_t* p = &bitmap.Rgba[(static_cast<std::size_t>(from) * bitmap.Width + col) * 4];
      const std::uint32_t a = p[3];
      image.Pixels[static_cast<std::size_t>(y) * image.Width + x] =
          (a << 24) | (((p[0] * a + 127) / 255) << 16) | (((p[1] * a + 127) / 255) << 8) | ((p[2] * a + 127) / 255);
    }
  }
  return image;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pin

TSubtitleRendererPin::TSubtitleRendererPin(TSubtitleRenderer* renderer, TBCCritSec* lock)
    : TBCBaseInputPin(L"Subtitle renderer input", renderer, lock, L"In"), FRenderer(renderer) {}

// A type counts as accepted exactly when its format block can be parsed, the same parse that
// Connected repeats to set itself up.
HRESULT TSubtitleRendererPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  TSubtitleStreamInfo info;
  return SUCCEEDED(ReadSubtitleMediaType(*mt, &info)) ? S_OK : S_FALSE;
}

HRESULT TSubtitleRendererPin::CompleteConnect(IPin* receivePin) {
  if (HRESULT hr = TBCBaseInputPin::CompleteConnect(receivePin); FAILED(hr)) return hr;
  return FRenderer->Connected(CurrentMediaType());
}

// The filter drops its events and tells the window before the base class takes the connection
// apart.
HRESULT TSubtitleRendererPin::BreakConnect() {
  FRenderer->Disconnected();
  return TBCBaseInputPin::BreakConnect();
}

// A sample reaches the filter only on S_OK from the base class; another success code is handed
// back as it is, without storing the event.
HRESULT TSubtitleRendererPin::Receive(IMediaSample* sample) {
  if (HRESULT hr = TBCBaseInputPin::Receive(sample); hr != S_OK) return hr;
  return FRenderer->Take(sample);
}

// Events go at the start of the flush, not at its end, so old text leaves the picture at once.
HRESULT TSubtitleRendererPin::BeginFlush() {
  TBCBaseInputPin::BeginFlush();
  FRenderer->Flush();
  return S_OK;
}

// Completion is posted without waiting for the stored events to be shown; they stay available to
// GetOverlay afterwards. The filter is cast to IBaseFilter first because it has several bases, and
// the receiver of the event reads the number back as that interface.
HRESULT TSubtitleRendererPin::EndOfStream() {
  if (HRESULT hr = TBCBaseInputPin::EndOfStream(); hr != S_OK) return hr;
  return FRenderer->NotifyEvent(EC_COMPLETE, S_OK,
                                reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(FRenderer)));
}

// ---------------------------------------------------------------------------
// Filter

TSubtitleRenderer::TSubtitleRenderer()
    : TBCBaseFilter(L"Subtitle renderer", nullptr, nullptr, CLSID_SubtitleRenderer),
      FPin(std::make_unique<TSubtitleRendererPin>(this, FLock)) {}

TSubtitleRenderer::~TSubtitleRenderer() {
  TBCAutoLock lock(FEventLock);
  ReleaseLibass();
}

HRESULT TSubtitleRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_ISubtitleOverlay)) return GetInterface(static_cast<ISubtitleOverlay*>(this), ppv);
  if (IsEqualGUID(riid, IID_IRendererReadiness)) return GetInterface(static_cast<IRendererReadiness*>(this), ppv);
  return TBCBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TSubtitleRenderer::WaitUntilReady(REFERENCE_TIME, REFERENCE_TIME* lead) {
  if (!lead) return E_POINTER;
  *lead = 0;
  return S_OK;
}

TBCBasePin* TSubtitleRenderer::GetPin(int n) { return n == 0 ? FPin.get() : nullptr; }

// The renderer and the track were made from the library, so the library goes last. Clearing the
// pointers makes a repeated call harmless, and the time shown is forgotten because it belongs to
// the old stream.
void TSubtitleRenderer::ReleaseLibass() {
  if (FAssRenderer) ass_renderer_done(FAssRenderer);
  if (FTrack) ass_free_track(FTrack);
  if (FLibrary) ass_library_done(FLibrary);
  FAssRenderer = nullptr;
  FTrack = nullptr;
  FLibrary = nullptr;
  FShowing.reset();
  FPruneAt = kFirstPrune;
}

HRESULT TSubtitleRenderer::Connected(const AM_MEDIA_TYPE& mt) {
  TSubtitleStreamInfo info;
  // Parsed before anything is released, so a bad type leaves the present state untouched.
  if (HRESULT hr = ReadSubtitleMediaType(mt, &info); FAILED(hr)) return hr;
  {
    TBCAutoLock lock(FEventLock);
    ReleaseLibass();
    FBitmaps.clear();
    FCacheValid = false;
    FBitmap = info.Bitmap;
    FFonts = std::move(info.Fonts);
    // A bitmap stream makes no libass objects; FTrack then stays null, which ShowingTime and
    // TextEventCount allow for.
    if (!FBitmap) {
      FLibrary = ass_library_init();
      if (!FLibrary) return E_OUTOFMEMORY;
      ass_set_message_cb(FLibrary, AssMessage, nullptr);
      FTrack = ass_new_track(FLibrary);
      if (!FTrack) {
        // Leaves no library behind without a track.
        ReleaseLibass();
        return E_OUTOFMEMORY;
      }
      // Events come with their own ReadOrder numbers, which restart after
      // a flush; the track is emptied then, so no duplicates can meet.
      ass_set_check_readorder(FTrack, 0);
      if (!info.Header.empty())
        ass_process_codec_private(FTrack, info.Header.data(), static_cast<int>(info.Header.size()));
    }
  }
  Changed();
  return S_OK;
}

void TSubtitleRenderer::Disconnected() {
  {
    TBCAutoLock lock(FEventLock);
    ReleaseLibass();
    FBitmaps.clear();
    FFonts.clear();
    FCacheValid = false;
  }
  Changed();
}

// Samples that cannot be read or carry no time are passed over with S_OK, so one bad event does
// not stop the stream. FReceived counts just the events that get past these checks.
HRESULT TSubtitleRenderer::Take(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return S_OK;
  TSubtitleEvent event;
  // A negative length is raised to 0 first, since the cast to an unsigned size would make it huge.
  if (FAILED(ReadSubtitleEvent(data, static_cast<std::size_t>(std::max<LONG>(sample->GetActualDataLength(), 0)),
                               &event)))
    return S_OK;  // not an event of ours: nothing to show
  REFERENCE_TIME start = 0, stop = 0;
  // GetTime can succeed with a code other than S_OK when the sample has a start but no stop; timed
  // == S_OK below therefore means that both are known.
  const HRESULT timed = sample->GetTime(&start, &stop);
  if (FAILED(timed)) return S_OK;
  ++FReceived;
  // Where playback is, when the clock says (taken before FEventLock: the
  // clock has locks of its own).
  std::optional<REFERENCE_TIME> now;
  if (REFERENCE_TIME t = 0; State() == State_Running && StreamTime(t) == S_OK) now = t;
  {
    TBCAutoLock lock(FEventLock);
    if (FBitmap) {
      TBitmapEvent kept{start, timed == S_OK ? std::optional<REFERENCE_TIME>(stop) : std::nullopt, std::move(event)};
      FBitmaps.push_back(std::move(kept));
      while (FBitmaps.size() > kMaxBitmapEvents) FBitmaps.pop_front();
    } else if (FTrack) {
      const long long begin = Milliseconds(start);
      // At least 1 ms, so that an event whose start and stop fall within the same millisecond does
      // not get a duration of 0.
      const long long duration = timed == S_OK ? std::max(Milliseconds(stop) - begin, 1LL) : kOpenEndedMilliseconds;
      // libass takes the bytes as writable (it does not write them).
      for (std::string& line : event.Lines)
        ass_process_chunk(FTrack, line.data(), static_cast<int>(line.size()), begin, duration);
      // Lets the track be pruned by the clock even if no overlay is ever asked for.
      if (now) ShowingTime(*now);
    }
    FCacheValid = false;
  }
  Changed();
  return S_OK;
}

void TSubtitleRenderer::Flush() {
  {
    TBCAutoLock lock(FEventLock);
    if (FTrack) ass_flush_events(FTrack);
    // Without this a seek back would leave the old, later time as the present, and the events
    // delivered again for the new position could be pruned as long past.
    FShowing.reset();
    FPruneAt = kFirstPrune;
    FBitmaps.clear();
    FCacheValid = false;
  }
  Changed();
}

void TSubtitleRenderer::ShowingTime(REFERENCE_TIME time) {
  // Takes the later time, because overlay requests and the clock both report here and need not
  // agree.
  FShowing = std::max(FShowing.value_or(time), time);
  if (!FTrack || FTrack->n_events < FPruneAt) return;
  // Compacted in place: libass keeps nothing that points at an event
  // between calls, and with the read-order check off (see Connected) it
  // keeps no index of them either.
  const long long before = Milliseconds(*FShowing - kKeptPast);
  int kept = 0;
  for (int i = 0; i < FTrack->n_events; ++i) {
    const ASS_Event& e = FTrack->events[i];
    // With the present at 60 s the cut-off is 50 s: an event that ended at 49 s is freed, one that
    // ended at 50 s stays.
    if (e.Start + e.Duration < before) {
      ass_free_event(FTrack, i);
      continue;
    }
    // A plain copy of the struct hands its strings to the lower slot. The old slot is not freed,
    // as it is either overwritten later or left beyond n_events.
    if (kept != i) FTrack->events[kept] = e;
    ++kept;
  }
  FTrack->n_events = kept;
  // If 200 events stay, the next pass comes at 400; if 50 stay, at kFirstPrune, 256.
  FPruneAt = std::max(kFirstPrune, 2 * kept);
  FCacheValid = false;
}

std::size_t TSubtitleRenderer::TextEventCount() {
  TBCAutoLock lock(FEventLock);
  return FTrack ? static_cast<std::size_t>(FTrack->n_events) : 0;
}

// The sink is called with FSinkLock held, so once SetChangeSink has returned, the previous sink is
// not being called and will not be again.
void TSubtitleRenderer::Changed() {
  TMutexLock lock(FSinkLock);
  if (FSink) FSink->SubtitlesChanged();
}

// Stores a bare pointer without taking a reference: whoever sets a sink must replace it or pass
// null before the sink goes away.
HRESULT TSubtitleRenderer::SetChangeSink(ISubtitleChangeSink* sink) {
  TMutexLock lock(FSinkLock);
  FSink = sink;
  return S_OK;
}

HRESULT TSubtitleRenderer::GetEventsReceived(LONGLONG* events) {
  if (!events) return E_POINTER;
  *events = FReceived.load();
  return S_OK;
}

HRESULT TSubtitleRenderer::GetOverlay(REFERENCE_TIME time, int width, int height, int videoWidth,
                                      int videoHeight, std::shared_ptr<const TSubtitleOverlay>* overlay) {
  if (!overlay) return E_POINTER;
  // RenderBitmaps may divide by the video size and by scales made from the display size, so zeros
  // are refused here.
  if (width <= 0 || height <= 0 || videoWidth <= 0 || videoHeight <= 0) return E_INVALIDARG;
  TBCAutoLock lock(FEventLock);
  *overlay = FBitmap ? RenderBitmaps(time, width, height, videoWidth, videoHeight)
                     : RenderText(time, width, height, videoWidth, videoHeight);
  return S_OK;
}

std::shared_ptr<const TSubtitleOverlay> TSubtitleRenderer::RenderText(REFERENCE_TIME time, int width, int height,
                                                                      int videoWidth, int videoHeight) {
  if (!FTrack || !FLibrary) return std::make_shared<TSubtitleOverlay>();
  if (!FAssRenderer) {
    // The attached fonts must be in the library before ass_set_fonts, which sets up the font
    // lookup.
    for (const TSubtitleFont& font : FFonts)
      ass_add_font(FLibrary, font.Name.c_str(), reinterpret_cast<const char*>(font.Data.data()),
                   static_cast<int>(font.Data.size()));
    FAssRenderer = ass_renderer_init(FLibrary);
    if (!FAssRenderer) return std::make_shared<TSubtitleOverlay>();
    ass_set_fonts(FAssRenderer, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
  }
  const bool sameSize = FCached && FCached->Width == width && FCached->Height == height &&
                        FCachedVideoWidth == videoWidth && FCachedVideoHeight == videoHeight;
  if (!sameSize) {
    ass_set_frame_size(FAssRenderer, width, height);
    ass_set_storage_size(FAssRenderer, videoWidth, videoHeight);
  }
  // Prunes before rendering, so libass sees the compacted track and a pass that ran also forces a
  // new overlay.
  ShowingTime(time);
  int change = 0;
  ASS_Image* images = ass_render_frame(FAssRenderer, FTrack, Milliseconds(time), &change);
  // change only compares with the previous ass_render_frame call, so the size and FCacheValid have
  // to agree as well before the old overlay is handed out again.
  if (sameSize && FCacheValid && change == 0) return FCached;
  // libass owns the pieces and may reuse them at the next render, so they are copied into an image
  // of our own at once. A new overlay replaces the cached one rather than altering it, since
  // callers may still hold the old one.
  FCached = ComposeAssImages(images, width, height);
  FCachedVideoWidth = videoWidth;
  FCachedVideoHeight = videoHeight;
  FCacheValid = true;
  return FCached;
}

std::shared_ptr<const TSubtitleOverlay> TSubtitleRenderer::RenderBitmaps(REFERENCE_TIME time, int width,
                                                                         int height, int videoWidth,
                                                                         int videoHeight) {
  // The latest event that started by time and has not ended; an event
  // without a stop ends where the next one starts.
  const TBitmapEvent* shown = nullptr;
  for (std::size_t i = 0; i < FBitmaps.size(); ++i) {
    const TBitmapEvent& e = FBitmaps[i];
    if (e.Start > time) continue;
    // With starts at 1 s and 4 s and no stops, the first is shown from 1 s up to 4 s and the
    // second from 4 s on without end.
    const REFERENCE_TIME end = e.Stop ? *e.Stop : i + 1 < FBitmaps.size() ? FBitmaps[i + 1].Start : LLONG_MAX;
    // On equal starts the event that arrived later wins.
    if (time < end && (!shown || e.Start >= shown->Start)) shown = &e;
  }
  const bool sameSize = FCached && FCached->Width == width && FCached->Height == height &&
                        FCachedVideoWidth == videoWidth && FCachedVideoHeight == videoHeight;
  if (sameSize && FCacheValid && shown == FCachedBitmap) return FCached;
  auto overlay = std::make_shared<TSubtitleOverlay>();
  overlay->Width = width;
  overlay->Height = height;
  if (shown) {
    // An event that names no canvas is taken to be laid out on the video picture. A canvas 1280
    // wide on a display of 1920 gives a scale of 1.5.
    const int canvasWidth = shown->Event.CanvasWidth > 0 ? shown->Event.CanvasWidth : videoWidth;
    const int canvasHeight = shown->Event.CanvasHeight > 0 ? shown->Event.CanvasHeight : videoHeight;
    const double sx = static_cast<double>(width) / canvasWidth, sy = static_cast<double>(height) / canvasHeight;
    for (const TSubtitleBitmap& bitmap : shown->Event.Bitmaps)
      if (bitmap.Width > 0 && bitmap.Height > 0) {
        TSubtitleImage image = ScaleBitmap(bitmap, sx, sy, width, height);
        if (image.Width > 0 && image.Height > 0) overlay->Images.push_back(std::move(image));
      }
  }
  FCached = overlay;
  FCachedVideoWidth = videoWidth;
  FCachedVideoHeight = videoHeight;
  // This is the address of an element of FBitmaps, which may be gone after a change to the deque.
  // It is only compared, never followed, and only while FCacheValid says that nothing has changed.
  FCachedBitmap = shown;
  FCacheValid = true;
  return FCached;
}

void RegisterSubtitleRenderer() {
  RegisterFilter({CLSID_SubtitleRenderer, L"Subtitle Renderer", MERIT_NORMAL,
                  {{MEDIATYPE_Subtitle, MEDIASUBTYPE_SubtitleEvents}}},
                 MakeClassFactory<TSubtitleRenderer>());
}
