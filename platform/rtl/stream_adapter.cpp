/*
 * Serves COM reads from an owned TStream, turning what the stream throws into status codes. The
 * position lives in the stream, so a Read goes on from where the last Read or Seek left it. Abort
 * acts on that same stream, which is how it reaches a Read still inside its loop.
 */
#include "platform/rtl/stream_adapter.h"

#include <algorithm>
#include <cstdint>
#include <limits>

TStreamAdapter::TStreamAdapter(std::unique_ptr<TStream> stream) : FStream(std::move(stream)) {}

TStreamAdapter::~TStreamAdapter() = default;

HRESULT TStreamAdapter::Read(void* buffer, ULONG count, ULONG* read) {
  if (!buffer) return STG_E_INVALIDPOINTER;
  // A TStream read moves at most 2^31 - 1 bytes, and a stream may hand
  // over less than asked before its end: read on until a read brings
  // nothing.
  ULONG total = 0;
  HRESULT hr = S_OK;
  try {
    while (total < count) {
      // Capped to fit the stream's signed count: 3,000,000,000 bytes are asked for as
      // 2,147,483,647, then 852,516,353.
      const auto chunk = static_cast<std::int32_t>(
          std::min<ULONG>(count - total, static_cast<ULONG>(std::numeric_limits<std::int32_t>::max())));
      const std::int32_t got = FStream->Read(static_cast<char*>(buffer) + total, chunk);
      if (got <= 0) break;
      // Clamped so that total never passes count and the unsigned subtraction above cannot wrap.
      total += static_cast<ULONG>(std::min(got, chunk));
    }
  } catch (const EFileChangedError&) {
    hr = FLUVORA_E_FILE_CHANGED;
  } catch (const EAbortError&) {
    hr = E_ABORT;
  } catch (...) {
    hr = STG_E_READFAULT;
  }
  // Runs after a throw too; bytes the throwing read had already stored are not counted.
  if (read) *read = total;
  return hr;
}

HRESULT TStreamAdapter::Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) {
  // DWORD is unsigned, so one comparison leaves just 0, 1 and 2, the values of TSeekOrigin.
  if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
  try {
    const std::int64_t position = FStream->Seek(offset, static_cast<TSeekOrigin>(origin));
    if (newPosition) *newPosition = static_cast<ULONGLONG>(position);
    return S_OK;
  } catch (...) {
    return STG_E_INVALIDPOINTER;
  }
}

HRESULT TStreamAdapter::Write(const void*, ULONG, ULONG*) { return E_NOTIMPL; }
HRESULT TStreamAdapter::SetSize(ULONGLONG) { return E_NOTIMPL; }
HRESULT TStreamAdapter::CopyTo(IStream*, ULONGLONG, ULONGLONG*, ULONGLONG*) { return E_NOTIMPL; }
HRESULT TStreamAdapter::Commit(DWORD) { return E_NOTIMPL; }
HRESULT TStreamAdapter::Revert() { return E_NOTIMPL; }
HRESULT TStreamAdapter::LockRegion(ULONGLONG, ULONGLONG, DWORD) { return E_NOTIMPL; }
HRESULT TStreamAdapter::UnlockRegion(ULONGLONG, ULONGLONG, DWORD) { return E_NOTIMPL; }
HRESULT TStreamAdapter::Stat(void*, DWORD) { return E_NOTIMPL; }
HRESULT TStreamAdapter::Clone(IStream** clone) {
  if (clone) *clone = nullptr;
  return E_NOTIMPL;
}

HRESULT TStreamAdapter::Abort() {
  // Needs no try: the stream declares this call noexcept.
  FStream->Abort();
  return S_OK;
}

HRESULT TStreamAdapter::Resume() {
  FStream->ResumeAfterAbort();
  return S_OK;
}

HRESULT TStreamAdapter::GetReadAhead(LONG* blockSize, LONG* blockCount) {
  if (!blockSize || !blockCount) return E_POINTER;
  const TStream::TReadAhead wanted = FStream->ReadAhead();
  // One zero is enough: a BlockSize of 65536 with a BlockCount of 0 is no preference.
  if (wanted.BlockSize <= 0 || wanted.BlockCount <= 0) return S_FALSE;
  *blockSize = wanted.BlockSize;
  *blockCount = wanted.BlockCount;
  return S_OK;
}
