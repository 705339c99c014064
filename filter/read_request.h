// One read of a byte range (TReadRequest) and the first-in-first-out queue
// of them (TMyQueue) that the reader engine keeps for pending and for
// finished work.
//
// Threads: a request is touched by one thread at a time, handed between the
// caller's thread and the engine's worker through the engine's queues. The
// queue does no locking: the engine touches its queues only while it holds
// its list lock (TAsyncIO::FListLock).
//
// Ownership: a request is a plain heap record with no references. It never
// counts or releases its sample; whoever holds the request (the engine while
// it is queued, the collecting caller afterwards) frees it. A queue owns
// neither its requests nor their samples.
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/sample_interfaces.h"
#include "platform/rtl/list.h"

struct TReadRequest {
  LONGLONG Position = 0;  // first byte of the range
  // Bytes asked for; once performed, the bytes actually read when those
  // differ (a short read, or 0 for a range of no bytes).
  LONG ByteCount = 0;
  BYTE* Buffer = nullptr;              // at least ByteCount bytes
  IMediaSample* Sample = nullptr;      // uncounted; none for a synchronous read
  DWORD UserValue = 0;                 // handed back unchanged
  HRESULT Status = VFW_E_TIMEOUT;      // VFW_E_TIMEOUT until performed
};

class TMyQueue : public TList {
 public:
  // Appends at the tail; a request is queued at most once.
  void Push(TReadRequest* request) { Add(request); }
  // The head request, removed from the queue; none when the queue is empty.
  [[nodiscard]] TReadRequest* Pop();
};
