/*
 * Runs Execute on a std::thread, started at most once and joined on destruction.
 */
#include "platform/rtl/thread.h"

TThread::~TThread() { WaitFor(); }

void TThread::Start() {
  if (FThread.joinable() || FJoined) return;
  FThread = std::thread([this] { Execute(); });
}

void TThread::WaitFor() {
  if (FThread.joinable()) {
    FThread.join();
    FJoined = true;
  }
}
