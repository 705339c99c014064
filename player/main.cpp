// The player's start-up: the application object, COM on the main thread,
// the runtime's classes, the main window, and the message loop until the
// window closes. The window takes no command line.
#include "platform/com/class_registry.h"
#include "platform/qt/application.h"
#include "platform/runtime/runtime.h"
#include "player/play_win.h"

int main(int argc, char** argv) {
  TFluvoraApplication application(argc, argv);
  const HRESULT com = CoInitialize(nullptr);
  RegisterRuntimeClasses();
  int exitCode = 0;
  {
    TFormPlayWin FormPlayWin;
    FormPlayWin.show();
    exitCode = application.exec();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return exitCode;
}
