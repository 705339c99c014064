// The player's start-up: the command line (window_command_line.h), the
// application object, COM on the main thread, the runtime's classes, the
// main window, and the message loop until the window closes.
#include "platform/com/class_registry.h"
#include "platform/qt/application.h"
#include "platform/runtime/runtime.h"
#include "player/play_win.h"
#include "player/window_command_line.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  const auto start = ParseWindowCommandLine(argc, argv, exitCode);
  if (!start) return exitCode;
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
    exitCode = application.exec();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return exitCode;
}
