// IStream as the reader engine uses it: Seek with 64-bit offsets and the
// three origins, and Read. The other methods of COM's IStream are here so
// that an adapter can answer them; ours answer E_NOTIMPL.
//
// Contract of Seek and Read (the engine relies on nothing else):
// - Seek(0, STREAM_SEEK_CUR, &pos) reports the current position.
// - Seek(p, STREAM_SEEK_SET, ...) returns exactly S_OK when the stream is now
//   at p; any other code means it is not. Seeking to 0 always works.
// - Seek(0, STREAM_SEEK_END, &len) returns S_OK and the length on a stream
//   that can seek to its end; any other answer marks it forward-only.
// - Read(buf, n, &got) reads up to n bytes at the current position; fewer
//   means the end was reached or the read failed. Either output may be null.
#pragma once

#include "platform/com/com.h"

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

struct IStream : IUnknown {
  static constexpr GUID IID = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;

  virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;
  virtual HRESULT Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) = 0;
  virtual HRESULT SetSize(ULONGLONG newSize) = 0;
  virtual HRESULT CopyTo(IStream* target, ULONGLONG count, ULONGLONG* read, ULONGLONG* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULONGLONG offset, ULONGLONG count, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULONGLONG offset, ULONGLONG count, DWORD lockType) = 0;
  virtual HRESULT Stat(void* statstg, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** clone) = 0;

 protected:
  ~IStream() = default;
};
inline constexpr GUID IID_IStream = IStream::IID;

// IStreamAbort: an optional face of an IStream whose Read can wait for long
// (a network stream). Abort makes a Read waiting now on another thread, and
// every Read after it, fail at once with E_ABORT, until Resume; a Read in
// progress when Abort came fails even if Resume follows before it wakes.
// Seek is unaffected. Both may be called from any thread at any time, even
// while another thread is inside Read, and return S_OK. The reader engine
// aborts when it begins a flush and resumes when the flush ends, so that a
// flush never waits on the network.
struct IStreamAbort : IUnknown {
  static constexpr GUID IID = {0x5D0F6C2A, 0x8B1E, 0x4C37, {0x9A, 0x64, 0x2E, 0x71, 0xC3, 0x0B, 0x58, 0xD9}};
  using Base = IUnknown;

  virtual HRESULT Abort() = 0;
  virtual HRESULT Resume() = 0;

 protected:
  ~IStreamAbort() = default;
};
inline constexpr GUID IID_IStreamAbort = IStreamAbort::IID;

// IStreamReadAhead: an optional face of an IStream that knows how far ahead
// of itself a consumer reading it in order should keep reads queued (a
// network stream, whose every read may wait on a transfer, wants more in
// flight than a file does). GetReadAhead gives the block size in bytes and
// the number of blocks, S_OK; S_FALSE when the stream has no preference
// (outputs untouched: the consumer keeps its own). A constant of the stream:
// any thread may ask at any time, even while another thread is inside Read.
// The reader engine answers it on its IAsyncReader with its stream's answer,
// so that a parser behind the source pin can ask.
struct IStreamReadAhead : IUnknown {
  static constexpr GUID IID = {0x3B8E21D4, 0x6A5C, 0x4F0E, {0x8D, 0x17, 0xC4, 0x92, 0x5E, 0xA1, 0x07, 0x6B}};
  using Base = IUnknown;

  virtual HRESULT GetReadAhead(LONG* blockSize, LONG* blockCount) = 0;

 protected:
  ~IStreamReadAhead() = default;
};
inline constexpr GUID IID_IStreamReadAhead = IStreamReadAhead::IID;
