// The registry of filters that the graph builder may insert while it
// renders a pin: each entry names a class (created through the class
// registry), a merit, and the media types its input pin takes (GUID_NULL
// matches any major or subtype). A mutex guards it; registration normally
// happens once at start-up, lookups during Render on the caller's thread.
#pragma once

#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/dshow/types.h"

inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

struct TRegFilterType {
  GUID Major;
  GUID Sub;
};

struct TRegFilter {
  CLSID Clsid;
  std::wstring Name;
  DWORD Merit;
  std::vector<TRegFilterType> InputTypes;
};

// Registers the class with CoRegisterClass and lists it for Render; a
// second registration of the same class replaces the first.
void RegisterFilter(const TRegFilter& filter, TClassFactory factory);
void UnregisterFilter(REFCLSID clsid);

// Entries above MERIT_DO_NOT_USE, highest merit first; equal merits keep
// registration order.
std::vector<TRegFilter> RegisteredFiltersByMerit();

// True when one of the entry's input types matches mt (GUID_NULL in the
// entry matches anything).
bool RegFilterAccepts(const TRegFilter& filter, const AM_MEDIA_TYPE& mt);
