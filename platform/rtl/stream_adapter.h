// TStreamAdapter: the COM IStream face of a TStream, which the source
// filter puts between its reader engine and the player's byte stream.
//
// Threads: holds no lock and is not safe for concurrent use; the engine
// calls it one operation at a time under its stream lock. The exception is
// IStreamAbort (Abort, Resume) and IStreamReadAhead, which any thread may
// call at any time: they go to the stream's own Abort, ResumeAfterAbort and
// ReadAhead, which are made for that. The stream is released on whichever thread drops the last
// reference.
//
// Only Read and Seek do anything; the other IStream methods answer
// E_NOTIMPL. Nothing the stream throws leaves the adapter:
// - Seek: an origin other than 0, 1, 2 is STG_E_INVALIDFUNCTION with the
//   stream untouched; a throw is STG_E_INVALIDPOINTER with the output left
//   unwritten; otherwise S_OK and the stream's new position. Offsets and
//   positions pass through as full 64-bit values.
// - Read: a null buffer is STG_E_INVALIDPOINTER; otherwise the stream is
//   read until the count is there or a read of it delivers nothing (the end
//   of the data), so that a short count means the end and nothing else:
//   S_OK and the count read. A throw is STG_E_READFAULT with the count
//   delivered before it (FLUVORA_E_FILE_CHANGED for EFileChangedError, so
//   that the user learns why; E_ABORT for EAbortError, a read that was
//   aborted): a failure of the medium never passes for an end. Either
//   output may be null.
// - Abort, Resume (IStreamAbort): the stream's Abort and ResumeAfterAbort;
//   S_OK. A stream whose reads never wait for long ignores them.
// - GetReadAhead (IStreamReadAhead): the stream's ReadAhead, S_OK; S_FALSE
//   with the outputs untouched when it has no preference (zeros).
#pragma once

#include <memory>

#include "platform/com/istream.h"
#include "platform/rtl/streams.h"

class TStreamAdapter final : public TInterfacedObject<IStream, IStreamAbort, IStreamReadAhead> {
 public:
  // Owns the stream: it goes with the adapter's last reference. Like every
  // TInterfacedObject the adapter starts with no references.
  explicit TStreamAdapter(std::unique_ptr<TStream> stream);

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) override;
  HRESULT SetSize(ULONGLONG newSize) override;
  HRESULT CopyTo(IStream* target, ULONGLONG count, ULONGLONG* read, ULONGLONG* written) override;
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULONGLONG offset, ULONGLONG count, DWORD lockType) override;
  HRESULT UnlockRegion(ULONGLONG offset, ULONGLONG count, DWORD lockType) override;
  HRESULT Stat(void* statstg, DWORD flags) override;
  HRESULT Clone(IStream** clone) override;

  HRESULT Abort() override;
  HRESULT Resume() override;
  HRESULT GetReadAhead(LONG* blockSize, LONG* blockCount) override;

 private:
  ~TStreamAdapter() override;

  std::unique_ptr<TStream> FStream;
};
