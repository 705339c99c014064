// Locks and events for threads that share an object.
//
// TBCCritSec is a re-entrant lock: the thread that holds it may take it
// again and must release it as often. TBCAutoLock holds one for a scope.
// Both carry the lock annotations (platform/com/thread_annotations.h); the
// analysis knows no re-entrant locks, so a helper that runs under its
// caller's lock says so (REQUIRES, a name ending in Locked) instead of
// taking it again. docs/lock_order.md gives the order of the program's locks.
// TBCAMEvent is a manual-reset event: Set wakes every waiter and stays
// signalled until Reset. Its own mutex guards only its flag and the count of
// blocked waiters; none of these calls out while holding it, so events may
// be used under any other lock. Set wakes only when it changes the state and
// somebody is blocked: the reader engine sets its events once per request,
// mostly while they are set already or nobody waits.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/com/com.h"
#include "platform/com/mutex.h"
#include "platform/com/thread_annotations.h"

class CAPABILITY("mutex") TBCCritSec {
 public:
  TBCCritSec() = default;
  TBCCritSec(const TBCCritSec&) = delete;
  TBCCritSec& operator=(const TBCCritSec&) = delete;

  void Lock() ACQUIRE() { FMutex.lock(); }
  void Unlock() RELEASE() { FMutex.unlock(); }
  // For BasicLockable (std::unique_lock, std::scoped_lock).
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return FMutex.try_lock(); }

 private:
  std::recursive_mutex FMutex;
};

class SCOPED_CAPABILITY TBCAutoLock {
 public:
  explicit TBCAutoLock(TBCCritSec& lock) ACQUIRE(lock) : FLock(lock) { FLock.Lock(); }
  ~TBCAutoLock() RELEASE() { FLock.Unlock(); }
  TBCAutoLock(const TBCAutoLock&) = delete;
  TBCAutoLock& operator=(const TBCAutoLock&) = delete;

 private:
  TBCCritSec& FLock;
};

class TBCAMEvent {
 public:
  // Manual reset only: the engine's protocol relies on a set event staying
  // set for every waiter until someone resets it.
  explicit TBCAMEvent(bool initiallySignalled = false) : FSignalled(initiallySignalled) {}
  TBCAMEvent(const TBCAMEvent&) = delete;
  TBCAMEvent& operator=(const TBCAMEvent&) = delete;

  void Set();
  // Set, leaving the wake-up to the caller: true when threads are blocked
  // and the caller must call WakeWaiters. A caller that sets the event
  // under a lock of its own wakes them after releasing it, so that they do
  // not wake only to block on that lock.
  [[nodiscard]] bool SetWithoutWaking();
  void WakeWaiters() { FCond.notify_all(); }
  void Reset();
  // Waits up to timeoutMs (INFINITE: no limit); true when signalled.
  [[nodiscard]] bool Wait(DWORD timeoutMs = INFINITE);
  [[nodiscard]] bool Check() { return Wait(0); }

 private:
  TMutex FMutex;
  std::condition_variable FCond;
  bool FSignalled GUARDED_BY(FMutex);
  int FWaiters GUARDED_BY(FMutex) = 0;  // threads blocked in Wait
};
