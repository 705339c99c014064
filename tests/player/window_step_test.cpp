// Frame steps and screenshots in the window, over the real graph runtime
// with a clip made here whose every picture has a colour of its own (red
// 8 x its number, blue 255 less that): '.' and ',' walk the pictures one
// by one with the read-out following, stay at the first, and pause first
// while playing; 's' writes the picture shown at the video's size whatever
// the window's, with the pixels of that picture, into XDG_PICTURES_DIR,
// each shot under a name of its own, and says why in the log when it
// cannot. The naming and the folder lookup as tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include "platform/dshow/frame_step.h"
#include "platform/qt/application.h"
#include "platform/runtime/runtime.h"
#include "player/play_win.h"
#include "player/screenshot.h"

namespace {

constexpr int kRate = 30;

class WindowStepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterRuntimeClasses();
    Folder() = std::filesystem::temp_directory_path() / ("fluvora_window_step_" + std::to_string(getpid()));
    std::filesystem::create_directories(Folder());
    const std::string make =
        std::string(FLUVORA_FFMPEG_TOOL) +
        " -hide_banner -loglevel error -nostdin -y -f lavfi -i \"color=c=black:size=320x240:rate=30:duration=4,"
        "format=rgb24,geq=r='mod(N*8,256)':g='128':b='255-mod(N*8,256)'\""
        " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4"
        " -c:v libx264 -crf 1 -g 60 -pix_fmt yuv420p -c:a aac -b:a 64k '" + Clip() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(Folder()); }
  static std::filesystem::path& Folder() {
    static std::filesystem::path folder;
    return folder;
  }
  static std::string Clip() { return (Folder() / "colours.mp4").string(); }

  void SetUp() override {
    TFluvoraApplication::Instance()->SetErrorBoxHook([this](const QString& message) { FErrors << message; });
    FForm = std::make_unique<TFormPlayWin>();
    FForm->OpenDialog.Chooser = [this](QWidget*, const QStringList&) { return FNextFile; };
    FForm->show();
  }
  void TearDown() override {
    FForm.reset();
    TFluvoraApplication::Instance()->SetErrorBoxHook(nullptr);
    EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  }

  static void Pump() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  void Open() {
    FNextFile = QString::fromStdString(Clip());
    FForm->OpenMenu->trigger();
    Pump();
  }
  void Key(int key) {
    QTest::keyClick(FForm.get(), static_cast<Qt::Key>(key));
    Pump();
  }
  int LogCount(const QString& start) {
    return static_cast<int>(FForm->log->toPlainText().split('\n').filter(QRegularExpression("^" + start)).size());
  }
  // Presses key and waits for the step it makes to end.
  void StepBy(int key) {
    const int before = LogCount("EC_STEP_COMPLETE");
    Key(key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogCount("EC_STEP_COMPLETE") > before; }, 10'000));
    Pump();
  }
  IVideoFrameStep* Renderer() {
    if (!FRenderer) FRenderer = ComPtrFrom(FForm->VideoWindow->Renderer()).As<IVideoFrameStep>();
    return FRenderer.Get();
  }
  // The number of the picture shown (its time at 30 a second).
  int Shown() {
    REFERENCE_TIME start = -1;
    EXPECT_EQ(Renderer()->GetShownFrameTimes(&start, nullptr), S_OK);
    return static_cast<int>(std::lround(static_cast<double>(start) * kRate / UNITS));
  }
  OAFilterState State() {
    OAFilterState state = -1;
    FForm->FilterGraph->Query<IMediaControl>()->GetState(2000, &state);
    return state;
  }
  void SeekPausedTo(LONGLONG ms) {
    const long long before = FForm->VideoWindow->FramesPresented();
    ASSERT_TRUE(FForm->TrackBar->SeekTo(static_cast<std::uint32_t>(ms)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->VideoWindow->FramesPresented() > before; }, 10'000));
    Pump();
  }
  QString ReadOut(int picture) {
    const auto ms = static_cast<std::uint32_t>(std::lround(picture * 1000.0 / kRate));
    return QStringLiteral("Position: %1 Duration: %2").arg(TimeOfDayText(ms), TimeOfDayText(4000));
  }
  // Points the pictures folder at folder through user-dirs.dirs.
  static void UsePicturesFolder(const std::string& folder) {
    const std::string config = qEnvironmentVariable("XDG_CONFIG_HOME").toStdString();
    std::filesystem::create_directories(config);
    std::ofstream(config + "/user-dirs.dirs") << "# written by the test\nXDG_PICTURES_DIR=\"" << folder << "\"\n";
  }
  // 's' (or the Playback menu's item), and the log line it wrote.
  QString Shoot(bool byMenu = false) {
    const int before = LogCount("Screenshot");
    if (byMenu)
      FForm->Screenshot1->trigger();
    else
      Key(Qt::Key_S);
    if (!QTest::qWaitFor([&] { return LogCount("Screenshot") > before; }, 10'000)) return {};
    return FForm->log->toPlainText().split('\n').filter(QRegularExpression("^Screenshot")).last();
  }

  std::unique_ptr<TFormPlayWin> FForm;
  QString FNextFile;
  QStringList FErrors;
  TComPtr<IVideoFrameStep> FRenderer;
};

}  // namespace

TEST_F(WindowStepTest, DotAndCommaWalkThePicturesOneByOneAndTheReadOutFollows) {
  Open();
  QTest::mouseClick(FForm->btPause, Qt::LeftButton);
  Pump();
  SeekPausedTo(900);  // picture 27: the steps cross the second
  ASSERT_EQ(Shown(), 27);
  for (int picture = 28; picture <= 33; ++picture) {
    StepBy(Qt::Key_Period);
    EXPECT_EQ(Shown(), picture);
    EXPECT_EQ(FForm->StatusBar->currentMessage(), ReadOut(picture));
  }
  for (int picture = 32; picture >= 25; --picture) {
    StepBy(Qt::Key_Comma);
    EXPECT_EQ(Shown(), picture);
    EXPECT_EQ(FForm->StatusBar->currentMessage(), ReadOut(picture));
  }
  EXPECT_EQ(State(), State_Paused);
  // At the first picture a step back stays there.
  SeekPausedTo(0);
  StepBy(Qt::Key_Comma);
  EXPECT_EQ(Shown(), 0);
  // The Playback menu's items do the same.
  const int before = LogCount("EC_STEP_COMPLETE");
  FForm->StepForward1->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogCount("EC_STEP_COMPLETE") > before; }, 10'000));
  EXPECT_EQ(Shown(), 1);
}

TEST_F(WindowStepTest, DotWhilePlayingPausesAndPlayGoesOnFromThePictureStepped) {
  Open();
  QTest::mouseClick(FForm->btPlay, Qt::LeftButton);
  Pump();
  ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->VideoWindow->FramesPresented() > 5; }, 10'000));
  StepBy(Qt::Key_Period);
  EXPECT_EQ(State(), State_Paused);
  EXPECT_FALSE(FForm->TrackBar->TimerActive());
  const int stepped = Shown();
  for (int i = 0; i < 3; ++i) StepBy(Qt::Key_Period);
  EXPECT_EQ(Shown(), stepped + 3);
  // Play starts from the picture shown, not from where the graph paused.
  QTest::mouseClick(FForm->btPlay, Qt::LeftButton);
  Pump();
  LONGLONG position = -1;
  ASSERT_EQ(FForm->FilterGraph->Query<IMediaSeeking>()->GetCurrentPosition(&position), S_OK);
  EXPECT_GE(position, (stepped + 3) * UNITS / kRate - 1);
}

TEST_F(WindowStepTest, AScreenshotHasTheVideosSizeAndPixelsAndNeverOverwrites) {
  const std::string pictures = (Folder() / "made" / "Shots").string();  // made when missing
  UsePicturesFolder(pictures);
  EXPECT_EQ(Shoot(true), "Screenshot failed: no picture is shown yet");
  Open();
  QTest::mouseClick(FForm->btPause, Qt::LeftButton);
  Pump();
  const struct {
    QSize Window;
    LONGLONG Ms;
  } shots[] = {{{400, 420}, 1'000}, {{900, 700}, 2'500}};
  QStringList written;
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.Ms);
    FForm->resize(shot.Window);
    SeekPausedTo(shot.Ms);
    const int picture = Shown();
    const QString line = Shoot();
    REFERENCE_TIME start = -1;
    ASSERT_EQ(Renderer()->GetShownFrameTimes(&start, nullptr), S_OK);
    const QString name = ScreenshotStem(QStringLiteral("colours.mp4"), start / MILLISECONDS);
    const QString path = QDir(QString::fromStdString(pictures)).filePath(name + ".png");
    EXPECT_EQ(line, "Screenshot saved to " + path);
    const QImage image(path);
    ASSERT_FALSE(image.isNull()) << path.toStdString();
    EXPECT_EQ(image.size(), QSize(320, 240));
    // The colour of this picture, not of its neighbours (8 apart in red).
    const QColor centre = image.pixelColor(160, 120);
    EXPECT_NEAR(centre.red(), picture * 8 % 256, 3) << picture;
    EXPECT_NEAR(centre.green(), 128, 3);
    EXPECT_NEAR(centre.blue(), 255 - picture * 8 % 256, 3);
    written << path;
  }
  // Again at the same picture: a new name, the first file left as it was.
  const QFileInfo first(written.back());
  const qint64 size = first.size();
  const QString again = Shoot();
  EXPECT_EQ(again, "Screenshot saved to " + written.back().chopped(4) + "_2.png");
  EXPECT_EQ(QFileInfo(written.back()).size(), size);

  // A folder that cannot be made (below a file): the reason in the log.
  const std::string blocked = (Folder() / "a_file").string();
  std::ofstream(blocked) << "x";
  UsePicturesFolder(blocked + "/Shots");
  EXPECT_EQ(Shoot(), QString::fromStdString("Screenshot failed: cannot make the folder " + blocked + "/Shots"));
  EXPECT_EQ(State(), State_Paused);
}

TEST(ScreenshotNameTest, TheFileNameAndThePosition) {
  const struct {
    const char* File;
    std::int64_t Ms;
    const char* Stem;
  } rows[] = {
      {"/media/film.mkv", 83'456, "film_00-01-23.456"},
      {"/media/a.b.c.mp4", 0, "a.b.c_00-00-00.000"},
      {"/media/clip", 3'600'000 * 12 + 61'001, "clip_12-01-01.001"},
      {"http://127.0.0.1:8080/dir/talk.ts?x=1", 5'000, "talk_00-00-05.000"},
      {"", 1, "screenshot_00-00-00.001"},
  };
  for (const auto& row : rows) EXPECT_EQ(ScreenshotStem(row.File, row.Ms), row.Stem) << row.File;
}

TEST(ScreenshotFolderTest, UserDirsFirstWithHomeExpandedThenQtsPlace) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("fluvora_dirs_" + std::to_string(getpid()));
  const struct {
    const char* Line;  // of user-dirs.dirs; null: no file
    const char* Want;  // "HOME/..." under the home given
  } rows[] = {
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"", "HOME/Bilder"},
      {"XDG_PICTURES_DIR=\"/srv/shots\"", "/srv/shots"},
      {"  XDG_PICTURES_DIR = \"$HOME\"", "HOME"},
      {"# XDG_PICTURES_DIR=\"/commented\"\nXDG_MUSIC_DIR=\"$HOME/Music\"", nullptr},
      {"XDG_PICTURES_DIR=\"relative/path\"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Line ? row.Line : "(no file)");
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "config");
    if (row.Line) std::ofstream(root / "config" / "user-dirs.dirs") << row.Line << "\n";
    const QString home = QString::fromStdString((root / "home").string());
    const QString got = PicturesFolder(home, QString::fromStdString((root / "config").string()));
    if (row.Want)
      EXPECT_EQ(got, QString::fromLatin1(row.Want).replace(QLatin1String("HOME"), home));
    else  // Qt's pictures location (or the home without one)
      EXPECT_TRUE(got == QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) || got == home)
          << got.toStdString();
  }
  std::filesystem::remove_all(root);
}
