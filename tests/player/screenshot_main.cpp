// Test-only program behind scripts/screenshot.sh: starts the window as the
// player does, opens FILE through the window's own open command (the
// dialog's answer given in advance), presses Play, waits, and saves the
// window's picture to OUT.png.
//   fluvora_screenshot FILE OUT.png [MILLISECONDS]
#include <cstdio>
#include <cstdlib>

#include <QTimer>

#include "platform/com/class_registry.h"
#include "platform/qt/application.h"
#include "platform/runtime/runtime.h"
#include "player/play_win.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fluvora_screenshot FILE OUT.png [MILLISECONDS]\n");
    return 2;
  }
  TFluvoraApplication application(argc, argv);
  const QString file = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  const int wait = argc > 3 ? std::atoi(argv[3]) : 1500;
  int failures = 0;
  application.SetErrorBoxHook([&](const QString& message) {
    std::fprintf(stderr, "error: %s\n", message.toLocal8Bit().constData());
    ++failures;
  });
  const HRESULT com = CoInitialize(nullptr);
  RegisterRuntimeClasses();
  int exitCode = 0;
  {
    TFormPlayWin form;
    form.OpenDialog.Chooser = [&](QWidget*, const QStringList&) { return file; };
    form.show();
    QTimer::singleShot(0, &form, [&] {
      form.OpenMenu->trigger();
      form.btPlay->click();
    });
    QTimer::singleShot(wait, &form, [&] {
      if (!form.grab().save(out)) {
        std::fprintf(stderr, "error: cannot write %s\n", out.toLocal8Bit().constData());
        ++failures;
      }
      form.close();
    });
    exitCode = application.exec();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return failures ? 1 : exitCode;
}
