// Entry point of the Qt test executables: one TFluvoraApplication for the
// whole run (widgets need it; the window's errors go through its
// top-level handler), on the offscreen platform when none is chosen, so
// that test discovery at build time needs no display either.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QLocale>

#include "platform/qt/application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
  // Time read-outs are checked against a known long time format.
  QLocale::setDefault(QLocale::c());
  TFluvoraApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
