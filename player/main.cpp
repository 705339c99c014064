// The player's start-up: the command line (window_command_line.h), the
// signals' watch (signal_close.h), the application object, COM on the main
// thread, the runtime's classes, the main window, and the message loop
// until the window closes. A signal ends it by the same close, with
// TSignalClose::kExitInterrupted and "Interrupted" once all is released.
#include <csignal>
#include <cstdio>

#include "platform/com/class_registry.h"
#include "platform/qt/application.h"
#include "platform/runtime/runtime.h"
#include "player/play_win.h"
#include "player/signal_close.h"
#include "player/window_command_line.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  const auto start = ParseWindowCommandLine(argc, argv, exitCode);
  if (!start) return exitCode;
  // Before the application object: every thread after it (Qt's, the
  // graph's, FFmpeg's, SDL's) inherits the signal mask.
  TSignalClose signalClose;
  // The event log's lines go to stdout too; a reader of a pipe that has
  // gone away must not end the window.
  std::signal(SIGPIPE, SIG_IGN);
  // Qt sees the program's name only: the command line is ours.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  TFluvoraApplication application(qtArgc, qtArgv);
  const HRESULT com = CoInitialize(nullptr);
  RegisterRuntimeClasses();
  {
    TFormPlayWin FormPlayWin;
    FormPlayWin.show();
    ApplyWindowStart(FormPlayWin, *start);
    signalClose.Attach(FormPlayWin);
    exitCode = application.exec();
    signalClose.Detach();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  if (signalClose.Interrupted()) {
    std::fputs("Interrupted\n", stdout);
    exitCode = TSignalClose::kExitInterrupted;
  }
  std::fflush(stdout);
  return exitCode;
}
