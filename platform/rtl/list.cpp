/*
 * A vector keeps the pointers in insertion order, duplicates included.
 */
#include "platform/rtl/list.h"

#include <algorithm>

std::int32_t TList::Add(void* item) {
  FItems.push_back(item);
  return Count() - 1;
}

void TList::Delete(std::int32_t index) {
  if (index < 0 || index >= Count()) return;
  FItems.erase(FItems.begin() + index);
}

// Linear search by address; the lowest index wins among duplicates.
std::int32_t TList::IndexOf(const void* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<std::int32_t>(it - FItems.begin());
}
