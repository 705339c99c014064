// The parts of IMediaSeeking that are the same for every object of ours
// that seeks or reports positions: they all work in media time (100 ns
// units) only, play at the normal rate unless they say otherwise (the graph
// manager and the parser take the rates IsPlayableRate allows), and answer
// a capability check from the set they have. TMediaTimeSeeking answers those methods of
// IMediaSeeking from them for the parser, the renderers and the graph
// manager, which derive from it in place of IMediaSeeking and implement the
// positions themselves.
//
// Threads: any; these touch only their arguments (and the object's own
// GetCapabilities / GetDuration, which do their own locking).
#pragma once

#include "platform/dshow/filter_interfaces.h"

namespace media_time_seeking {

// Keeps in *capabilities the asked bits that `have` holds: S_OK when all of
// them, S_FALSE when some, E_FAIL when none.
HRESULT CheckCapabilities(DWORD have, DWORD* capabilities);
// S_OK for TIME_FORMAT_MEDIA_TIME, S_FALSE for any other format.
HRESULT IsFormatSupported(const GUID* format);
// TIME_FORMAT_MEDIA_TIME, the preferred and the current format alike.
HRESULT GetTimeFormat(GUID* format);
// Media time is accepted; any other format is E_INVALIDARG.
HRESULT SetTimeFormat(const GUID* format);
// Media time to media time: the value itself. A null format means the
// current one, which is always media time; any other is E_INVALIDARG.
HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source, const GUID* sourceFormat);

// The playback rates the graph takes: kMinRate..kMaxRate, NaN and the
// infinities not.
inline constexpr double kMinRate = 0.25;
inline constexpr double kMaxRate = 4.0;
[[nodiscard]] bool IsPlayableRate(double rate);

}  // namespace media_time_seeking

// IMediaSeeking's time-format and rate methods as above, CheckCapabilities
// against the object's own GetCapabilities, and the stop position as the
// object's own duration. All but the rate and the stop position are final:
// every object of ours gives the same answers.
class TMediaTimeSeeking : public IMediaSeeking {
 public:
  HRESULT CheckCapabilities(DWORD* capabilities) final;
  HRESULT IsFormatSupported(const GUID* format) final;
  HRESULT QueryPreferredFormat(GUID* format) final;
  HRESULT GetTimeFormat(GUID* format) final;
  HRESULT IsUsingTimeFormat(const GUID* format) final;
  HRESULT SetTimeFormat(const GUID* format) final;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) final;
  // Only the normal rate plays: S_OK for 1.0, E_INVALIDARG for any other
  // rate, NaN included (the method works; the value is refused). The graph
  // manager and the parser, which play other rates, override both.
  HRESULT SetRate(double rate) override;
  // 1.0, always.
  HRESULT GetRate(double* rate) override;
  // 0: nothing is played ahead of a new position.
  HRESULT GetPreroll(LONGLONG* preroll) final;
  // GetDuration; the graph manager, which asks its seeker, overrides it.
  HRESULT GetStopPosition(LONGLONG* stop) override;

 protected:
  ~TMediaTimeSeeking() = default;
};
