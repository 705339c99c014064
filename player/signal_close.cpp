#include "player/signal_close.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QMetaObject>
#include <QWidget>

namespace {

[[noreturn]] void EndAtOnce() {
  std::fputs("Interrupted\n", stdout);
  std::fflush(stdout);
  std::_Exit(TSignalClose::kExitInterrupted);
}

}  // namespace

TSignalClose::TSignalClose() : FWatcher([this](int signal) { OnSignal(signal); }) {}

void TSignalClose::Attach(QWidget& window) {
  TMutexLock lock(FLock);
  FWindow = &window;
}

void TSignalClose::Detach() {
  TMutexLock lock(FLock);
  FWindow = nullptr;
}

bool TSignalClose::Interrupted() const {
  TMutexLock lock(FLock);
  return FInterrupted;
}

void TSignalClose::OnSignal(int) {
  TMutexLock lock(FLock);
  if (!FWindow || FInterrupted) EndAtOnce();
  FInterrupted = true;
  // The modal windows close first (closeAllWindows' own order), so that a
  // nested event loop (a copy's progress, an error box) gives way; the
  // main window's close is the one File > Exit makes. The loop ends with
  // our code even where a close was refused: a signal is not a request.
  QMetaObject::invokeMethod(
      FWindow,
      [] {
        QApplication::closeAllWindows();
        QCoreApplication::exit(kExitInterrupted);
      },
      Qt::QueuedConnection);
}
