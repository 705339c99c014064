/*
 * Runs event delivery inside a try block and turns whatever escapes into a message for
 * ShowException.
 */
#include "platform/qt/application.h"

#include <exception>

#include <QMessageBox>

TFluvoraApplication::TFluvoraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Null when the application object is of another type or does not exist.
TFluvoraApplication* TFluvoraApplication::Instance() { return qobject_cast<TFluvoraApplication*>(QCoreApplication::instance()); }

bool TFluvoraApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowException(QString::fromStdString(error.what()));
  } catch (...) {
    ShowException(QStringLiteral("Unknown error."));
  }
  // The handler did not finish, so the event counts as not handled.
  return false;
}

void TFluvoraApplication::ShowException(const QString& message) {
  if (FErrorBoxHook) {
    FErrorBoxHook(message);
    return;
  }
  QMessageBox::critical(activeWindow(), applicationDisplayName(), message);
}
