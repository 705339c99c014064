/*
 * Blocks the signals in the constructing thread, then has one thread sleep in poll() until a
 * signal or the stop event is readable. Close undoes the setup, both for a constructor that fails
 * halfway and for the destructor.
 */
#include "player/signal_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void RaiseSystemError(int error, const char* what) {
  throw std::system_error(error, std::system_category(), what);
}

}  // namespace

TSignalWatcher::TSignalWatcher(std::function<void(int)> onSignal) : FOnSignal(std::move(onSignal)) {
  const sigset_t set = WatchedSignals();
  // Blocking comes first: an unblocked signal would take its default action instead of waiting in
  // the descriptor.
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, &FPreviousMask); error != 0)
    RaiseSystemError(error, "pthread_sigmask");
  FSignals = signalfd(-1, &set, SFD_CLOEXEC);
  FStop = eventfd(0, EFD_CLOEXEC);
  if (FSignals < 0 || FStop < 0) {
    // Saved before Close, whose system calls may change errno.
    const int error = errno;
    Close();
    RaiseSystemError(error, "signalfd/eventfd");
  }
  try {
    FThread = std::thread([this] { Watch(); });
  } catch (...) {
    Close();
    throw;
  }
}

TSignalWatcher::~TSignalWatcher() {
  const std::uint64_t one = 1;
  // Without this write poll() would not wake and join() would wait forever.
  while (::write(FStop, &one, sizeof one) < 0 && errno == EINTR) {
  }
  FThread.join();
  Close();
}

void TSignalWatcher::Close() {
  if (FSignals >= 0) ::close(FSignals);
  if (FStop >= 0) ::close(FStop);
  FSignals = FStop = -1;
  pthread_sigmask(SIG_SETMASK, &FPreviousMask, nullptr);
}

void TSignalWatcher::Watch() {
  for (;;) {
    pollfd fds[2] = {{FSignals, POLLIN, 0}, {FStop, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked first, so a signal pending at the same moment is not delivered.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(FSignals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        FOnSignal(static_cast<int>(info.ssi_signo));
    }
  }
}
