// The top-level handler: an exception that leaves an event handler is
// shown once and the event loop goes on.
#include <gtest/gtest.h>

#include <stdexcept>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include "platform/qt/application.h"

// Queues three calls on one receiver, two that throw and one that sets a flag, then drains them in
// a single processEvents and checks that the hook got one text per exception.
TEST(TFluvoraApplication, ExceptionsFromEventHandlersAreShownAndTheLoopGoesOn) {
  TFluvoraApplication* app = TFluvoraApplication::Instance();
  ASSERT_NE(app, nullptr);
  QStringList shown;
  app->SetErrorBoxHook([&](const QString& message) { shown << message; });
  QObject receiver;
  bool afterwards = false;
  QMetaObject::invokeMethod(&receiver, [] { throw std::runtime_error("Cannot open file \"x\". Busy"); },
                            Qt::QueuedConnection);
  // An int has no what() to show, so the fixed text stands in for it.
  QMetaObject::invokeMethod(&receiver, [] { throw 42; }, Qt::QueuedConnection);
  QMetaObject::invokeMethod(&receiver, [&] { afterwards = true; }, Qt::QueuedConnection);
  QCoreApplication::processEvents();
  app->SetErrorBoxHook(nullptr);
  EXPECT_EQ(shown, (QStringList{"Cannot open file \"x\". Busy", "Unknown error."}));
  EXPECT_TRUE(afterwards);
}
