// TFakeStream: a scriptable IStream for the reader engine's tests. It holds
// a byte pattern (byte i is PatternByte(i)), records every Seek and Read it
// gets, and can behave as a seekable stream or as a forward-only one under
// the engine's stream contract (restart at 0, skip forward, fail past the
// end after consuming the stream, refuse everything else). A script can make
// any call fail with a code or throw, and reads can be held until the test
// releases them, so that flush tests need no sleeps. Made abortable, it
// also answers IStreamAbort as a network stream would: a held read then
// waits until it is released or aborted, and an aborted one, and every
// read until Resume, fails with E_ABORT having read nothing.
//
// Threads: the engine's worker and the test's threads call it; one mutex
// guards the call log, the position, the script and the hold state. A held
// read waits on a condition of that mutex, which releases it meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/com/istream.h"

struct TStreamCall {
  enum TKind { kSeek, kRead } Kind;
  LONGLONG Offset = 0;    // Seek: the offset asked for
  DWORD Origin = 0;       // Seek: the origin
  ULONG Count = 0;        // Read: the count asked for
  LONGLONG Position = 0;  // the stream's position when the call arrived
  bool operator==(const TStreamCall&) const = default;
};

// What the script answers for one call.
struct TStreamAnswer {
  enum TAction { kProceed, kFail, kThrow } Action = kProceed;
  HRESULT Code = S_OK;  // for kFail
  static TStreamAnswer Proceed() { return {}; }
  static TStreamAnswer Fail(HRESULT code) { return {kFail, code}; }
  static TStreamAnswer Throw() { return {kThrow, S_OK}; }
};

// Constructors for expected call logs.
inline TStreamCall SeekCall(LONGLONG offset, DWORD origin, LONGLONG at) {
  return {TStreamCall::kSeek, offset, origin, 0, at};
}
inline TStreamCall ReadCall(ULONG count, LONGLONG at) { return {TStreamCall::kRead, 0, 0, count, at}; }

class TFakeStream final : public TInterfacedObject<IStream, IStreamAbort> {
 public:
  // size bytes of the pattern. destroyed, when given, is raised by one when
  // the stream is destroyed. Only an abortable stream answers QueryInterface
  // for IStreamAbort.
  TFakeStream(LONGLONG size, bool forwardOnly, std::atomic<int>* destroyed = nullptr, bool abortable = false);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HRESULT Abort() override;
  HRESULT Resume() override;
  // Runs once, at the end of the next Abort, on its caller's thread and
  // without the stream's mutex: a test can act in the moment between the
  // abort and whatever its caller does next.
  void SetAbortHook(std::function<void()> hook);
  int Aborts() const;
  int Resumes() const;
  // Runs in the destructor, on whichever thread destroys the stream, after
  // the destroyed count is raised.
  void SetDestroyedHook(std::function<void()> hook);

  static BYTE PatternByte(LONGLONG index) { return static_cast<BYTE>((index * 7 + index / 251) & 0xFF); }

  // The script sees each call (with its index in the log) before it is
  // carried out.
  void SetScript(std::function<TStreamAnswer(const TStreamCall&, std::size_t index)> script);
  // A forward-only stream that breaks the contract by accepting every
  // forward seek, also past its end.
  void AcceptSeeksPastEnd() { FAcceptPastEnd = true; }
  // While holding, every read blocks until ReleaseRead lets one through
  // (or holding stops). WaitReadEntered: true once a read is blocked.
  void HoldReads(bool hold);
  [[nodiscard]] bool WaitReadEntered(DWORD timeoutMs = 10000);
  void ReleaseRead();

  std::vector<TStreamCall> Calls() const;
  void ClearCalls();
  LONGLONG Position() const;
  // Calls that a forward-only stream must never get (a backward seek to a
  // non-zero position, a seek to the non-zero position it is at).
  int ContractViolations() const;

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) override;
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULONGLONG) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULONGLONG, ULONGLONG*, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULONGLONG, ULONGLONG, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULONGLONG, ULONGLONG, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(void*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ~TFakeStream() override;
  // Logs the call and asks the script; under FMutex.
  TStreamAnswer Record(const TStreamCall& call);

  const LONGLONG FSize;
  const bool FForwardOnly;
  std::atomic<int>* FDestroyed;
  const bool FAbortable;
  bool FAcceptPastEnd = false;

  mutable std::mutex FMutex;
  LONGLONG FPosition = 0;             // FMutex
  std::vector<TStreamCall> FCalls;    // FMutex
  int FViolations = 0;                // FMutex
  std::function<TStreamAnswer(const TStreamCall&, std::size_t)> FScript;  // FMutex
  bool FHold = false;                 // FMutex
  int FBlocked = 0;                   // FMutex: reads waiting for a release
  int FReleases = 0;                  // FMutex: releases not yet taken
  bool FAborted = false;              // FMutex: Abort until Resume
  int FAborts = 0;                    // FMutex
  int FResumes = 0;                   // FMutex
  std::function<void()> FAbortHook;   // FMutex
  std::function<void()> FDestroyedHook;  // FMutex
  std::condition_variable FHoldChanged;
};
