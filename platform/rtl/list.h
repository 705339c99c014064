// TList: a growable list of untyped pointers, as the component library has
// it. It owns nothing it points to. Not thread-safe: its owner locks.
#pragma once

#include <cstdint>
#include <vector>

class TList {
 public:
  TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;
  virtual ~TList() = default;

  // Appends at the end; returns the new item's index.
  std::int32_t Add(void* item);
  // Removes the item at index (the rest move up by one). Out of range: no-op.
  void Delete(std::int32_t index);
  void Clear() { FItems.clear(); }
  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
  void* Items(std::int32_t index) const { return FItems[static_cast<std::size_t>(index)]; }
  std::int32_t IndexOf(const void* item) const;

 private:
  std::vector<void*> FItems;
};
