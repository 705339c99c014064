// The parts of IMediaSeeking that are the same for every object of ours
// that seeks or reports positions: they all work in media time (100 ns
// units) only, and answer a capability check from the set they have.
// TMediaTimeSeeking answers those methods of IMediaSeeking from them for
// the parser, the renderers and the graph manager, which derive from it
// in place of IMediaSeeking and implement the positions themselves.
//
// Threads: any; these touch only their arguments.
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

}  // namespace media_time_seeking

// IMediaSeeking's time-format methods in media time only, and
// CheckCapabilities against the object's own GetCapabilities.
class TMediaTimeSeeking : public IMediaSeeking {
 public:
  HRESULT CheckCapabilities(DWORD* capabilities) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;

 protected:
  ~TMediaTimeSeeking() = default;
};
