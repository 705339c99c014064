// TFluvoraApplication: the application object and its top-level error
// handler. The window's handlers catch nothing; an exception that leaves
// any event handler (a click, a timer tick, a queued call such as a graph
// event) comes back through notify(), which shows its message in an error
// box and lets the event loop go on, so the window stays usable.
//
// Threads: main thread only (notify runs for the main thread's events; a
// worker thread's exception never reaches it, since ours raise only on the
// main thread).
#pragma once

#include <functional>

#include <QApplication>
#include <QString>

class TFluvoraApplication : public QApplication {
  Q_OBJECT

 public:
  TFluvoraApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Shows message the way the top-level handler does: through the error box
  // hook if one is set, else QMessageBox::critical over the active window.
  void ShowException(const QString& message);
  // Replaces the error box (tests record the messages instead of showing a
  // modal box); an empty function restores the default.
  void SetErrorBoxHook(std::function<void(const QString& message)> hook) { FErrorBoxHook = std::move(hook); }

  static TFluvoraApplication* Instance();

 private:
  std::function<void(const QString& message)> FErrorBoxHook;
};
