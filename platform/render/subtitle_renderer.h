// TSubtitleRenderer: the end of a subtitle branch. It takes the subtitle
// decoder's events (platform/dshow/subtitle_sample.h) and keeps them; the
// video window asks it, through ISubtitleOverlay, for what to draw over the
// picture it shows, at the picture's time and at the size it is shown at.
// Text goes through libass (the stream's ASS header and styles, the fonts
// attached to the file added to libass, the system's fonts through
// fontconfig otherwise), rasterised at the display size and composed into
// one premultiplied image; bitmap subtitles are scaled from their canvas
// to the display size. Nothing is drawn by the renderer itself, and it
// does not wait for times: Receive stores the event and returns, so the
// branch never holds the parser back (fluvora-play keeps one too, to
// count what was decoded). For the same reason it is always ready to run
// (IRendererReadiness, with no lead): a sparse stream may bring nothing
// for minutes after a seek.
//
// Text events that ended more than kKeptPast before the time being shown
// (the latest overlay asked for, or the clock's stream time while running)
// are freed from the libass track, so that a file with very many lines
// keeps only those around the present: time only goes back through a seek,
// which flushes and makes the parser deliver again. The pruning runs once
// the track has doubled since the last one, so it costs little per line.
//
// A flush (a seek) drops every event: the times are relative to the
// segment, which the seek replaces, and the parser delivers again what is
// on screen at the new position. The libass renderer (its font set-up is
// the slow part) is made at the first overlay asked for.
//
// Threads: the graph thread connects and changes state (FLock, the
// filter's); the decoder's streaming thread calls Receive and EndOfStream
// (with the decoder's stream lock held), the parser's control thread
// BeginFlush/EndFlush; the window's thread GetOverlay and SetChangeSink.
// FEventLock (after FLock and after the decoder's stream lock) guards the
// libass objects, the events and the cached overlay; FSinkLock (after
// FEventLock is released, never inside it) guards the change sink, which
// is called under it and nowhere else.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <deque>

#include "platform/dshow/renderer_readiness.h"
#include "platform/dshow/subtitle_overlay.h"
#include "platform/dshow/subtitle_sample.h"
#include "platform/framework/base_filter.h"
#include "platform/framework/base_input_pin.h"
#include "platform/rtl/sync.h"

struct ass_library;
struct ass_renderer;
struct ass_track;

// {5B3A7C90-1E4D-4F86-9A2B-C8D7E6F50413}
inline constexpr CLSID CLSID_SubtitleRenderer = {
    0x5B3A7C90, 0x1E4D, 0x4F86, {0x9A, 0x2B, 0xC8, 0xD7, 0xE6, 0xF5, 0x04, 0x13}};

class TSubtitleRenderer;

class TSubtitleRendererPin final : public TBCBaseInputPin {
 public:
  TSubtitleRendererPin(TSubtitleRenderer* renderer, TBCCritSec* lock);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT BeginFlush() override;
  // Posts EC_COMPLETE: the graph counts this renderer's end of stream
  // with the others'.
  HRESULT EndOfStream() override;

 private:
  TSubtitleRenderer* const FRenderer;
};

class TSubtitleRenderer final : public TBCBaseFilter, public ISubtitleOverlay, public IRendererReadiness {
 public:
  TSubtitleRenderer();
  ~TSubtitleRenderer() override;

  FLUVORA_DECLARE_IUNKNOWN
  // Adds ISubtitleOverlay and IRendererReadiness.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IRendererReadiness: ready at once, no lead.
  HRESULT WaitUntilReady(REFERENCE_TIME timeout, REFERENCE_TIME* lead) override;

  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int n) override;
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  // ISubtitleOverlay
  HRESULT GetOverlay(REFERENCE_TIME time, int width, int height, int videoWidth, int videoHeight,
                     std::shared_ptr<const TSubtitleOverlay>* overlay) override;
  HRESULT SetChangeSink(ISubtitleChangeSink* sink) override;
  HRESULT GetEventsReceived(LONGLONG* events) override;

  // Bitmap events kept at most (the oldest go first), so that a stream of
  // pictures that never ends none keeps memory bounded.
  static constexpr std::size_t kMaxBitmapEvents = 64;
  // Text events that ended this long before the present are let go.
  static constexpr REFERENCE_TIME kKeptPast = 10 * UNITS;
  // Events in the libass track (for the tests: what the pruning leaves).
  std::size_t TextEventCount();

 private:
  friend class TSubtitleRendererPin;
  static constexpr int kFirstPrune = 256;

  struct TBitmapEvent {
    REFERENCE_TIME Start = 0;
    std::optional<REFERENCE_TIME> Stop;  // none: until the next event
    TSubtitleEvent Event;
  };

  HRESULT Connected(const AM_MEDIA_TYPE& mt);
  void Disconnected();
  HRESULT Take(IMediaSample* sample);
  void Flush();
  void Changed() EXCLUDES(FEventLock);
  // Frees the libass objects. FEventLock held.
  void ReleaseLibass() REQUIRES(FEventLock);
  // Notes that time is being shown and frees the text events that ended
  // kKeptPast before the latest such time, once the track has grown to
  // FPruneAt events.
  void ShowingTime(REFERENCE_TIME time) REQUIRES(FEventLock);
  std::shared_ptr<const TSubtitleOverlay> RenderText(REFERENCE_TIME time, int width, int height, int videoWidth,
                                                     int videoHeight) REQUIRES(FEventLock);
  std::shared_ptr<const TSubtitleOverlay> RenderBitmaps(REFERENCE_TIME time, int width, int height,
                                                        int videoWidth, int videoHeight) REQUIRES(FEventLock);

  TBCCritSec FEventLock ACQUIRED_AFTER(FLock);
  bool FBitmap GUARDED_BY(FEventLock) = false;
  std::vector<TSubtitleFont> FFonts GUARDED_BY(FEventLock);
  ass_library* FLibrary GUARDED_BY(FEventLock) = nullptr;
  ass_track* FTrack GUARDED_BY(FEventLock) = nullptr;
  ass_renderer* FAssRenderer GUARDED_BY(FEventLock) = nullptr;  // made at the first overlay
  std::deque<TBitmapEvent> FBitmaps GUARDED_BY(FEventLock);
  std::optional<REFERENCE_TIME> FShowing GUARDED_BY(FEventLock);  // the latest time shown since the flush
  int FPruneAt GUARDED_BY(FEventLock) = kFirstPrune;
  // The overlay last given, for the size it was made at, and for bitmaps
  // the event it shows (an index into FBitmaps; changes drop the cache).
  std::shared_ptr<const TSubtitleOverlay> FCached GUARDED_BY(FEventLock);
  int FCachedVideoWidth GUARDED_BY(FEventLock) = 0;
  int FCachedVideoHeight GUARDED_BY(FEventLock) = 0;
  const TBitmapEvent* FCachedBitmap GUARDED_BY(FEventLock) = nullptr;
  bool FCacheValid GUARDED_BY(FEventLock) = false;
  TMutex FSinkLock;
  ISubtitleChangeSink* FSink GUARDED_BY(FSinkLock) = nullptr;
  std::atomic<LONGLONG> FReceived{0};
  std::unique_ptr<TSubtitleRendererPin> FPin;  // last: it calls back into the members above
};

// Registers CLSID_SubtitleRenderer for {MEDIATYPE_Subtitle,
// MEDIASUBTYPE_SubtitleEvents} at MERIT_NORMAL.
void RegisterSubtitleRenderer();
