/*
 * Copies, frees and compares media types that own their format block and a reference on pUnk.
 * CopyMediaType and FreeMediaType do the work; CreateMediaType and DeleteMediaType add a heap
 * record around them, and TMediaType ties them to its lifetime. Its moves hand both pointers on
 * and zero the source, so they are released once.
 */
#include "platform/dshow/media_type.h"

#include <cstring>
#include <new>
#include <utility>

// Overwrites dst without freeing it, so dst must own nothing on entry; raw memory will do, as
// CreateMediaType passes.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  if (!dst || !src) return E_POINTER;
  *dst = *src;
  dst->pbFormat = nullptr;
  dst->cbFormat = 0;
  if (src->cbFormat && src->pbFormat) {
    dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
    if (!dst->pbFormat) {
      // No reference was taken on pUnk yet, so a later FreeMediaType must not find it here and
      // release it.
      dst->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    dst->cbFormat = src->cbFormat;
  }
  if (dst->pUnk) dst->pUnk->AddRef();
  return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  mt.pbFormat = nullptr;
  mt.cbFormat = 0;
  if (IUnknown* unk = std::exchange(mt.pUnk, nullptr)) unk->Release();
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  if (FAILED(CopyMediaType(mt, src))) {
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  FreeMediaType(*mt);
  CoTaskMemFree(mt);
}

bool IsMediaTypeFullySpecified(const AM_MEDIA_TYPE& mt) {
  return !IsEqualGUID(mt.majortype, GUID_NULL) && !IsEqualGUID(mt.subtype, GUID_NULL);
}

bool MediaTypeMatchesPartial(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (!IsEqualGUID(b.majortype, GUID_NULL) && !IsEqualGUID(a.majortype, b.majortype)) return false;
  if (!IsEqualGUID(b.subtype, GUID_NULL) && !IsEqualGUID(a.subtype, b.subtype)) return false;
  // Format blocks count only when b names a format type; a b with just major and subtype set
  // accepts any block.
  if (!IsEqualGUID(b.formattype, GUID_NULL)) {
    if (!IsEqualGUID(a.formattype, b.formattype)) return false;
    if (a.cbFormat != b.cbFormat) return false;
    if (a.cbFormat && std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) != 0) return false;
  }
  return true;
}

TMediaType::TMediaType() : AM_MEDIA_TYPE{} {}

TMediaType::TMediaType(const AM_MEDIA_TYPE& mt) : AM_MEDIA_TYPE{} {
  if (FAILED(CopyMediaType(this, &mt))) throw std::bad_alloc();
}

// The cast picks the AM_MEDIA_TYPE constructor; without it this one would delegate to itself.
TMediaType::TMediaType(const TMediaType& o) : TMediaType(static_cast<const AM_MEDIA_TYPE&>(o)) {}

TMediaType::TMediaType(TMediaType&& o) noexcept : AM_MEDIA_TYPE(o) {
  static_cast<AM_MEDIA_TYPE&>(o) = AM_MEDIA_TYPE{};
}

TMediaType& TMediaType::operator=(const TMediaType& o) {
  if (this != &o) {
    // Copying first means a bad_alloc leaves the target unchanged.
    TMediaType copy(o);
    *this = std::move(copy);
  }
  return *this;
}

TMediaType& TMediaType::operator=(TMediaType&& o) noexcept {
  if (this != &o) {
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE&>(*this) = o;
    static_cast<AM_MEDIA_TYPE&>(o) = AM_MEDIA_TYPE{};
  }
  return *this;
}

TMediaType::~TMediaType() { FreeMediaType(*this); }

bool TMediaType::SetFormat(const GUID& formatType, const void* data, ULONG size) {
  // The new block is filled before the old one is freed, so data may point into the current
  // format, and a failed allocation changes nothing. Size 0 leaves pbFormat null.
  auto* block = size ? static_cast<BYTE*>(CoTaskMemAlloc(size)) : nullptr;
  if (size && !block) return false;
  if (size) {
    if (data)
      std::memcpy(block, data, size);
    else
      std::memset(block, 0, size);
  }
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = size;
  formattype = formatType;
  return true;
}

void TMediaType::Clear() {
  FreeMediaType(*this);
  static_cast<AM_MEDIA_TYPE&>(*this) = AM_MEDIA_TYPE{};
}
