// TMutex and TMutexLock: std::mutex and its scoped guard with the lock
// annotations (platform/com/thread_annotations.h) that libstdc++'s own carry
// not, so that the clang build checks every field a TMutex guards. A
// TMutexLock waits on a std::condition_variable (Wait, WaitUntil): the wait
// releases and takes back the mutex within the call, so to the analysis the
// lock stays held across it. Waits are written as loops over the condition:
// a lambda is analysed apart from the function it sits in and knows the
// lock is held only when it says so itself (REQUIRES).
// Any thread; the mutex is not re-entrant.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/com/thread_annotations.h"

class CAPABILITY("mutex") TMutex {
 public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void Lock() ACQUIRE() { FMutex.lock(); }
  void Unlock() RELEASE() { FMutex.unlock(); }

 private:
  friend class TMutexLock;
  std::mutex FMutex;
};

class SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : FLock(mutex.FMutex) {}
  ~TMutexLock() RELEASE() {}
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

  // Released before the scope ends, and taken again.
  void Unlock() RELEASE() { FLock.unlock(); }
  void Lock() ACQUIRE() { FLock.lock(); }

  // One wait on cond (wake-ups may be spurious: the caller loops over its
  // condition). WaitUntil: false when the deadline has passed.
  void Wait(std::condition_variable& cond) { cond.wait(FLock); }
  [[nodiscard]] bool WaitUntil(std::condition_variable& cond, std::chrono::steady_clock::time_point deadline) {
    return cond.wait_until(FLock, deadline) != std::cv_status::timeout;
  }

 private:
  std::unique_lock<std::mutex> FLock;
};
