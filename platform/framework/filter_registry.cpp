/*
 * Keeps one process-wide list of filter descriptions beside the class registry and hands out
 * copies of it sorted by merit. Registering and unregistering update the class registry first and
 * the list second, while a lookup copies entries under the lock and sorts them after releasing it.
 */
#include "platform/framework/filter_registry.h"

#include <algorithm>

#include "platform/com/mutex.h"

namespace {

struct TFilterTable {
  TMutex Lock;
  std::vector<TRegFilter> Entries GUARDED_BY(Lock);  // in registration order
};

// Built on the first call, so a registration made during static initialisation still finds a
// constructed table.
TFilterTable& Table() {
  static TFilterTable table;
  return table;
}

}  // namespace

void RegisterFilter(const TRegFilter& filter, TClassFactory factory) {
  CoRegisterClass(filter.Clsid, std::move(factory));
  auto& t = Table();
  TMutexLock lock(t.Lock);
  for (auto& e : t.Entries) {
    if (IsEqualGUID(e.Clsid, filter.Clsid)) {
      // Overwritten in place, so the class keeps its old position among equal merits.
      e = filter;
      return;
    }
  }
  t.Entries.push_back(filter);
}

void UnregisterFilter(REFCLSID clsid) {
  CoUnregisterClass(clsid);
  auto& t = Table();
  TMutexLock lock(t.Lock);
  std::erase_if(t.Entries, [&](const TRegFilter& e) { return IsEqualGUID(e.Clsid, clsid); });
}

std::vector<TRegFilter> RegisteredFiltersByMerit() {
  std::vector<TRegFilter> out;
  {
    auto& t = Table();
    TMutexLock lock(t.Lock);
    for (const auto& e : t.Entries)
      if (e.Merit > MERIT_DO_NOT_USE) out.push_back(e);
  }
  std::stable_sort(out.begin(), out.end(), [](const TRegFilter& a, const TRegFilter& b) { return a.Merit > b.Merit; });
  return out;
}

bool RegFilterAccepts(const TRegFilter& filter, const AM_MEDIA_TYPE& mt) {
  return std::any_of(filter.InputTypes.begin(), filter.InputTypes.end(), [&](const TRegFilterType& t) {
    return (IsEqualGUID(t.Major, GUID_NULL) || IsEqualGUID(t.Major, mt.majortype)) &&
           (IsEqualGUID(t.Sub, GUID_NULL) || IsEqualGUID(t.Sub, mt.subtype));
  });
}
