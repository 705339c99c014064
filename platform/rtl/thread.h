// TThread: a thread object whose body is the overridden Execute. It is
// created suspended, runs once Start is called, and is never freed by the
// thread itself: its owner calls WaitFor (or lets the destructor do it) and
// then deletes it. Terminate only sets a flag that Execute may poll.
//
// Threads: Start, Terminate, WaitFor and the destructor are called by the
// owner's thread; Execute runs on the new thread.
#pragma once

#include <atomic>
#include <thread>

class TThread {
 public:
  TThread() = default;  // suspended
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // Waits for a started thread: a derived class's destructor must already
  // have called WaitFor, since Execute may use the derived part.
  virtual ~TThread();

  void Start();
  void Terminate() { FTerminated.store(true, std::memory_order_release); }
  // Blocks until Execute has returned; returns at once if never started.
  void WaitFor();
  bool Started() const { return FThread.joinable() || FJoined; }

 protected:
  virtual void Execute() = 0;
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

 private:
  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  bool FJoined = false;
};
