// TScriptedAsyncReader: a scriptable IAsyncReader for TPullReader's tests.
// It serves a byte pattern (byte i is PatternByte(i)) under a Length that
// may claim more than the data holds, and behaves as the reader engine does
// at the interface: requests clipped to Length, finished in arrival order
// when WaitForNext asks (a read that ends early comes back S_FALSE), every
// queued request handed back as cancelled (VFW_E_TIMEOUT) under a flush.
// A script decides the status of every read from its range; it records
// every call in order, and can make each request unready at the first
// look (WaitForNext with time-out 0) or hold completions until a flush,
// so that the interrupt test needs no sleeps.
//
// Threads: the pull reader's thread and the test's threads call it; FMutex
// guards every field but the script, which is set before use. A held
// WaitForNext waits on FChanged with FMutex released.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/istream.h"
#include "platform/dshow/dshow.h"

class TScriptedAsyncReader final : public TInterfacedObject<IAsyncReader, IStreamReadAhead> {
 public:
  // size bytes of data; claimedLength: what Length answers (-1: size).
  explicit TScriptedAsyncReader(LONGLONG size, LONGLONG claimedLength = -1);

  static BYTE PatternByte(LONGLONG index) { return static_cast<BYTE>((index * 7 + index / 251) & 0xFF); }
  // The pattern from from, up to count bytes of the data.
  std::vector<BYTE> Data(LONGLONG from, LONGLONG count) const;

  // Grants what is asked, with cbAlign 1, from a new memory allocator.
  HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override;
  // VFW_E_WRONG_STATE while flushing.
  HRESULT Request(IMediaSample* sample, DWORD user) override;
  HRESULT WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD* user) override;
  HRESULT SyncReadAligned(IMediaSample* sample) override;  // E_NOTIMPL: not used
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  HRESULT Length(LONGLONG* total, LONGLONG* available) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  // IStreamReadAhead: what SetReadAhead gave (S_OK), S_FALSE before.
  HRESULT GetReadAhead(LONG* blockSize, LONG* blockCount) override;
  void SetReadAhead(LONG blockSize, LONG blockCount);

  // Decides the status of every read (queued or synchronous) from its
  // range, whether it was synchronous and what the data gave (S_OK, or
  // S_FALSE past its end); a changed status other than S_OK leaves the
  // read's buffer filled with 0xEE, as a read that never happened would.
  using TAnswer = std::function<HRESULT(LONGLONG position, LONG length, bool sync, HRESULT status)>;
  void SetAnswer(TAnswer answer) { FAnswer = std::move(answer); }
  // Every request is still being read when first looked for with time-out
  // 0, so that collecting it is a real wait.
  void SetSlow();
  // The next WaitForNext blocks until a BeginFlush.
  void HoldCompletions();
  // Blocks until a WaitForNext is held or ms pass.
  bool WaitUntilHeld(DWORD ms);
  // As somebody else's flush would: the next count requests handed back
  // come back cancelled (VFW_E_TIMEOUT).
  void CancelNext(int count);
  // Adds an entry of the test's own (an announcement, say) to the log.
  void Note(const std::string& entry);

  struct TRecords {
    std::vector<LONGLONG> Requests;                    // start offsets
    std::vector<std::pair<LONGLONG, LONG>> SyncReads;  // position, length
    int BeginFlushes = 0;
    int OutstandingAtEndFlush = 0;  // requests not yet collected at any EndFlush
    int SyncReadsWhileQueued = 0;   // SyncRead calls made with requests not yet collected
    // Every call in order, with the offset it concerns: "request <at>",
    // "sync <at>", "ready <at>" (handed back by a WaitForNext with time-out
    // 0), "wait <at>" (by one that waited), "cancelled <at>" (handed back
    // under a flush), "flush", "end flush", and the notes.
    std::vector<std::string> Log;
  };
  TRecords Records();

 private:
  struct TQueued {
    IMediaSample* Sample;  // the caller's reference keeps it alive
    DWORD User;
    LONGLONG Position;
    LONG Length;
    bool Looked = false;  // seen unready once (slow)
  };
  // Reads into buffer, then asks the script; FMutex held.
  HRESULT ReadData(LONGLONG position, LONG length, bool sync, BYTE* buffer);

  const LONGLONG FSize;
  const LONGLONG FClaimed;
  TAnswer FAnswer;  // set before use, then only read
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TQueued> FQueue;  // guarded by FMutex
  TRecords FRecords;           // guarded by FMutex
  bool FFlushing = false;      // guarded by FMutex
  bool FSlow = false;          // guarded by FMutex
  bool FHold = false;          // guarded by FMutex
  bool FHeld = false;          // guarded by FMutex: a WaitForNext is held
  int FCancels = 0;            // guarded by FMutex: requests still to cancel
  LONG FReadAheadSize = 0;     // guarded by FMutex; 0: no wish
  LONG FReadAheadCount = 0;    // guarded by FMutex
};
