// The window's side of play_list_bench.sh: plays FILES as the fluvora
// window's play list (as `fluvora FILE...` would, on the display that
// QT_QPA_PLATFORM and DISPLAY name) and prints, for each file after the
// first, the time from the previous file's EC_COMPLETE to the first paint
// of the video area that shows a picture of the new file, in milliseconds
// with microseconds, one line a file ("gap 12.345"). It ends after the last
// file's EC_COMPLETE; an error box (a file that failed) ends it with 1.
//
// The moments are taken on the main thread where the window sees them: the
// graph event as its handler runs (the event is still on its way to the
// play list), the picture as the video area's first paint begins after the
// new file's first picture has been presented.
//
// Threads: the main thread only; the graph's threads are the window's.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include <QEvent>
#include <QStringList>

#include "platform/com/class_registry.h"
#include "platform/qt/application.h"
#include "platform/runtime/runtime.h"
#include "player/play_list_control.h"
#include "player/play_win.h"

namespace {

using TClock = std::chrono::steady_clock;

// Watches the video area's paints for the first picture after an end.
class TGapMeter final : public QObject {
 public:
  explicit TGapMeter(TFormPlayWin& form, int files) : FForm(form), FFiles(files) {
    auto windowHandler = form.FilterGraph->OnDSEvent;
    form.FilterGraph->OnDSEvent = [this, windowHandler](QObject* sender, LONG event, LONG_PTR p1, LONG_PTR p2) {
      if (event == EC_COMPLETE) Completed();
      windowHandler(sender, event, p1, p2);
    };
    // Every open clears the graph and then the title: from there on a
    // picture presented is the new file's.
    connect(&form, &QWidget::windowTitleChanged, this, [this](const QString& title) {
      if (FEnd && !title.contains(QChar(0x2014))) FFramesAtOpen = FForm.VideoWindow->FramesPresented();
    });
    form.VideoWindow->installEventFilter(this);
  }

  int Completions() const { return FCompletions; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == FForm.VideoWindow && event->type() == QEvent::Paint && FEnd && FFramesAtOpen &&
        FForm.VideoWindow->FramesPresented() > *FFramesAtOpen) {
      // Taken as the paint starts; the paint itself is short next to the
      // gap and the same for every file.
      const double ms = std::chrono::duration<double, std::milli>(TClock::now() - *FEnd).count();
      std::printf("gap %.3f\n", ms);
      std::fflush(stdout);
      FEnd.reset();
      FFramesAtOpen.reset();
    }
    return false;
  }

 private:
  void Completed() {
    ++FCompletions;
    FEnd = TClock::now();
    FFramesAtOpen.reset();
    if (FCompletions == FFiles) FForm.close();
  }

  TFormPlayWin& FForm;
  const int FFiles;
  int FCompletions = 0;
  std::optional<TClock::time_point> FEnd;
  std::optional<long long> FFramesAtOpen;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: play_list_gap FILE FILE...\n");
    return 2;
  }
  QStringList files;
  for (int i = 1; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  TFluvoraApplication application(qtArgc, qtArgv);
  int errors = 0;
  application.SetErrorBoxHook([&](const QString& message) {
    std::fprintf(stderr, "error: %s\n", message.toLocal8Bit().constData());
    ++errors;
    QCoreApplication::exit(1);
  });
  const HRESULT com = CoInitialize(nullptr);
  RegisterRuntimeClasses();
  int code = 0;
  {
    TFormPlayWin form;
    TGapMeter meter(form, static_cast<int>(files.size()));
    form.show();
    QMetaObject::invokeMethod(&form, [&] { form.PlayList().Start(files); }, Qt::QueuedConnection);
    code = application.exec();
    if (meter.Completions() != files.size() && code == 0) code = 1;
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return errors ? 1 : code;
}
