// Entry point of the Qt test executables: one TFluvoraApplication for the
// whole run (widgets need it; the window's errors go through its
// top-level handler), on the offscreen platform when none is chosen, so
// that test discovery at build time needs no display either. The user's
// settings (QSettings: the window's settings and recent URLs, the file
// dialog's state) and state (the positions files were left at) go to a
// folder of the run's own, made before Qt first looks for it and removed
// at the end, so that no run sees another's or the user's.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <QByteArray>
#include <QLocale>

#include "platform/qt/application.h"

namespace {

class TSettingsFolder {
 public:
  TSettingsFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fluvora-qt-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    FPath = pattern;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((FPath / "config").string()));
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString((FPath / "state").string()));
  }
  TSettingsFolder(const TSettingsFolder&) = delete;
  TSettingsFolder& operator=(const TSettingsFolder&) = delete;
  ~TSettingsFolder() {
    std::error_code ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
  }

 private:
  std::filesystem::path FPath;
};

}  // namespace

int main(int argc, char** argv) {
  const TSettingsFolder settings;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
  // Time read-outs are checked against a known long time format.
  QLocale::setDefault(QLocale::c());
  TFluvoraApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
