// TSignalWatcher: turns SIGINT, SIGTERM and SIGHUP into a call on a thread
// of its own, so that the programs (the headless player, the window) answer
// Ctrl-C, a kill and a closed terminal at every stage (opening the file,
// making the compressed copy, rendering, playing), not only where their
// main loops look.
//
// Design: the constructor blocks the three signals in the calling thread, so
// every thread started after it (the graph's, FFmpeg's, SDL's) inherits
// the mask and none is interrupted in a system call; the signals then wait
// in a signalfd, which the watching thread polls together with an eventfd
// that the destructor writes to stop it. No handler runs in signal context,
// so the callback may take locks, print and call into the graph.
//
// Threads: construct on the main thread before any other thread starts;
// the callback runs on the watching thread, once per signal; the destructor
// (main thread) stops and joins it and restores the old mask. No lock of
// its own: the file descriptors are set before the thread starts and closed
// after it ended.
#pragma once

#include <functional>
#include <thread>

#include <signal.h>

class TSignalWatcher {
 public:
  // onSignal gets the signal's number. Throws std::system_error when the
  // descriptors or the thread cannot be made.
  explicit TSignalWatcher(std::function<void(int signal)> onSignal);
  TSignalWatcher(const TSignalWatcher&) = delete;
  TSignalWatcher& operator=(const TSignalWatcher&) = delete;
  ~TSignalWatcher();

 private:
  void Watch();
  // Closes the descriptors and restores the mask; the thread has ended.
  void Close();

  const std::function<void(int)> FOnSignal;
  sigset_t FPreviousMask{};
  int FSignals = -1;  // signalfd of SIGINT, SIGTERM and SIGHUP
  int FStop = -1;     // eventfd: readable once the destructor runs
  std::thread FThread;
};
