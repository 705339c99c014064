/*
 * Answers the format, capability and rate queries of IMediaSeeking for objects that count in media
 * time alone. The free functions hold the rules, and most class methods just forward to them, so
 * an object that doesn't derive from the class can give the same answers. Nothing is stored
 * between calls; what varies by object comes through the virtual GetCapabilities and GetDuration.
 */
#include "platform/framework/media_time_seeking.h"

#include "platform/dshow/uuids.h"

namespace media_time_seeking {

HRESULT CheckCapabilities(DWORD have, DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  // The argument is both question and answer, so the asked bits are saved before being
  // overwritten. With have 0x3, asking 0x5 leaves 0x1 and S_FALSE, asking 0x4 leaves 0 and E_FAIL;
  // asking 0 gives S_OK.
  const DWORD asked = *capabilities;
  *capabilities = asked & have;
  if (*capabilities == asked) return S_OK;
  return *capabilities ? S_FALSE : E_FAIL;
}

HRESULT IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

HRESULT GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source, const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  auto mediaTime = [](const GUID* f) { return !f || IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME); };
  // Both formats are checked before the target is written, so a refused conversion leaves it
  // untouched.
  if (!mediaTime(targetFormat) || !mediaTime(sourceFormat)) return E_INVALIDARG;
  *target = source;
  return S_OK;
}

bool IsPlayableRate(double rate) { return rate >= kMinRate && rate <= kMaxRate; }  // false for NaN

}  // namespace media_time_seeking

HRESULT TMediaTimeSeeking::CheckCapabilities(DWORD* capabilities) {
  // Starts at 0 because the result of GetCapabilities is ignored: if it fails without writing, no
  // capability is claimed.
  DWORD have = 0;
  (void)GetCapabilities(&have);
  return media_time_seeking::CheckCapabilities(have, capabilities);
}

HRESULT TMediaTimeSeeking::IsFormatSupported(const GUID* format) {
  return media_time_seeking::IsFormatSupported(format);
}

HRESULT TMediaTimeSeeking::QueryPreferredFormat(GUID* format) { return media_time_seeking::GetTimeFormat(format); }

HRESULT TMediaTimeSeeking::GetTimeFormat(GUID* format) { return media_time_seeking::GetTimeFormat(format); }

HRESULT TMediaTimeSeeking::IsUsingTimeFormat(const GUID* format) {
  // S_FALSE is a success code, so callers must compare with S_OK rather than use SUCCEEDED.
  return media_time_seeking::IsFormatSupported(format);
}

HRESULT TMediaTimeSeeking::SetTimeFormat(const GUID* format) { return media_time_seeking::SetTimeFormat(format); }

HRESULT TMediaTimeSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                             const GUID* sourceFormat) {
  return media_time_seeking::ConvertTimeFormat(target, targetFormat, source, sourceFormat);
}

HRESULT TMediaTimeSeeking::SetRate(double rate) { return rate == 1.0 ? S_OK : E_INVALIDARG; }

HRESULT TMediaTimeSeeking::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = 1.0;
  return S_OK;
}

HRESULT TMediaTimeSeeking::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

// Virtual call: the derived object's duration, error codes and null handling pass through
// unchanged.
HRESULT TMediaTimeSeeking::GetStopPosition(LONGLONG* stop) { return GetDuration(stop); }
