// TSignalClose: ends the window program on SIGINT, SIGTERM and SIGHUP by
// the road File > Exit takes, so that a signal stops the graph and releases
// the source (and the file's lock) before the program ends with
// kExitInterrupted. A TSignalWatcher catches the signals; while a window is
// attached, the first one is handed to the main thread's event loop, which
// closes every window (a progress dialog's close cancels its compressed
// copy, an error box's close dismisses it, the main window's close clears
// the graph) and ends the loop. Outside that time (the application starting
// up, the window being torn down) and for a second signal before the first
// has been answered, the process ends at once: nothing is open then, or the
// main thread does not answer and the system releases what it held.
//
// Threads: construct, Attach and Detach on the main thread, before any
// other thread starts for the constructor (TSignalWatcher's mask); the
// watcher's thread calls OnSignal. FLock guards the attached window and the
// answer's state, and is held while the close is posted, so that once
// Detach returns no post for the window is in flight and it may go.
#pragma once

#include "platform/com/mutex.h"
#include "player/signal_watcher.h"

class QWidget;

class TSignalClose {
 public:
  static constexpr int kExitInterrupted = 130;

  TSignalClose();
  TSignalClose(const TSignalClose&) = delete;
  TSignalClose& operator=(const TSignalClose&) = delete;
  ~TSignalClose() = default;

  // From now on a signal closes the application's windows from window's
  // event loop and ends that loop with kExitInterrupted.
  void Attach(QWidget& window);
  // From now on a signal ends the process at once.
  void Detach();
  // A signal came while a window was attached.
  bool Interrupted() const;

 private:
  void OnSignal(int signal);

  mutable TMutex FLock;
  QWidget* FWindow GUARDED_BY(FLock) = nullptr;
  bool FInterrupted GUARDED_BY(FLock) = false;
  // Last: its thread calls OnSignal, and it is stopped first.
  TSignalWatcher FWatcher;
};
