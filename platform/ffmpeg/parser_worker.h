// TParserWorker: a thread that runs one function, for the parser's demux
// thread and its pins' delivery threads. Created suspended like every
// TThread; the owner starts it and destroying it waits for the body to end,
// so the owner must first make the body return (abort its queue, interrupt
// its reader). Threads: owner only, apart from the body itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/rtl/thread.h"

class TParserWorker final : public TThread {
 public:
  explicit TParserWorker(std::function<void()> body) : FBody(std::move(body)) {}
  ~TParserWorker() override { WaitFor(); }

  // Waits at most wait for the body to return (the thread may still be
  // on its way out); true once it has. FMutex guards FEnded.
  bool WaitEnded(std::chrono::milliseconds wait) {
    std::unique_lock lock(FMutex);
    return FEndedChanged.wait_for(lock, wait, [this] { return FEnded; });
  }

 protected:
  void Execute() override {
    FBody();
    const std::lock_guard lock(FMutex);
    FEnded = true;
    FEndedChanged.notify_all();
  }

 private:
  const std::function<void()> FBody;
  std::mutex FMutex;
  std::condition_variable FEndedChanged;
  bool FEnded = false;
};
