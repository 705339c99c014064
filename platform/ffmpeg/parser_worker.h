// TParserWorker: a thread that runs one function, for the parser's demux
// thread and its pins' delivery threads. Created suspended like every
// TThread; the owner starts it and destroying it waits for the body to end,
// so the owner must first make the body return (abort its queue, interrupt
// its reader). Threads: owner only, apart from the body itself.
#pragma once

#include <functional>
#include <utility>

#include "platform/rtl/thread.h"

class TParserWorker final : public TThread {
 public:
  explicit TParserWorker(std::function<void()> body) : FBody(std::move(body)) {}
  ~TParserWorker() override { WaitFor(); }

 protected:
  void Execute() override { FBody(); }

 private:
  const std::function<void()> FBody;
};
