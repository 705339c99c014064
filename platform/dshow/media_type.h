// AM_MEDIA_TYPE helpers: deep copies and frees (the format block and pUnk
// travel with the type), and TMediaType, a value type that owns one.
// No locking; a media type belongs to whoever holds it.
#pragma once

#include "platform/dshow/types.h"

// dst receives a deep copy of src; E_OUTOFMEMORY leaves dst empty.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
// Frees the format block and pUnk; the record itself stays.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// A CoTaskMemAlloc'd deep copy (as enumerators hand out); null on failure.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);
// Frees a type made by CreateMediaType (null allowed).
void DeleteMediaType(AM_MEDIA_TYPE* mt);

// True when every field that b specifies (non-GUID_NULL major, sub and
// format types) matches a; a is the fully specified one.
bool MediaTypeMatchesPartial(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);
// Fully specified: major and subtype both set.
bool IsMediaTypeFullySpecified(const AM_MEDIA_TYPE& mt);

class TMediaType : public AM_MEDIA_TYPE {
 public:
  TMediaType();  // all zero, as the enumerator resets records
  explicit TMediaType(const AM_MEDIA_TYPE& mt);
  TMediaType(const TMediaType& o);
  TMediaType(TMediaType&& o) noexcept;
  TMediaType& operator=(const TMediaType& o);
  TMediaType& operator=(TMediaType&& o) noexcept;
  ~TMediaType();

  // Replaces the format block with a copy of size bytes (null data: zeroed).
  bool SetFormat(const GUID& formatType, const void* data, ULONG size);
  template <class T>
  T* FormatAs() const {
    return cbFormat >= sizeof(T) ? reinterpret_cast<T*>(pbFormat) : nullptr;
  }
  void Clear();
};
