// The player window over the real graph runtime and the generated corpus:
// its start-up state and layout, the transport handlers, the read-out and
// the log, the open command with its failures, a file whose video never
// decodes, and a file that changes before it plays. The open dialog and the
// error box are replaced so that nothing modal ever opens. The fluvora
// program itself: its command line, and its clean end on a signal. The
// desktop's side (the title, MPRIS through playerctl, the idle inhibition
// against fake services): each test process has a private session bus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include "platform/dshow/error_text.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/event_text.h"
#include "platform/dshow/graph_walk.h"
#include "platform/dshow/playback_statistics.h"
#include "platform/dshow/track_info.h"
#include "platform/qt/application.h"
#include "platform/runtime/runtime.h"
#include "player/mpris_service.h"
#include "player/play_list_control.h"
#include "player/play_list_window.h"
#include "player/play_win.h"
#include "player/player_settings.h"
#include "player/resume_positions.h"
#include "player/source_open.h"
#include "player/speed_menu.h"
#include "player/subtitle_menu.h"
#include "player/http_stream.h"
#include "player/window_command_line.h"
#include "player/url_dialog.h"
#include "player/window_memory.h"
#include "tests/player/http_test_servers.h"
#include "platform/dshow/subtitle_overlay.h"
#include "tests/support/stream_test_files.h"

namespace {

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterRuntimeClasses(); }

  void SetUp() override {
    // Each test starts as a new user would: no settings, no positions.
    ForgetEverything();
    MakeWindow();
  }
  // A window as the program makes one, its dialogs replaced.
  void MakeWindow() {
    // Before the window exists: its create event may already raise.
    TFluvoraApplication::Instance()->SetErrorBoxHook([this](const QString& message) { FErrors << message; });
    FForm = std::make_unique<TFormPlayWin>();
    FForm->OpenDialog.Chooser = [this](QWidget*, const QStringList& filters) {
      ++FDialogs;
      FNameFilters = filters;
      return FNextFile;
    };
    FForm->OpenUrlDialog.Chooser = [this](QWidget*, const QStringList& recent) {
      ++FUrlDialogs;
      FRecentOffered = recent;
      return FNextUrl;
    };
    FForm->show();
  }
  void TearDown() override {
    FForm.reset();
    TFluvoraApplication::Instance()->SetErrorBoxHook(nullptr);
  }

  static void ForgetEverything() {
    QSettings settings(TPlayerSettings::Name(), TPlayerSettings::Name());
    settings.clear();
    settings.sync();
    QFile::remove(TResumePositions::DefaultFileName());
  }
  static std::string Media(const char* name) {
    const char* dir = std::getenv("FLUVORA_TEST_MEDIA");
    return std::string(dir ? dir : "test-media") + "/" + name;
  }
  // Runs the queued handlers of what the test just did.
  static void Pump() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  void Open(const std::string& path, bool compressed = false) {
    FNextFile = QString::fromStdString(path);
    FForm->MitCompressed->setChecked(compressed);
    FForm->OpenMenu->trigger();
    Pump();
  }
  void Click(QToolButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    Pump();
  }

  std::vector<std::wstring> FilterNames() {
    std::vector<std::wstring> names;
    const TComPtr<IFilterGraph> graph = FForm->FilterGraph->Query<IFilterGraph>();
    for (const TComPtr<IBaseFilter>& filter : FiltersOf(graph.Get())) {
      FILTER_INFO info{};
      filter->QueryFilterInfo(&info);
      if (info.pGraph) info.pGraph->Release();
      names.emplace_back(info.achName);
    }
    return names;
  }
  bool OnlyTheVideoRenderer() {
    const std::vector<std::wstring> names = FilterNames();
    return names.size() == 1 && FForm->VideoWindow->Renderer() != nullptr;
  }
  OAFilterState State() {
    OAFilterState state = -1;
    if (const TComPtr<IMediaControl> control = FForm->FilterGraph->Query<IMediaControl>()) control->GetState(2000, &state);
    return state;
  }
  LONG GraphVolume() {
    LONG volume = 1;
    const TComPtr<IBasicAudio> audio = FForm->FilterGraph->Query<IBasicAudio>();
    if (!audio || FAILED(audio->get_Volume(&volume))) ADD_FAILURE() << "no volume";
    return volume;
  }

  std::unique_ptr<TFormPlayWin> FForm;
  QString FNextFile;
  int FDialogs = 0;
  QStringList FNameFilters;
  QString FNextUrl;
  int FUrlDialogs = 0;
  QStringList FRecentOffered;
  QStringList FErrors;
};

}  // namespace

TEST_F(WindowTest, StartsBuiltFromItsLayoutWithAnActiveGraphHoldingOnlyTheVideoRenderer) {
  EXPECT_EQ(FForm->windowTitle(), "Fluvora example");
  EXPECT_EQ(FForm->frameGeometry(), QRect(314, 136, 357, 439));
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();

  // Bottom controls stack upwards: log lowest, then tool bar, status bar,
  // seek bar; the video fills the rest.
  const QRect video = FForm->VideoWindow->geometry(), track = FForm->TrackBar->geometry(),
              status = FForm->StatusBar->geometry(), tools = FForm->ToolBar->geometry(), log = FForm->log->geometry();
  EXPECT_EQ(log.bottom(), FForm->centralWidget()->height() - 1);
  EXPECT_EQ(tools.bottom() + 1, log.top());
  EXPECT_EQ(status.bottom() + 1, tools.top());
  EXPECT_EQ(track.bottom() + 1, status.top());
  EXPECT_EQ(video.bottom() + 1, track.top());
  EXPECT_EQ(video.top(), 0);
  EXPECT_EQ(std::vector<int>({track.height(), status.height(), tools.height(), log.height()}),
            std::vector<int>({25, 19, 29, 67}));

  // Black video area, empty panel and log, volume at 0, option unchecked.
  const QImage shown = FForm->VideoWindow->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int nonBlack = 0;
  for (int y = 0; y < shown.height(); y += 7)
    for (int x = 0; x < shown.width(); x += 7) nonBlack += shown.pixel(x, y) != qRgb(0, 0, 0);
  EXPECT_EQ(nonBlack, 0);
  EXPECT_TRUE(FForm->StatusBar->currentMessage().isEmpty());
  EXPECT_TRUE(FForm->log->toPlainText().isEmpty());
  EXPECT_EQ(FForm->SoundLevel->value(), 0);
  EXPECT_EQ(FForm->SoundLevel->maximum(), 10000);
  EXPECT_EQ(FForm->SoundLevel->tickInterval(), 1000);
  EXPECT_EQ(FForm->TrackBar->value(), 0);
  EXPECT_EQ(FForm->TrackBar->TimerInterval(), 300);
  EXPECT_EQ(FForm->TrackBar->tickInterval(), 30);
  EXPECT_TRUE(FForm->MitCompressed->isCheckable());
  EXPECT_FALSE(FForm->MitCompressed->isChecked());
  EXPECT_TRUE(FForm->FilterGraph->Active());
  EXPECT_TRUE(FForm->FilterGraph->GraphEdit());
  EXPECT_TRUE(OnlyTheVideoRenderer());

  // Tool bar order, widths and glyphs; menu captions and images.
  std::vector<QString> order;
  for (QAction* action : FForm->ToolBar->actions())
    if (QWidget* widget = FForm->ToolBar->widgetForAction(action)) order.push_back(widget->objectName());
  EXPECT_EQ(order, (std::vector<QString>{"btPlay", "btPause", "btStop", "ToolButton1", "btFullScreen", "ToolButton2",
                                         "SoundLevel"}));
  for (QToolButton* button : {FForm->btPlay, FForm->btPause, FForm->btStop, FForm->btFullScreen, FForm->ToolButton2}) {
    EXPECT_EQ(button->width(), 23) << button->objectName().toStdString();
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
  }
  EXPECT_EQ(FForm->ToolButton1->width(), 8);
  EXPECT_EQ(FForm->SoundLevel->size(), QSize(60, 22));
  ASSERT_EQ(FForm->ImageList.size(), 10u);
  for (const QIcon& glyph : FForm->ImageList) {
    const QImage image = glyph.pixmap(16, 16).toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // transparent background
  }
  EXPECT_EQ(FForm->FileMenu->title(), "&File");
  std::vector<QString> captions;
  for (QAction* action : FForm->FileMenu->actions()) captions.push_back(action->text());
  EXPECT_EQ(captions, (std::vector<QString>{"&Open", "Open &URL…", "&Recent", "Use compressed stream", "&Exit"}));
  captions.clear();
  for (QAction* action : FForm->PopupMenu->actions()) captions.push_back(action->text());
  EXPECT_EQ(captions, (std::vector<QString>{"&Play", "P&ause", "&Stop", "&FullScreen"}));
  EXPECT_EQ(FForm->VideoWindow->PopupMenu(), FForm->PopupMenu);
}

TEST_F(WindowTest, PlayBeforeAnyOpenRunsTheGraphWithoutADialog) {
  Click(FForm->btPlay);
  EXPECT_EQ(FDialogs, 0);
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(State(), State_Running);
  EXPECT_TRUE(FForm->TrackBar->TimerActive());
  Click(FForm->btPause);
  EXPECT_EQ(State(), State_Paused);
  EXPECT_FALSE(FForm->TrackBar->TimerActive());
  FForm->Stop1->trigger();
  Pump();
  EXPECT_EQ(State(), State_Stopped);

  // Only an inactive graph component makes Play open a file instead.
  FForm->FilterGraph->SetActive(false);
  Click(FForm->btPlay);
  EXPECT_EQ(FDialogs, 1);
  EXPECT_FALSE(FForm->FilterGraph->Active());  // the dialog was cancelled
}

TEST_F(WindowTest, FullScreenToggledTwiceReturnsToTheWindow) {
  Click(FForm->btFullScreen);
  EXPECT_TRUE(FForm->VideoWindow->FullScreen());
  EXPECT_TRUE(FForm->btFullScreen->isChecked());
  EXPECT_NE(FForm->VideoWindow->FullScreenWindow(), nullptr);
  FForm->FullScreen1->trigger();
  Pump();
  EXPECT_FALSE(FForm->VideoWindow->FullScreen());
  EXPECT_FALSE(FForm->btFullScreen->isChecked());
  EXPECT_EQ(FForm->VideoWindow->FullScreenWindow(), nullptr);

  // A double click on the video area toggles it too.
  QTest::mouseDClick(FForm->VideoWindow, Qt::LeftButton);
  Pump();
  EXPECT_TRUE(FForm->btFullScreen->isChecked());
  FForm->btFullScreenClick(nullptr);
  EXPECT_FALSE(FForm->VideoWindow->FullScreen());
}

TEST_F(WindowTest, ReadOutShowsPositionAndDurationAsTimesOfDay) {
  FForm->TrackBarTimer(FForm->TrackBar, 83'000, 3'723'000);
  EXPECT_EQ(FForm->StatusBar->currentMessage(), "Position: 00:01:23 Duration: 01:02:03");
  struct TRow {
    std::uint32_t Ms;
    const char* Text;
  };
  for (const TRow& row : {TRow{0, "00:00:00"}, TRow{999, "00:00:00"}, TRow{86'399'000, "23:59:59"},
                          TRow{86'400'000 + 61'000, "00:01:01"}, TRow{0xFFFFFFFFu, "17:02:47"}}) {
    SCOPED_TRACE(row.Ms);
    EXPECT_EQ(TimeOfDayText(row.Ms, QLocale::c()), row.Text);
  }
  // A long format with a time-zone part loses only that part.
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  EXPECT_FALSE(LongTimeFormat(us).contains('t'));
  EXPECT_EQ(TimeOfDayText(83'000, us), us.toString(QTime(0, 1, 23), LongTimeFormat(us)));
  EXPECT_FALSE(LongTimeFormat(QLocale::c()).contains('t'));
}

TEST_F(WindowTest, GraphEventsAppendTheirTextToTheLog) {
  FForm->FilterGraphDSEvent(FForm->FilterGraph.get(), EC_COMPLETE, 0, 0);
  FForm->FilterGraphDSEvent(FForm->FilterGraph.get(), 30, 0, 0);
  EXPECT_EQ(FForm->log->toPlainText(),
            QString::fromStdString(GraphEventText(EC_COMPLETE)) + "\nUnknow Graph Event ($1E)");
  EXPECT_TRUE(FForm->log->toPlainText().startsWith("EC_COMPLETE - "));

  // Through the graph: an event a filter posts lands in the log.
  const TComPtr<IMediaEventSink> sink = FForm->FilterGraph->Query<IMediaEventSink>();
  ASSERT_TRUE(sink);
  sink->Notify(EC_USERABORT, 0, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->log->document()->blockCount() == 3; }, 5000));
  EXPECT_TRUE(FForm->log->toPlainText().endsWith(QString::fromStdString(GraphEventText(EC_USERABORT))));
}

TEST_F(WindowTest, DialogOffersTheFiveFilterEntries) {
  FNextFile.clear();
  FForm->OpenMenu->trigger();
  Pump();
  EXPECT_EQ(FDialogs, 1);
  EXPECT_EQ(FNameFilters, (QStringList{"*.mpeg;*.mpg (*.mpeg *.mpg)", "*.avi (*.avi)", "*.ts (*.ts)",
                                       "*.mp* (*.mp*)", "*.* (*)"}));
  EXPECT_TRUE(OnlyTheVideoRenderer());
}

TEST_F(WindowTest, OpeningAClipBuildsTheGraphStoppedAndPlayShowsItsPictures) {
  struct TRow {
    const char* File;
    bool Compressed;
  };
  for (const TRow& row : {TRow{"clip.mpg", false}, TRow{"clip.mpg", true}, TRow{"clip.avi", false}}) {
    SCOPED_TRACE(std::string(row.File) + (row.Compressed ? " compressed" : " plain"));
    FForm->SoundLevel->setValue(1234);
    Pump();
    Open(Media(row.File), row.Compressed);
    ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
    const std::vector<std::wstring> names = FilterNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), L"Test"), 1);
    EXPECT_GE(names.size(), 4u);  // source, parser, decoders, renderers
    EXPECT_EQ(State(), State_Stopped);
    EXPECT_EQ(FForm->SoundLevel->value(), GraphVolume() + 10000);
    EXPECT_EQ(FForm->SoundLevel->value(), 10000);
    EXPECT_EQ(FForm->VideoWindow->FilterGraph(), FForm->FilterGraph.get());
    EXPECT_TRUE(FForm->VideoWindow->RendererConnected());

    const long long before = FForm->VideoWindow->FramesPresented();
    Click(FForm->btPlay);
    EXPECT_EQ(State(), State_Running);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->VideoWindow->FramesPresented() > before + 5; }, 10000));
    // Converted at the size it is shown at: the video area's, 4:3 kept.
    const QSize shownAt = FForm->VideoWindow->CurrentFrame().size();
    const QSize area = FForm->VideoWindow->size();
    EXPECT_TRUE(shownAt.width() == area.width() || shownAt.height() == area.height()) << shownAt.width();
    EXPECT_NEAR(shownAt.width() * 3.0 / 4.0, shownAt.height(), 1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->StatusBar->currentMessage().startsWith("Position: "); }, 5000));
    EXPECT_TRUE(FForm->StatusBar->currentMessage().endsWith("Duration: 00:00:03"))
        << FForm->StatusBar->currentMessage().toStdString();
    EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
    // The next open (the next row) replaces this one while it plays.
  }
  Open(Media("clip.mpg"));
  EXPECT_EQ(State(), State_Stopped);
}

TEST_F(WindowTest, AudioOnlyFileUnbindsTheVideoWindowAndAVideoFileBindsItAgain) {
  Open(Media("tone.wav"));
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(FForm->VideoWindow->FilterGraph(), nullptr);
  EXPECT_EQ(FForm->VideoWindow->Renderer(), nullptr);
  EXPECT_GE(FilterNames().size(), 3u);  // source, parser, (decoder,) audio renderer
  EXPECT_EQ(FForm->SoundLevel->value(), 10000);

  // The slider drives the graph's volume: 0 is -100 dB, 10000 full volume.
  for (auto [slider, volume] : {std::pair{0, -10000}, std::pair{5000, -5000}, std::pair{10000, 0}}) {
    SCOPED_TRACE(slider);
    FForm->SoundLevel->setValue(slider);
    Pump();
    EXPECT_EQ(GraphVolume(), volume);
  }

  // Full screen without video changes only the property and the button.
  Click(FForm->btFullScreen);
  EXPECT_TRUE(FForm->btFullScreen->isChecked());
  EXPECT_EQ(FForm->VideoWindow->FullScreenWindow(), nullptr);
  Click(FForm->btFullScreen);
  EXPECT_FALSE(FForm->VideoWindow->FullScreen());

  Open(Media("video_only.mp4"));
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(FForm->VideoWindow->FilterGraph(), FForm->FilterGraph.get());
  EXPECT_TRUE(FForm->VideoWindow->RendererConnected());
  Click(FForm->btPlay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->VideoWindow->FramesPresented() > 0; }, 10000));
}

TEST_F(WindowTest, UnrenderableFileGivesOneErrorBoxAndTheNextOpenWorks) {
  Open(Media("bad.mpg"));
  ASSERT_EQ(FErrors.size(), 1);
  EXPECT_TRUE(FErrors[0].contains(QRegularExpression(R"( \(\$8[0-9A-F]{7}\)\.$)"))) << FErrors[0].toStdString();
  EXPECT_EQ(FForm->VideoWindow->FilterGraph(), FForm->FilterGraph.get());  // steps after the failure skipped

  FErrors.clear();
  Open(Media("clip.mpg"));
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  const std::vector<std::wstring> names = FilterNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), L"Test"), 1);
  EXPECT_TRUE(FForm->VideoWindow->RendererConnected());
}

// A file that opens and plays but whose video never yields a picture: the
// log says what happened (the error along the way once, then the abort),
// the error box says why, and the window stays usable.
TEST_F(WindowTest, AVideoThatNeverDecodesShowsItsErrorInAnErrorBox) {
  const std::string file = std::string(FLUVORA_REGRESSIONS_DIR) + "/complete-with-no-frame-raw-8192.avi";
  Open(file);
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  Click(FForm->btPlay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FErrors.isEmpty(); }, 10000));
  Pump();
  EXPECT_EQ(FErrors, QStringList{QString::fromStdString(DSErrorMessage(FLUVORA_E_UNDECODABLE_VIDEO))});
  const QStringList lines = FForm->log->toPlainText().split('\n');
  EXPECT_EQ(lines.filter(QString::fromStdString(GraphEventText(EC_STREAM_ERROR_STILLPLAYING))).size(), 1);
  EXPECT_EQ(lines.filter(QString::fromStdString(GraphEventText(EC_ERRORABORT))).size(), 1);
  EXPECT_TRUE(lines.filter("EC_COMPLETE").isEmpty()) << FForm->log->toPlainText().toStdString();
  EXPECT_EQ(FForm->VideoWindow->FramesPresented(), 0);

  FErrors.clear();
  Open(Media("clip.mpg"));
  Click(FForm->btPlay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->VideoWindow->FramesPresented() > 0; }, 10000));
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

TEST_F(WindowTest, CancelledDialogLeavesPlaybackAsItWas) {
  Open(Media("clip.mpg"));
  Click(FForm->btPlay);
  ASSERT_EQ(State(), State_Running);
  const std::vector<std::wstring> names = FilterNames();
  FNextFile.clear();
  FForm->OpenMenu->trigger();
  Pump();
  EXPECT_EQ(FDialogs, 2);
  EXPECT_EQ(State(), State_Running);
  EXPECT_EQ(FilterNames(), names);
  EXPECT_TRUE(FForm->TrackBar->TimerActive());
  EXPECT_TRUE(FErrors.isEmpty());
}

TEST_F(WindowTest, FileLockedForWritingCannotBeOpenedAndOnlyTheRendererStays) {
  test_streams::TTempDir dir;
  const std::string path = dir.File("locked.mpg");
  std::filesystem::copy_file(Media("clip.mpg"), path);
  Open(Media("clip.mpg"));  // something to clear away first
  ASSERT_GT(FilterNames().size(), 1u);
  {
    const test_streams::TOfdLock writer(path, test_streams::TOfdLock::TKind::Write);
    ASSERT_TRUE(writer.Held());
    Open(path);
  }
  ASSERT_EQ(FErrors.size(), 1);
  EXPECT_TRUE(FErrors[0].startsWith("Cannot open file \"" + QString::fromStdString(path) + "\". "))
      << FErrors[0].toStdString();
  EXPECT_TRUE(OnlyTheVideoRenderer());
}

TEST_F(WindowTest, ClosingWhilePlayingClearsTheGraph) {
  Open(Media("clip.mpg"));
  Click(FForm->btPlay);
  ASSERT_EQ(State(), State_Running);
  FForm->ExitMenu->trigger();
  Pump();
  EXPECT_FALSE(FForm->isVisible());
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_TRUE(OnlyTheVideoRenderer());
  EXPECT_TRUE(FErrors.isEmpty());
}

// A file cut short between its open and Play ends on the error event in the
// log, as any read that fails does, never on a clean end, and the error box
// says why; the window stays usable.
TEST_F(WindowTest, AFileCutShortBeforePlayEndsOnTheErrorEvent) {
  test_streams::TTempDir dir;
  const std::string path = dir.File("cut.mpg");
  std::filesystem::copy_file(Media("long.mpg"), path);
  Open(path);
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  test_streams::TruncateFile(path, static_cast<std::int64_t>(std::filesystem::file_size(path) / 2));
  Click(FForm->btPlay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FErrors.isEmpty(); }, 30000)) << FForm->log->toPlainText().toStdString();
  Pump();
  EXPECT_TRUE(FForm->log->toPlainText().contains("EC_ERRORABORT - ")) << FForm->log->toPlainText().toStdString();
  EXPECT_FALSE(FForm->log->toPlainText().contains("EC_COMPLETE")) << FForm->log->toPlainText().toStdString();
  EXPECT_EQ(FErrors, QStringList{QString::fromStdString(DSErrorMessage(FLUVORA_E_FILE_CHANGED))});
}

// The compressed open's progress dialog names the file and goes when the
// open is done; Cancel in it abandons the open: no error, the file closed,
// the graph left cleared, and the next open works.
TEST_F(WindowTest, CompressedOpenShowsItsProgressAndCancelGivesTheOpenUp) {
  test_streams::TTempDir dir;
  const std::string path = dir.File("clip copy.mpg");
  std::filesystem::copy_file(Media("clip.mpg"), path);
  // Acts on the dialog from inside the open, once it is shown.
  auto whenShown = [this](std::function<void(QProgressDialog*)> act) {
    auto* timer = new QTimer(FForm.get());
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, act] {
      if (auto* dialog = FForm->findChild<QProgressDialog*>(); dialog && dialog->isVisible()) {
        timer->stop();
        timer->deleteLater();
        act(dialog);
      }
    });
    timer->start();
  };

  // A file dropped while the copy is made (its open arrives through the
  // copy's event handling) is ignored: one open at a time.
  QString label;
  whenShown([&](QProgressDialog* dialog) {
    label = dialog->labelText();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(Media("clip.avi")))});
    const QPointF at(FForm->width() / 2.0, FForm->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(FForm.get(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(FForm.get(), &drop);
  });
  Open(path, true);
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_TRUE(label.contains("clip copy.mpg")) << label.toStdString();
  EXPECT_EQ(FForm->findChild<QProgressDialog*>(), nullptr);
  const std::vector<std::wstring> names = FilterNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), L"Test"), 1);
  EXPECT_EQ(State(), State_Stopped) << "the dropped file was opened and played";

  bool cancelled = false;
  whenShown([&](QProgressDialog* dialog) {
    dialog->cancel();
    cancelled = true;
  });
  Open(path, true);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_TRUE(OnlyTheVideoRenderer());
  EXPECT_EQ(FForm->findChild<QProgressDialog*>(), nullptr);
  EXPECT_TRUE(FForm->MitCompressed->isChecked());
  {
    const test_streams::TOfdLock writer(path, test_streams::TOfdLock::TKind::Write);
    EXPECT_TRUE(writer.Held()) << "the file is closed";
  }

  Open(path, true);
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(FilterNames(), names);
  EXPECT_EQ(State(), State_Stopped);
}

// ---------------------------------------------------------------------------
// What users expect of a desktop player: a second open, Play at the end, the
// seek bar's keys, the dialog's entries, the start geometry, the keys, a
// dropped file and the command line.

namespace {

class WindowUserTest : public WindowTest {
 protected:
  IMediaSeeking* Seeking() {
    if (!FSeeking) FSeeking = FForm->FilterGraph->Query<IMediaSeeking>();
    return FSeeking.Get();
  }
  // The graph's position and duration in milliseconds.
  LONGLONG PositionMs() {
    LONGLONG position = -1;
    EXPECT_EQ(Seeking()->GetCurrentPosition(&position), S_OK);
    return position / MILLISECONDS;
  }
  LONGLONG DurationMs() {
    LONGLONG duration = -1;
    EXPECT_EQ(Seeking()->GetDuration(&duration), S_OK);
    return duration / MILLISECONDS;
  }
  int LogCount(const QString& start) {
    return static_cast<int>(FForm->log->toPlainText().split('\n').filter(QRegularExpression("^" + start)).size());
  }
  // A URL open runs on a thread of its own: until the window has gone on
  // with what it brought (or its error box is up).
  bool WaitForOpen() { return QTest::qWaitFor([&] { return !FForm->Opening(); }, 30000); }
  bool WaitForReadOut(const QString& start) {
    return QTest::qWaitFor([&] { return FForm->StatusBar->currentMessage().startsWith(start); }, 10000);
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget* to = nullptr) {
    QTest::keyClick(to ? to : FForm.get(), static_cast<Qt::Key>(key), modifiers);
    Pump();
  }
  // Drags urls onto the window and drops them there, as a file manager or
  // a browser does (with some text besides); true when both the drag and
  // the drop were taken.
  bool Drop(const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    data.setText(QStringLiteral("dragged"));
    const QPointF at(FForm->width() / 2.0, FForm->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(FForm.get(), &enter);
    const bool accepted = enter.isAccepted();
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(FForm.get(), &drop);
    Pump();
    return accepted && drop.isAccepted();
  }

  TComPtr<IMediaSeeking> FSeeking;
};

}  // namespace

TEST_F(WindowUserTest, ASecondOpenStartsAtItsBeginningAndShowsItsOwnPositionAfterTheNextRun) {
  Open(Media("long.mp4"));
  ASSERT_TRUE(FForm->TrackBar->SeekTo(8'000));
  Click(FForm->btPlay);
  ASSERT_TRUE(WaitForReadOut("Position: 00:00:08 Duration: 00:00:12")) << FForm->StatusBar->currentMessage().toStdString();

  Open(Media("clip.mp4"));
  EXPECT_EQ(PositionMs(), 0);
  Click(FForm->btPlay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->StatusBar->currentMessage().endsWith("Duration: 00:00:03"); }, 10000));
  EXPECT_EQ(FForm->StatusBar->currentMessage(), "Position: 00:00:00 Duration: 00:00:03");
  EXPECT_LT(FForm->TrackBar->value(), 1'000);
  EXPECT_EQ(FForm->TrackBar->maximum(), DurationMs());
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

TEST_F(WindowUserTest, PlayAtTheEndStartsAgainFromTheBeginning) {
  Open(Media("clip.mp4"));
  ASSERT_TRUE(FForm->TrackBar->SeekTo(2'600));
  Click(FForm->btPlay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogCount("EC_COMPLETE") == 1; }, 10000));
  ASSERT_EQ(PositionMs(), DurationMs());

  // Still running after the end: Play starts over.
  Click(FForm->btPlay);
  EXPECT_EQ(State(), State_Running);
  EXPECT_LT(PositionMs(), 1'000);
  EXPECT_EQ(FForm->TrackBar->value(), 0);
  ASSERT_TRUE(WaitForReadOut("Position: 00:00:0"));

  // Stopped at the end: the same. The run goes to the end once more.
  ASSERT_TRUE(FForm->TrackBar->SeekTo(2'600));
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogCount("EC_COMPLETE") == 2; }, 10000));
  Click(FForm->btStop);
  ASSERT_EQ(PositionMs(), DurationMs());
  Click(FForm->btPlay);
  EXPECT_LT(PositionMs(), 1'000);
  EXPECT_EQ(LogCount("EC_COMPLETE"), 2);
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();

  // Anywhere else Play goes on from where the graph is.
  Click(FForm->btPause);
  ASSERT_TRUE(FForm->TrackBar->SeekTo(1'500));
  Click(FForm->btPlay);
  EXPECT_GE(PositionMs(), 1'500);
}

TEST_F(WindowUserTest, KeysOnTheSeekBarSeekWhereTheyPutTheThumb) {
  Open(Media("long.mp4"));
  Click(FForm->btPlay);
  ASSERT_TRUE(WaitForReadOut("Position: "));
  Click(FForm->btPause);
  ASSERT_EQ(FForm->TrackBar->maximum(), 12'000);
  FForm->TrackBar->setFocus();
  struct TRow {
    Qt::Key Key;
    LONGLONG Position;  // ms, where the thumb and the graph both end up
  };
  // In order: each row starts where the one before left off.
  for (const TRow& row : {TRow{Qt::Key_End, 12'000}, TRow{Qt::Key_Home, 0}, TRow{Qt::Key_PageUp, 12'000},
                          TRow{Qt::Key_Home, 0}, TRow{Qt::Key_Right, 5'000}, TRow{Qt::Key_Right, 10'000},
                          TRow{Qt::Key_Left, 5'000}, TRow{Qt::Key_PageDown, 0}}) {
    SCOPED_TRACE(row.Key);
    Key(row.Key, Qt::NoModifier, FForm->TrackBar);
    EXPECT_EQ(FForm->TrackBar->value(), row.Position);
    EXPECT_EQ(PositionMs(), row.Position);
  }
  // The next run's ticks start from there rather than snapping back.
  Key(Qt::Key_End, Qt::NoModifier, FForm->TrackBar);
  Key(Qt::Key_Left, Qt::NoModifier, FForm->TrackBar);
  Click(FForm->btPlay);
  ASSERT_TRUE(WaitForReadOut("Position: 00:00:07"));
  EXPECT_GE(FForm->TrackBar->value(), 7'000);
}

TEST_F(WindowUserTest, DialogEntriesShowTheirDescriptionsAlone) {
  QFileDialog dialog;
  dialog.setOption(QFileDialog::DontUseNativeDialog);  // the one whose list can be read
  FForm->OpenDialog.SetUp(dialog);
  const auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
  ASSERT_NE(types, nullptr);
  QStringList shown;
  for (int i = 0; i < types->count(); ++i) shown << types->itemText(i);
  EXPECT_EQ(shown, (QStringList{"*.mpeg;*.mpg", "*.avi", "*.ts", "*.mp*", "*.*"}));
  EXPECT_EQ(types->currentIndex(), 0);
  // The files each lists are still the patterns'.
  EXPECT_EQ(dialog.nameFilters(), NameFiltersFrom(FForm->OpenDialog.Filter));
  EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
}

TEST(StartGeometryTest, TheStoredGeometryWhereItFitsElseCentredAndShrunkToTheScreen) {
  const QRect stated(314, 136, 357, 439);
  EXPECT_EQ(StartGeometry(stated, QRect(0, 0, 1920, 1080)), stated);
  EXPECT_EQ(StartGeometry(stated, QRect(0, 0, 671, 575)), stated);  // exactly fits
  EXPECT_EQ(StartGeometry(stated, QRect()), stated);                 // no screen known
  struct TRow {
    QRect Available;  // a screen's available area in device-independent pixels
    QSize Size;
  };
  for (const TRow& row : {TRow{QRect(0, 0, 800, 470), QSize(357, 439)},       // 1600x1000 at scale 2, with a panel
                          TRow{QRect(1600, 0, 800, 500), QSize(357, 439)},    // a second screen, to the right
                          TRow{QRect(0, 30, 320, 240), QSize(320, 240)},      // smaller than the window
                          TRow{QRect(0, 0, 300, 1000), QSize(300, 439)}}) {  // too narrow only
    SCOPED_TRACE(row.Available.width());
    const QRect placed = StartGeometry(stated, row.Available);
    EXPECT_EQ(placed.size(), row.Size);
    EXPECT_TRUE(row.Available.contains(placed));
    EXPECT_LE(std::abs(placed.center().x() - row.Available.center().x()), 1);
    EXPECT_LE(std::abs(placed.center().y() - row.Available.center().y()), 1);
  }
}

// Also run at display scale 2 (see CMakeLists.txt), where the offscreen
// screen's 800x600 pixels are 400x300 and the stored geometry cannot fit.
TEST_F(WindowUserTest, TheWindowStartsInsideItsScreensAvailableArea) {
  const QRect available = FForm->screen()->availableGeometry();
  EXPECT_TRUE(available.contains(FForm->frameGeometry()))
      << "frame " << FForm->frameGeometry().x() << "," << FForm->frameGeometry().y() << " "
      << FForm->frameGeometry().width() << "x" << FForm->frameGeometry().height() << " on " << available.width() << "x"
      << available.height();
  EXPECT_EQ(FForm->frameGeometry(), StartGeometry(QRect(314, 136, 357, 439), available));
  // The controls are on the screen too.
  const QRect log(FForm->log->mapToGlobal(QPoint(0, 0)), FForm->log->size());
  EXPECT_TRUE(available.contains(log));
}

TEST_F(WindowUserTest, KeysDriveTheGraphTheVolumeAndFullScreen) {
  // The menu items that have a key show it.
  EXPECT_EQ(FForm->OpenMenu->shortcut(), QKeySequence(QKeySequence::Open));
  EXPECT_EQ(FForm->OpenUrlMenu->shortcut(), QKeySequence("Ctrl+L"));
  EXPECT_EQ(FForm->ExitMenu->shortcut(), QKeySequence("Ctrl+Q"));
  EXPECT_EQ(FForm->FullScreen1->shortcut(), QKeySequence("F"));
  EXPECT_EQ(FForm->Play1->shortcut(), QKeySequence());  // Space plays and pauses: not the item's work alone

  // Keys go to the active window (offscreen every shown window is).
  FForm->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(FForm.get()));
  EXPECT_EQ(QApplication::focusWidget(), FForm->VideoWindow);

  // Each key's row is checked against the state it leaves, in order.
  Open(Media("long.mp4"));
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  ASSERT_EQ(FForm->SoundLevel->value(), 10'000);
  Key(Qt::Key_Space);
  EXPECT_EQ(State(), State_Running);
  Key(Qt::Key_Space);
  EXPECT_EQ(State(), State_Paused);

  struct TSeek {
    int Key;
    LONGLONG Delta;  // from the position before, within 0 .. the duration
  };
  ASSERT_TRUE(FForm->TrackBar->SeekTo(3'000));
  for (const TSeek& step : {TSeek{Qt::Key_Right, 5'000}, TSeek{Qt::Key_Right, 4'000}, TSeek{Qt::Key_Left, -5'000},
                            TSeek{Qt::Key_Left, -5'000}, TSeek{Qt::Key_Left, -2'000}}) {
    const LONGLONG before = PositionMs();
    SCOPED_TRACE(before);
    Key(step.Key);
    EXPECT_EQ(PositionMs(), before + step.Delta);
    EXPECT_EQ(FForm->TrackBar->value(), before + step.Delta);
    EXPECT_EQ(State(), State_Paused);
  }

  struct TLevel {
    int Key;
    int Slider;  // the slider afterwards; the graph's volume follows
  };
  for (const TLevel& step : {TLevel{Qt::Key_Down, 9'500}, TLevel{Qt::Key_Down, 9'000}, TLevel{Qt::Key_Up, 9'500},
                             TLevel{Qt::Key_M, 0}, TLevel{Qt::Key_M, 9'500}, TLevel{Qt::Key_Up, 10'000},
                             TLevel{Qt::Key_Up, 10'000}, TLevel{Qt::Key_M, 0}, TLevel{Qt::Key_Up, 500},
                             TLevel{Qt::Key_M, 0}, TLevel{Qt::Key_M, 500}}) {
    SCOPED_TRACE(step.Slider);
    Key(step.Key);
    EXPECT_EQ(FForm->SoundLevel->value(), step.Slider);
    EXPECT_EQ(GraphVolume(), step.Slider - 10'000);
  }

  struct TScreen {
    int Key;
    bool FullScreen;
  };
  for (const TScreen& step : {TScreen{Qt::Key_F, true}, TScreen{Qt::Key_Escape, false}, TScreen{Qt::Key_Escape, false},
                              TScreen{Qt::Key_Return, true}, TScreen{Qt::Key_Enter, false}, TScreen{Qt::Key_F, true}}) {
    SCOPED_TRACE(step.Key);
    Key(step.Key);
    EXPECT_EQ(FForm->VideoWindow->FullScreen(), step.FullScreen);
    EXPECT_EQ(FForm->btFullScreen->isChecked(), step.FullScreen);
  }
  // In full screen the picture's own window takes the keys as well.
  ASSERT_NE(FForm->VideoWindow->FullScreenWindow(), nullptr);
  Key(Qt::Key_Space, Qt::NoModifier, FForm->VideoWindow->FullScreenWindow());
  EXPECT_EQ(State(), State_Running);
  Key(Qt::Key_Escape, Qt::NoModifier, FForm->VideoWindow->FullScreenWindow());
  EXPECT_FALSE(FForm->VideoWindow->FullScreen());

  // Ctrl+O is File > Open (the dialog, cancelled here), Ctrl+L File > Open
  // URL (its dialog, cancelled too); Ctrl+Q File > Exit.
  FNextFile.clear();
  Key(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(FDialogs, 2);
  FNextUrl.clear();
  Key(Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(FUrlDialogs, 1);
  EXPECT_EQ(State(), State_Running);
  Key(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(FForm->isVisible());
  EXPECT_TRUE(OnlyTheVideoRenderer());
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// The speed: ] and [ multiply by 1.1 and 0.9, Backspace is back to 1x, the
// Speed menu's entries set theirs and carry the check (none for a speed
// between them); each change is the graph's rate and a line of the log,
// and the speed stays for the next file.
TEST_F(WindowUserTest, SpeedKeysAndTheSpeedMenuSetTheGraphsRate) {
  FForm->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(FForm.get()));
  Open(Media("long.mp4"));
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  QMenu* menu = FForm->Speed().Menu();
  EXPECT_TRUE(FForm->menuBar()->actions().contains(menu->menuAction()));
  QStringList texts;
  for (QAction* entry : menu->actions()) texts << entry->text();
  EXPECT_EQ(texts, QStringList({"0.25x", "0.5x", "0.75x", "&Normal", "1.25x", "1.5x", "2x", "4x"}));
  const auto rate = [&] {
    double r = 0;
    EXPECT_EQ(Seeking()->GetRate(&r), S_OK);
    return r;
  };
  const auto checked = [&] {
    QString which;
    for (QAction* entry : menu->actions())
      if (entry->isChecked()) which += entry->text();
    return which;
  };
  EXPECT_EQ(checked(), "&Normal");
  Key(Qt::Key_Space);
  ASSERT_EQ(State(), State_Running);

  struct TStep {
    int Key;
    double Rate;
    const char* Checked;
    const char* Log;
  };
  for (const TStep& step : {TStep{Qt::Key_BracketRight, 1.1, "", "Speed: 1.1x"},
                            TStep{Qt::Key_BracketLeft, 0.99, "", "Speed: 0.99x"},
                            TStep{Qt::Key_Backspace, 1.0, "&Normal", "Speed: 1x"}}) {
    SCOPED_TRACE(step.Log);
    Key(step.Key);
    EXPECT_EQ(rate(), step.Rate);
    EXPECT_EQ(checked(), step.Checked);
    EXPECT_EQ(LogCount(step.Log), 1);
    EXPECT_EQ(State(), State_Running);
  }
  menu->actions()[6]->trigger();  // 2x
  Pump();
  EXPECT_EQ(rate(), 2.0);
  EXPECT_EQ(checked(), "2x");
  EXPECT_EQ(LogCount("Speed: 2x"), 1);
  // The read-out shows media time at any speed: a position within the file.
  EXPECT_LE(PositionMs(), DurationMs());

  // The next file plays at the same speed.
  Open(Media("clip.mp4"));
  FSeeking.Reset();
  EXPECT_EQ(rate(), 2.0);
  EXPECT_EQ(checked(), "2x");
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// The locale chooses no language (LC_ALL=C): the file's default flag
// chooses the track to start with. The variables come back afterwards.
class TNoLocaleLanguages {
 public:
  TNoLocaleLanguages() : FAll(qgetenv("LC_ALL")), FLanguage(qgetenv("LANGUAGE")),
                         FHadAll(qEnvironmentVariableIsSet("LC_ALL")), FHadLanguage(qEnvironmentVariableIsSet("LANGUAGE")) {
    qputenv("LC_ALL", "C");
    qunsetenv("LANGUAGE");
  }
  ~TNoLocaleLanguages() {
    FHadAll ? qputenv("LC_ALL", FAll) : qunsetenv("LC_ALL");
    FHadLanguage ? qputenv("LANGUAGE", FLanguage) : qunsetenv("LANGUAGE");
  }
  TNoLocaleLanguages(const TNoLocaleLanguages&) = delete;
  TNoLocaleLanguages& operator=(const TNoLocaleLanguages&) = delete;

 private:
  const QByteArray FAll, FLanguage;
  const bool FHadAll, FHadLanguage;
};

TEST_F(WindowUserTest, TheAudioMenuListsTheTracksAndSwitchesWherePlaybackStands) {
  const TNoLocaleLanguages locale;
  const auto entries = [&] {
    std::vector<std::pair<QString, bool>> listed;
    for (QAction* entry : FForm->AudioMenu->actions()) listed.emplace_back(entry->text(), entry->isChecked());
    return listed;
  };
  // Nothing open: the menu is there, disabled and empty; one audio track:
  // one checked entry.
  EXPECT_EQ(FForm->AudioMenu->title(), "&Audio");
  EXPECT_FALSE(FForm->AudioMenu->isEnabled());
  EXPECT_TRUE(entries().empty());
  Open(Media("clip.mp4"));
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_TRUE(entries()[0].second);
  EXPECT_TRUE(FForm->AudioMenu->isEnabled());

  Open(Media("two_tones.mkv"));
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  using TEntries = std::vector<std::pair<QString, bool>>;
  EXPECT_EQ(entries(), (TEntries{{"1: eng (aac)", true}, {"2: fra French (aac)", false}}));
  TComPtr<IBaseFilter> source;
  ASSERT_EQ(FForm->FilterGraph->Query<IFilterGraph>()->FindFilterByName(L"Test", source.Put()), S_OK);
  // Which track's pin the one audio renderer of the graph sits behind, and
  // how many packets each audio track has read.
  const auto playing = [&] {
    int renderers = 0;
    for (const TComPtr<IBaseFilter>& filter : FiltersOf(FForm->FilterGraph->Query<IFilterGraph>().Get()))
      if (filter.As<IAudioRendererStatistics>()) ++renderers;
    EXPECT_EQ(renderers, 1);
    std::optional<std::size_t> behind;
    std::size_t number = 0;
    for (const TTrack& track : TracksBehind(source.Get())) {
      if (!IsAudioTrack(track)) continue;
      for (const TComPtr<IBaseFilter>& filter : FiltersBehind(track.Pin.Get()))
        if (filter.As<IAudioRendererStatistics>()) {
          EXPECT_FALSE(behind) << "a second renderer";
          behind = number;
        }
      ++number;
    }
    return behind;
  };
  const auto packets = [&](std::size_t audio) {
    std::size_t number = 0;
    LONGLONG read = -1;
    for (const TTrack& track : TracksBehind(source.Get()))
      if (IsAudioTrack(track) && number++ == audio) {
        EXPECT_EQ(track.Pin.As<ITrackInfo>()->GetPacketsRead(&read), S_OK);
      }
    return read;
  };
  EXPECT_EQ(playing(), 0u);

  // Running, well into the file: the other entry switches there and runs on.
  Click(FForm->btPlay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return PositionMs() >= 1'500; }, 10'000));
  const LONGLONG frenchBefore = packets(1);
  LONGLONG before = PositionMs();
  FForm->AudioMenu->actions()[1]->trigger();
  Pump();
  EXPECT_EQ(State(), State_Running);
  LONGLONG after = PositionMs();
  EXPECT_GE(after, 1'000);
  EXPECT_LT(std::abs(after - before), 1'000);
  EXPECT_EQ(playing(), 1u);
  EXPECT_EQ(entries(), (TEntries{{"1: eng (aac)", false}, {"2: fra French (aac)", true}}));
  // The French track streams now, the English one no more.
  ASSERT_TRUE(QTest::qWaitFor([&] { return packets(1) > frenchBefore + 20; }, 10'000));
  const LONGLONG englishAfter = packets(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return PositionMs() >= after + 500; }, 10'000));
  EXPECT_EQ(packets(0), englishAfter);

  // Paused, '#' cycles back to the first track and stays paused there; the
  // same entry again changes nothing.
  Click(FForm->btPause);
  before = PositionMs();
  Key(Qt::Key_NumberSign);
  EXPECT_EQ(State(), State_Paused);
  EXPECT_LT(std::abs(PositionMs() - before), 1'000);
  EXPECT_GE(PositionMs(), 1'000);
  EXPECT_EQ(playing(), 0u);
  EXPECT_EQ(entries(), (TEntries{{"1: eng (aac)", true}, {"2: fra French (aac)", false}}));
  FForm->AudioMenu->actions()[0]->trigger();
  Pump();
  EXPECT_EQ(playing(), 0u);
  EXPECT_EQ(State(), State_Paused);
  // Stopped stays stopped; the slider's level is the new renderer's.
  Click(FForm->btStop);
  FForm->SoundLevel->setValue(5'000);
  Pump();
  Key(Qt::Key_NumberSign);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_EQ(playing(), 1u);
  EXPECT_EQ(GraphVolume(), -5'000);
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();

  // Closing leaves the menu empty and disabled again.
  FForm->ExitMenu->trigger();
  Pump();
  EXPECT_FALSE(FForm->AudioMenu->isEnabled());
  EXPECT_TRUE(entries().empty());
}

// One wheel notch or one arrow on the focused slider is a step the ear
// tells: 1 dB (100 of the slider's hundredths of a decibel).
TEST_F(WindowUserTest, AWheelNotchOrAnArrowOnTheVolumeSliderMovesItByOneDecibel) {
  Open(Media("long.mp4"));
  ASSERT_EQ(FForm->SoundLevel->value(), 10'000);
  FForm->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(FForm.get()));
  FForm->SoundLevel->setFocus();
  const QPoint at = FForm->SoundLevel->rect().center();
  auto wheel = [&](int delta) {
    QWheelEvent event(at, FForm->SoundLevel->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(FForm->SoundLevel, &event);
    Pump();
  };
  struct TStep {
    std::function<void()> Do;
    int Slider;
  };
  const LONGLONG position = PositionMs();
  for (const TStep& step : {TStep{[&] { wheel(-120); }, 9'900}, TStep{[&] { wheel(-120); }, 9'800},
                            TStep{[&] { wheel(120); }, 9'900},
                            TStep{[&] { wheel(-60); }, 9'900},  // half a notch (a fine wheel) ...
                            TStep{[&] { wheel(-60); }, 9'800},  // ... and the other half
                            TStep{[&] { Key(Qt::Key_Left, Qt::NoModifier, FForm->SoundLevel); }, 9'700},
                            TStep{[&] { Key(Qt::Key_Right, Qt::NoModifier, FForm->SoundLevel); }, 9'800},
                            TStep{[&] { Key(Qt::Key_Up, Qt::NoModifier, FForm->SoundLevel); }, 10'000}}) {
    SCOPED_TRACE(step.Slider);
    step.Do();
    EXPECT_EQ(FForm->SoundLevel->value(), step.Slider);
    EXPECT_EQ(GraphVolume(), step.Slider - 10'000);
  }
  EXPECT_EQ(PositionMs(), position) << "the slider's arrows do not seek";
  // The tick marks stay every 10 dB.
  EXPECT_EQ(FForm->SoundLevel->tickInterval(), 1'000);
  EXPECT_EQ(FForm->SoundLevel->maximum(), 10'000);
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// A dialog opened from full screen hands the picture back when it closes.
// The dialogs are stand-ins that show and close a dialog over the parent
// they are given and then, as a window manager does when a transient
// dialog goes, activate that parent's window. Offscreen Qt keeps no
// stacking order, so what is checked is the active window: the picture
// has the keyboard and the main window is not the active one.
TEST_F(WindowUserTest, ADialogOpenedFromFullScreenGivesThePictureBackWhenItCloses) {
  auto dialog = [](QWidget* parent) {
    QDialog shown(parent);
    shown.show();
    shown.hide();
    parent->window()->activateWindow();
  };
  FForm->OpenDialog.Chooser = [&](QWidget* parent, const QStringList&) {
    ++FDialogs;
    dialog(parent);
    return QString();
  };
  FForm->OpenUrlDialog.Chooser = [&](QWidget* parent, const QStringList&) {
    ++FUrlDialogs;
    dialog(parent);
    return QString();
  };
  Open(Media("long.mp4"));
  Key(Qt::Key_F);
  QWidget* picture = FForm->VideoWindow->FullScreenWindow();
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowActive(picture));
  for (const int key : {Qt::Key_O, Qt::Key_L}) {
    SCOPED_TRACE(key);
    Key(key, Qt::ControlModifier, picture);
    EXPECT_TRUE(FForm->VideoWindow->FullScreen());
    EXPECT_EQ(FForm->VideoWindow->FullScreenWindow(), picture);
    EXPECT_TRUE(picture->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), picture);
    EXPECT_FALSE(FForm->isActiveWindow());
  }
  EXPECT_EQ(FDialogs, 2);  // the test's own open and Ctrl+O
  EXPECT_EQ(FUrlDialogs, 1);
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// A seek while paused to the end, or past the last frame, shows the last
// frame: long.mp4 has 300 frames at 25 per second, the last at 11.96 s.
TEST_F(WindowUserTest, APausedSeekToTheEndShowsTheLastFrame) {
  Open(Media("long.mp4"));
  Click(FForm->btPause);
  ASSERT_EQ(State(), State_Paused);
  const TComPtr<IMediaSeeking> renderer = ComPtrFrom(FForm->VideoWindow->Renderer()).As<IMediaSeeking>();
  ASSERT_TRUE(renderer);
  constexpr LONGLONG kLastFrame = 299 * 10'000'000LL / 25;
  for (const std::uint32_t target : {12'000u, 11'980u, 6'000u, 12'000u}) {
    SCOPED_TRACE(target);
    const long long before = FForm->VideoWindow->FramesPresented();
    ASSERT_TRUE(FForm->TrackBar->SeekTo(target));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->VideoWindow->FramesPresented() > before; }, 10000));
    LONGLONG shown = -1;  // the presented frame's time, from the seek target
    ASSERT_EQ(renderer->GetCurrentPosition(&shown), S_OK);
    EXPECT_EQ(target * MILLISECONDS + shown, target == 6'000u ? target * MILLISECONDS : kLastFrame);
    EXPECT_EQ(State(), State_Paused);
  }
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// With the Playback menu's live scrub checked, a drag of the thumb shows
// pictures along the way (key-frame seeks, folded to the newest thumb
// position) and the release lands exactly where the thumb was let go: the
// picture shown is the one at that time, and the read-out starts there.
TEST_F(WindowUserTest, ALiveScrubShowsPicturesAlongTheDragAndEndsAtTheReleasePoint) {
  auto* scrub = FForm->findChild<QAction*>(QStringLiteral("MitLiveScrub"));
  ASSERT_NE(scrub, nullptr);
  EXPECT_FALSE(scrub->isChecked());
  scrub->trigger();
  ASSERT_TRUE(FForm->TrackBar->LiveScrub());
  Open(Media("long.mp4"));
  Click(FForm->btPlay);
  ASSERT_TRUE(WaitForReadOut("Position: "));
  Click(FForm->btPause);
  ASSERT_EQ(FForm->TrackBar->maximum(), 12'000);
  TDSTrackBar* bar = FForm->TrackBar;
  ASSERT_TRUE(bar->SeekTo(500));
  const TComPtr<IMediaSeeking> renderer = ComPtrFrom(FForm->VideoWindow->Renderer()).As<IMediaSeeking>();
  ASSERT_TRUE(renderer);

  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = Qt::Horizontal;
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = option.sliderValue = bar->value();
  const QPoint grab = bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar).center();
  QTest::mousePress(bar, Qt::LeftButton, {}, grab);
  const int step = std::max(1, bar->width() / 30);
  for (int batch = 0; batch < 2; ++batch) {
    const long long before = FForm->VideoWindow->FramesPresented();
    for (int i = 1; i <= 10; ++i) {
      const QPoint at(grab.x() + step * (batch * 10 + i), grab.y());
      QCoreApplication::postEvent(bar, new QMouseEvent(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton,
                                                       Qt::LeftButton, Qt::NoModifier));
    }
    // The picture follows the drag.
    ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->VideoWindow->FramesPresented() > before; }, 10000));
  }
  const QPoint release(grab.x() + step * 20 + step / 2, grab.y());
  const long long before = FForm->VideoWindow->FramesPresented();
  QTest::mouseRelease(bar, Qt::LeftButton, {}, release);
  const LONGLONG target = bar->value();
  ASSERT_GT(target, 1'000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->VideoWindow->FramesPresented() > before; }, 10000));
  Pump();
  EXPECT_EQ(PositionMs(), target);
  // The picture is the one on screen at the target: 25 frames a second.
  LONGLONG shown = 1;  // the presented frame's start, from the seek target
  ASSERT_EQ(renderer->GetCurrentPosition(&shown), S_OK);
  EXPECT_LE(shown, 0);
  EXPECT_GT(shown, -40 * MILLISECONDS);
  Click(FForm->btPlay);
  const QString seconds = QStringLiteral("%1").arg(target / 1000, 2, 10, QLatin1Char('0'));
  ASSERT_TRUE(WaitForReadOut("Position: 00:00:" + seconds)) << FForm->StatusBar->currentMessage().toStdString();
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

TEST_F(WindowUserTest, ADroppedFileOpensAndPlays) {
  EXPECT_TRUE(Drop({QUrl::fromLocalFile(QString::fromStdString(Media("long.mp4")))}));
  EXPECT_EQ(FDialogs, 0);
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(State(), State_Running);
  EXPECT_EQ(DurationMs(), 12'000);
  const std::vector<std::wstring> names = FilterNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), L"Test"), 1);
  EXPECT_TRUE(FForm->VideoWindow->RendererConnected());

  // Another one replaces it, with the compressed choice as the menu has it;
  // of several the local files and http(s) links form the play list, and
  // the first of them plays.
  FForm->MitCompressed->setChecked(true);
  EXPECT_TRUE(Drop({QUrl("ftp://127.0.0.1/a.mp4"),
                                   QUrl::fromLocalFile(QString::fromStdString(Media("tone.wav"))),
                                   QUrl("https://127.0.0.1:1/a.mp4"),
                                   QUrl::fromLocalFile(QString::fromStdString(Media("clip.mpg")))}));
  EXPECT_EQ(State(), State_Running);
  EXPECT_EQ(FForm->PlayList().List().Entries(),
            (QStringList{QString::fromStdString(Media("tone.wav")), "https://127.0.0.1:1/a.mp4",
                         QString::fromStdString(Media("clip.mpg"))}));
  EXPECT_EQ(FForm->VideoWindow->FilterGraph(), nullptr);  // sound only: the window let go of its renderer
  EXPECT_EQ(FilterNames().size(), names.size() - 2);     // no video decoder, no video renderer

  // Nothing to play (no local file, no http(s) link): refused, and what
  // plays goes on.
  const std::vector<std::wstring> before = FilterNames();
  EXPECT_FALSE(Drop({QUrl("ftp://127.0.0.1/a.mp4"), QUrl("mailto:a@127.0.0.1")}));
  EXPECT_FALSE(Drop({}));
  EXPECT_EQ(FilterNames(), before);
  EXPECT_EQ(State(), State_Running);

  // A file that cannot be opened: the open command's error box.
  EXPECT_TRUE(Drop({QUrl::fromLocalFile("/nonexistent/dropped.mpg")}));
  ASSERT_EQ(FErrors.size(), 1);
  EXPECT_TRUE(FErrors[0].startsWith("Cannot open file \"/nonexistent/dropped.mpg\". ")) << FErrors[0].toStdString();
  EXPECT_TRUE(FilterNames().empty());  // cleared; the sound-only file had taken the video renderer out
}

TEST_F(WindowUserTest, TheCommandLineOpensAndPlaysItsFile) {
  struct TRow {
    std::vector<const char*> Args;
    bool Starts;
    int ExitCode;
    bool Compressed;
    QStringList Files;
    bool Folder = false;
  };
  const TRow rows[] = {
      {{"fluvora"}, true, 0, false, {}},
      {{"fluvora", "clip.mpg"}, true, 0, false, {"clip.mpg"}},
      {{"fluvora", "--compressed", "clip.mpg"}, true, 0, true, {"clip.mpg"}},
      {{"fluvora", "--", "--compressed"}, true, 0, false, {"--compressed"}},
      {{"fluvora", "--compressed"}, true, 0, true, {}},
      {{"fluvora", "--bogus", "clip.mpg"}, false, 2, false, {}},
      {{"fluvora", "b.mpg", "a.mpg", "--folder", "c.mpg"}, true, 0, false, {"b.mpg", "a.mpg", "c.mpg"}, true},
      {{"fluvora", "--folder=x", "a.mpg"}, false, 2, false, {}},
      {{"fluvora", "--version"}, false, 0, false, {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.Args));
    int exitCode = -1;
    const auto start = ParseWindowCommandLine(static_cast<int>(row.Args.size()), row.Args.data(), exitCode);
    EXPECT_EQ(start.has_value(), row.Starts);
    EXPECT_EQ(exitCode, row.ExitCode);
    if (!start) continue;
    EXPECT_EQ(start->Compressed, row.Compressed);
    EXPECT_EQ(start->Files, row.Files);
    EXPECT_EQ(start->Folder, row.Folder);
  }

  // The start applied: the compressed choice at once, then the open and
  // the run from the event loop. A relative name is taken from the
  // working directory.
  const std::filesystem::path media = std::filesystem::path(Media("long.mp4"));
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(media.parent_path());
  ApplyWindowStart(*FForm, TWindowStart{true, {"long.mp4"}});
  EXPECT_TRUE(FForm->MitCompressed->isChecked());
  Pump();
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(FDialogs, 0);
  EXPECT_EQ(State(), State_Running);
  EXPECT_EQ(DurationMs(), 12'000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->VideoWindow->FramesPresented() > 3; }, 10000));

  // A file that is not there: the error names its full path, and the
  // window stays, with nothing but its renderer in the graph.
  ApplyWindowStart(*FForm, TWindowStart{false, {"no-such-file.mpg"}});
  Pump();
  ASSERT_EQ(FErrors.size(), 1);
  EXPECT_TRUE(FErrors[0].startsWith("Cannot open file \"" + QString::fromStdString((cwd / "no-such-file.mpg").string())))
      << FErrors[0].toStdString();
  EXPECT_TRUE(FForm->isVisible());
  EXPECT_TRUE(OnlyTheVideoRenderer());
}

// ---------------------------------------------------------------------------
// The play list: files played one after the other to their ends, Next and
// Previous by key and menu, the list's window (reorder, remove, add, play
// an entry), broken entries skipped and named in the log, and the folder
// option. The short clips are made here with the ffmpeg tool.

namespace {

class WindowPlayListTest : public WindowUserTest {
 protected:
  // A clip with a picture and sound, half a second long.
  QString Clip(const std::string& name) {
    const std::string path = FDir.File(name);
    const std::string command = std::string(FLUVORA_FFMPEG_TOOL) +
                                " -hide_banner -loglevel error -nostdin -y"
                                " -f lavfi -i testsrc=size=160x120:rate=25:duration=0.5"
                                " -f lavfi -i sine=frequency=440:duration=0.5"
                                " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return QString::fromStdString(path);
  }
  // Half a second of sound alone.
  QString Tone(const std::string& name) {
    const std::string path = FDir.File(name);
    const std::string command = std::string(FLUVORA_FFMPEG_TOOL) +
                                " -hide_banner -loglevel error -nostdin -y"
                                " -f lavfi -i sine=frequency=440:duration=0.5 '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return QString::fromStdString(path);
  }
  QString CopyOf(const QString& clip, const std::string& name) {
    const std::string path = FDir.File(name);
    std::filesystem::copy_file(clip.toStdString(), path);
    return QString::fromStdString(path);
  }
  QString Broken(const std::string& name) {
    const std::string path = FDir.File(name);
    test_streams::WriteFileBytes(path, test_streams::PatternBytes(64 * 1024));
    return QString::fromStdString(path);
  }
  static QString Corpus(const char* name) { return QString::fromStdString(Media(name)); }
  QString Playing() { return FForm->Playback().File; }
  TPlayListControl& List() { return FForm->PlayList(); }
  // Lets the list play until completions files have ended; played gets
  // each file that was open on the way, in order.
  bool PlayUntilEnded(int completions, QStringList& played) {
    return QTest::qWaitFor([&] {
      const QString file = Playing();
      if (!file.isEmpty() && (played.isEmpty() || played.back() != file)) played << file;
      return LogCount("EC_COMPLETE") == completions;
    }, 30'000);
  }
  QStringList Shown() {
    QStringList names;
    for (int i = 0; i < List().Window().Entries->count(); ++i) names << List().Window().Entries->item(i)->text();
    return names;
  }

  test_streams::TTempDir FDir;
};

}  // namespace

TEST_F(WindowPlayListTest, SeveralFilesPlayInTheirOrderEachToItsEnd) {
  const QString a = Clip("a.mp4"), b = CopyOf(a, "b.mp4"), c = CopyOf(a, "c.mp4"), d = Tone("d.wav");
  // As the command line hands them over: the first opens and plays.
  ApplyWindowStart(*FForm, TWindowStart{false, {c, a, d, b}});
  Pump();
  EXPECT_EQ(State(), State_Running);
  QStringList played;
  ASSERT_TRUE(PlayUntilEnded(4, played)) << FForm->log->toPlainText().toStdString();
  EXPECT_EQ(played, (QStringList{c, a, d, b}));
  // Each next one with a picture was cued (paused until its first picture
  // was up) and then ran to its end; sound alone ran at once.
  EXPECT_EQ(LogCount("EC_PAUSED"), 2);
  // After the last nothing more: it stays open at its end.
  EXPECT_EQ(List().List().Current(), 3u);
  EXPECT_FALSE(List().CanGoNext());
  EXPECT_FALSE(List().NextMenu->isEnabled());
  EXPECT_TRUE(List().PreviousMenu->isEnabled());
  EXPECT_EQ(Playing(), b);
  EXPECT_EQ(FForm->Playback().Status, TPlayback::kStopped);
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();

  // Dropped at once, they form the list too; File > Open makes a list of
  // its one file, opened and not played.
  EXPECT_TRUE(Drop({QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)}));
  played.clear();
  ASSERT_TRUE(PlayUntilEnded(6, played));
  EXPECT_EQ(played, (QStringList{b, a}));
  Open(c.toStdString());
  EXPECT_EQ(List().List().Entries(), QStringList{c});
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_FALSE(List().CanGoNext());
  EXPECT_FALSE(List().CanGoPrevious());
}

TEST_F(WindowPlayListTest, NextAndPreviousByKeyAndMenuStopAtTheEnds) {
  const QString a = Corpus("long.mp4"), b = Corpus("long.mpg"), c = Corpus("clip.mp4");
  ASSERT_TRUE(QTest::qWaitForWindowActive(FForm.get()));
  List().Start({a, b, c});
  Pump();
  ASSERT_EQ(Playing(), a);
  EXPECT_FALSE(List().PreviousMenu->isEnabled());
  // While the graph runs the new entry plays.
  Key(Qt::Key_Greater);
  EXPECT_EQ(Playing(), b);
  EXPECT_EQ(State(), State_Running);
  Key(Qt::Key_Less);
  EXPECT_EQ(Playing(), a);
  EXPECT_EQ(State(), State_Running);
  Key(Qt::Key_Less);  // nothing before the first
  EXPECT_EQ(Playing(), a);
  EXPECT_EQ(State(), State_Running);
  // Paused, the next entry opens and waits for Play, as any open does.
  Click(FForm->btPause);
  List().NextMenu->trigger();
  Pump();
  EXPECT_EQ(Playing(), b);
  EXPECT_EQ(State(), State_Stopped);
  List().NextMenu->trigger();
  Pump();
  EXPECT_EQ(Playing(), c);
  EXPECT_FALSE(List().NextMenu->isEnabled());
  Key(Qt::Key_Greater);  // nothing after the last
  EXPECT_EQ(Playing(), c);
  EXPECT_EQ(FForm->windowTitle(), QString::fromUtf8("clip.mp4 \u2014 Fluvora example"));
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

TEST_F(WindowPlayListTest, TheListWindowReordersRemovesAddsAndPlaysAnEntry) {
  const QString a = Corpus("long.mp4"), b = Corpus("long.mpg"), c = Corpus("clip.mp4"), d = Corpus("clip.mpg");
  List().Start({a, b, c});
  Pump();
  List().PlayListMenu->trigger();
  Pump();
  TPlayListWindow& window = List().Window();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(Shown(), (QStringList{"long.mp4", "long.mpg", "clip.mp4"}));
  EXPECT_TRUE(window.Entries->item(0)->font().bold());
  EXPECT_FALSE(window.Entries->item(1)->font().bold());
  EXPECT_EQ(window.Entries->item(2)->toolTip(), c);

  // clip.mp4 up past long.mpg: it is next, and stays selected.
  window.Select(2);
  QTest::mouseClick(window.Up, Qt::LeftButton);
  Pump();
  EXPECT_EQ(Shown(), (QStringList{"long.mp4", "clip.mp4", "long.mpg"}));
  EXPECT_EQ(window.Selected(), 1u);
  List().NextMenu->trigger();
  Pump();
  EXPECT_EQ(Playing(), c);
  EXPECT_TRUE(window.Entries->item(1)->font().bold());

  // The entry that plays removed: it plays on; Next is the one that took
  // its place, Previous the one before it.
  QTest::mouseClick(window.RemoveButton, Qt::LeftButton);
  Pump();
  EXPECT_EQ(Shown(), (QStringList{"long.mp4", "long.mpg"}));
  EXPECT_EQ(Playing(), c);
  EXPECT_EQ(State(), State_Running);
  List().NextMenu->trigger();
  Pump();
  EXPECT_EQ(Playing(), b);
  List().PreviousMenu->trigger();
  Pump();
  EXPECT_EQ(Playing(), a);

  // Down moves the other way; Add puts the chosen files at the end; an
  // entry activated (a double click, or Enter) plays it.
  window.Select(0);
  QTest::mouseClick(window.Down, Qt::LeftButton);
  Pump();
  EXPECT_EQ(Shown(), (QStringList{"long.mpg", "long.mp4"}));
  window.AddChooser = [&](QWidget*) { return QStringList{d, c}; };
  QTest::mouseClick(window.AddButton, Qt::LeftButton);
  Pump();
  EXPECT_EQ(List().List().Entries(), (QStringList{b, a, d, c}));
  // (The offscreen platform delivers no double click to an item view:
  // the view's own activation stands for it.)
  emit window.Entries->itemActivated(window.Entries->item(2));
  Pump();
  EXPECT_EQ(Playing(), d);
  EXPECT_EQ(State(), State_Running);
  EXPECT_TRUE(window.Entries->item(2)->font().bold());
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

TEST_F(WindowPlayListTest, AnEntryThatCannotBeOpenedIsSkippedAndNamedInTheLog) {
  const QString a = Clip("a.mp4"), c = CopyOf(a, "c.mp4"), broken = Broken("broken.mp4");
  const QString missing = QString::fromStdString(FDir.File("missing.mp4"));
  List().Start({a, broken, missing, c});
  Pump();
  QStringList played;
  ASSERT_TRUE(PlayUntilEnded(2, played)) << FForm->log->toPlainText().toStdString();
  EXPECT_EQ(played, (QStringList{a, c}));
  EXPECT_EQ(LogCount("Skipped broken\\.mp4: .+\\(\\$8[0-9A-F]{7}\\)\\.$"), 1) << FForm->log->toPlainText().toStdString();
  EXPECT_EQ(LogCount("Skipped missing\\.mp4: Cannot open file \""), 1) << FForm->log->toPlainText().toStdString();
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();

  // Skipped backwards by Previous as well.
  List().PreviousMenu->trigger();
  Pump();
  EXPECT_EQ(Playing(), a);
  EXPECT_EQ(LogCount("Skipped "), 4);

  // With nothing left to try the last one's error is the open command's
  // error box; the list neither loops nor tries again.
  List().Start({a, missing, broken});
  Pump();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FErrors.isEmpty(); }, 30'000)) << FForm->log->toPlainText().toStdString();
  EXPECT_EQ(LogCount("EC_COMPLETE"), 3);
  EXPECT_EQ(LogCount("Skipped "), 5);
  ASSERT_EQ(FErrors.size(), 1);
  EXPECT_TRUE(FErrors[0].contains(QRegularExpression(R"( \(\$8[0-9A-F]{7}\)\.$)"))) << FErrors[0].toStdString();
  EXPECT_EQ(List().List().Current(), 2u);
  EXPECT_FALSE(List().CanGoNext());
  Pump();
  EXPECT_EQ(FErrors.size(), 1);
}

TEST_F(WindowPlayListTest, TheFolderOptionFillsTheListWithTheFolderInNaturalOrder) {
  const QString c2 = Clip("c2.mp4"), c10 = CopyOf(c2, "c10.mp4"), c1 = CopyOf(c2, "C1.mp4");
  Broken("notes.txt");
  EXPECT_FALSE(List().MitFolder->isChecked());
  Open(c2.toStdString());
  EXPECT_EQ(List().List().Entries(), QStringList{c2});

  List().MitFolder->trigger();
  EXPECT_TRUE(List().MitFolder->isChecked());
  Open(c2.toStdString());
  EXPECT_EQ(List().List().Entries(), (QStringList{c1, c2, c10}));
  EXPECT_EQ(List().List().Current(), 1u);
  EXPECT_EQ(State(), State_Stopped);  // File > Open does not play
  List().PreviousMenu->trigger();
  Pump();
  EXPECT_EQ(Playing(), c1);
  EXPECT_EQ(State(), State_Stopped);

  // Several files are the list as given, the folder aside.
  List().Start({c10, c1});
  EXPECT_EQ(List().List().Entries(), (QStringList{c10, c1}));
  Click(FForm->btStop);

  // --folder ticks the item; one file plays on through the rest.
  List().MitFolder->setChecked(false);
  ApplyWindowStart(*FForm, TWindowStart{false, {c2}, true});
  EXPECT_TRUE(List().MitFolder->isChecked());
  Pump();
  QStringList played;
  ASSERT_TRUE(PlayUntilEnded(LogCount("EC_COMPLETE") + 2, played)) << FForm->log->toPlainText().toStdString();
  EXPECT_EQ(played, (QStringList{c2, c10}));
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// ---------------------------------------------------------------------------
// URLs: File > Open URL and its recent list, failures and refusals, a
// dropped link, and the compressed copy of a body from a server that grants
// no ranges. Python's http.server on 127.0.0.1 serves the corpus; it
// answers every request with the whole file, so the plain kind of its URLs
// is forward-only.

namespace {

class WindowUrlTest : public WindowUserTest {
 protected:
  void SetUp() override {
    WindowUserTest::SetUp();
    FServer = std::make_unique<http_test::TPythonServer>(Media(""));
    ASSERT_TRUE(FServer->Started());
  }
  QString Url(const char* name) const { return QString::fromStdString(FServer->Url(name)); }
  // File > Open URL with text entered in its dialog.
  void OpenUrl(const QString& text, bool compressed = false) {
    FNextUrl = text;
    FForm->MitCompressed->setChecked(compressed);
    FForm->OpenUrlMenu->trigger();
    Pump();
    ASSERT_TRUE(WaitForOpen());
  }
  int SourceFilters() {
    const std::vector<std::wstring> names = FilterNames();
    return static_cast<int>(std::count(names.begin(), names.end(), L"Test"));
  }
  bool WaitForEnd(int completions) {
    return QTest::qWaitFor([&] { return LogCount("EC_COMPLETE") == completions; }, 30000);
  }

  std::unique_ptr<http_test::TPythonServer> FServer;
};

}  // namespace

TEST_F(WindowUrlTest, OpenUrlLeavesTheClipStoppedPlayPlaysItToItsEndAndTheDialogOffersItNext) {
  OpenUrl(Url("clip.mp4"));
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(FUrlDialogs, 1);
  EXPECT_EQ(FDialogs, 0);
  EXPECT_EQ(SourceFilters(), 1);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_TRUE(FForm->VideoWindow->RendererConnected());
  EXPECT_EQ(FForm->SoundLevel->value(), 10000);
  EXPECT_EQ(LogCount("EC_COMPLETE"), 0);

  Click(FForm->btPlay);
  ASSERT_TRUE(WaitForEnd(1));
  EXPECT_EQ(PositionMs(), DurationMs());
  EXPECT_GT(FForm->VideoWindow->FramesPresented(), 5);

  // Each URL opened is offered first the next time, and once only.
  OpenUrl(QStringLiteral("  ") + Url("clip.ts") + QStringLiteral(" "));  // as pasted, blanks and all
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(FRecentOffered.value(0), Url("clip.mp4"));
  EXPECT_EQ(State(), State_Stopped);
  OpenUrl(Url("clip.mp4"));
  EXPECT_EQ(FRecentOffered.mid(0, 2), (QStringList{Url("clip.ts"), Url("clip.mp4")}));
  FNextUrl.clear();  // a cancel: nothing changes
  FForm->OpenUrlMenu->trigger();
  Pump();
  EXPECT_EQ(FRecentOffered.mid(0, 2), (QStringList{Url("clip.mp4"), Url("clip.ts")}));
  EXPECT_EQ(FRecentOffered.count(Url("clip.mp4")), 1);
  EXPECT_EQ(SourceFilters(), 1);
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

TEST(RecentUrlsTest, TheLastTenAreKeptNewestFirstEachOnce) {
  for (int i = 0; i < 12; ++i) TOpenUrlDialog::Remember(QStringLiteral("http://127.0.0.1/%1.mp4").arg(i));
  QStringList expected;
  for (int i = 11; i >= 2; --i) expected << QStringLiteral("http://127.0.0.1/%1.mp4").arg(i);
  EXPECT_EQ(TOpenUrlDialog::Recent(), expected);
  TOpenUrlDialog::Remember(QStringLiteral("http://127.0.0.1/5.mp4"));
  expected.removeAll(QStringLiteral("http://127.0.0.1/5.mp4"));
  expected.prepend(QStringLiteral("http://127.0.0.1/5.mp4"));
  EXPECT_EQ(TOpenUrlDialog::Recent(), expected);
}

// A server's failure is an error box naming the URL and the status, with
// the graph cleared; text that is no http(s) URL is refused with an error
// box before anything is touched (what plays goes on) and is not
// remembered. The window stays usable after each.
TEST_F(WindowUrlTest, AFailedOrRefusedUrlShowsAnErrorBoxAndTheWindowStaysUsable) {
  struct TRow {
    QString Text;
    bool Compressed;
    QStringList Says;  // what the error box's message holds
    bool Refused;      // before the graph is cleared
  };
  const QString missing = Url("missing.mp4");
  const QString refusal = QStringLiteral("Only http:// and https:// URLs can be opened");
  const TRow rows[] = {
      {missing, false, {"\"" + missing + "\"", "HTTP 404"}, false},
      {missing, true, {"\"" + missing + "\"", "HTTP 404"}, false},
      {QStringLiteral("ftp://127.0.0.1/clip.mp4"), false, {refusal, "ftp://127.0.0.1/clip.mp4"}, true},
      {QString::fromStdString("file://" + Media("clip.mp4")), false, {refusal}, true},
      {QString::fromStdString(Media("clip.mp4")), false, {refusal}, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Text.toStdString());
    FErrors.clear();
    Open(Media("clip.mpg"));
    Click(FForm->btPlay);
    ASSERT_EQ(State(), State_Running);
    const std::vector<std::wstring> playing = FilterNames();

    OpenUrl(row.Text, row.Compressed);
    ASSERT_EQ(FErrors.size(), 1);
    for (const QString& text : row.Says) EXPECT_TRUE(FErrors[0].contains(text)) << FErrors[0].toStdString();
    if (row.Refused) {
      EXPECT_EQ(FilterNames(), playing);
      EXPECT_EQ(State(), State_Running);
      EXPECT_FALSE(TOpenUrlDialog::Recent().contains(row.Text));
    } else {
      EXPECT_TRUE(OnlyTheVideoRenderer());
    }
  }
  FErrors.clear();
  OpenUrl(Url("clip.mp4"));
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(SourceFilters(), 1);
  EXPECT_EQ(State(), State_Stopped);
}

TEST_F(WindowUrlTest, ADroppedLinkOpensAndPlays) {
  EXPECT_TRUE(Drop({QUrl(Url("clip.mp4"))}));
  ASSERT_TRUE(WaitForOpen());
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(FUrlDialogs, 0);
  EXPECT_EQ(SourceFilters(), 1);
  EXPECT_EQ(State(), State_Running);
  ASSERT_TRUE(WaitForEnd(1));
  EXPECT_EQ(PositionMs(), DurationMs());
}

// With "Use compressed stream" the whole body comes into the compressed
// copy, under the copy's progress dialog naming the URL, and the clip then
// plays from memory: a seek goes where it is asked to, from a server that
// grants no ranges, and the run from there reaches the end.
TEST_F(WindowUrlTest, ACompressedUrlPlaysFromMemoryAndSeeksWithoutRanges) {
  QString label;
  auto* timer = new QTimer(FForm.get());
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
    if (auto* dialog = FForm->findChild<QProgressDialog*>(); dialog && dialog->isVisible()) {
      label = dialog->labelText();
      timer->stop();
    }
  });
  timer->start();
  OpenUrl(Url("long.mp4"), true);
  timer->stop();
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_TRUE(label.contains(Url("long.mp4"))) << label.toStdString();
  EXPECT_EQ(FForm->findChild<QProgressDialog*>(), nullptr);
  EXPECT_EQ(SourceFilters(), 1);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_EQ(DurationMs(), 12'000);

  ASSERT_TRUE(FForm->TrackBar->SeekTo(9'000));
  EXPECT_EQ(PositionMs(), 9'000);
  Click(FForm->btPlay);
  ASSERT_TRUE(WaitForEnd(1));
  EXPECT_EQ(PositionMs(), DurationMs());
  // Back again, and to the end once more.
  ASSERT_TRUE(FForm->TrackBar->SeekTo(10'500));
  EXPECT_GE(PositionMs(), 10'500);
  ASSERT_TRUE(WaitForEnd(2));
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// ---------------------------------------------------------------------------
// A slow server: the URL open waits on a thread of its own, so the window
// goes on handling its events (a timer of the test's keeps firing) while
// the read-out says "Buffering… N %", N the part of the first bytes that has
// come; Stop, close and another open give the open up at once and leave no
// thread behind. The fault server serves the corpus' files.

namespace {

class WindowStallTest : public WindowUserTest {
 protected:
  void SetUp() override {
    WindowUserTest::SetUp();
    FServer = std::make_unique<http_test::TFaultServer>(Media("clip.mp4"));
    ASSERT_TRUE(FServer->Started());
    FTicks = 0;
    FTimer = new QTimer(FForm.get());
    FTimer->setInterval(10);
    QObject::connect(FTimer, &QTimer::timeout, FTimer, [this] { ++FTicks; });
    FTimer->start();
  }
  QString Url(const std::string& path) const { return QString::fromStdString(FServer->Url(path)); }
  // File > Open URL, and back to the test at once: the open goes on.
  void StartOpenUrl(const QString& url) {
    FNextUrl = url;
    FForm->OpenUrlMenu->trigger();
    Pump();
  }
  // The window handles its events (the test's timer fires a few times
  // more) and the read-out comes to say text, all while the open waits.
  bool RespondsWhileShowing(const QString& text) {
    const int from = FTicks;
    const bool shown = QTest::qWaitFor(
        [&] { return FTicks >= from + 5 && FForm->StatusBar->currentMessage() == text; }, 10000);
    EXPECT_EQ(FForm->StatusBar->currentMessage().toStdString(), text.toStdString());
    return shown && FForm->Opening();
  }
  static int Threads() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  }
  // No thread of the open is left: the count comes back to before (a
  // joined thread may stay listed for a moment while the kernel reaps it).
  static bool ThreadsBackTo(int before) { return QTest::qWaitFor([&] { return Threads() <= before; }, 5000); }
  // Asks the fault server to let its /gate requests answer.
  void ReleaseGate() { THttpStream release(FServer->Url("/release")); }
  static QString Buffering(int percent) { return QStringLiteral("Buffering\u2026 %1 %").arg(percent); }

  std::unique_ptr<http_test::TFaultServer> FServer;
  QTimer* FTimer = nullptr;
  int FTicks = 0;
};

}  // namespace

TEST_F(WindowStallTest, AStalledOpenShowsBufferingAndStopCloseOrAnotherOpenGiveItUpAtOnce) {
  enum TEnd { kStop, kClose, kOpenFile };
  // The server stops after half the file: half of the first bytes waited for.
  const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(Media("clip.mp4")));
  const std::int64_t half = size / 2;
  FForm->UrlOpenHead = size;
  const struct TRow {
    std::string Path;
    int Percent;
    TEnd End;
  } rows[] = {
      {"/silent", 0, kStop},  // not even the headers come
      {"/stall?at=" + std::to_string(half), static_cast<int>(half * 100 / size), kStop},
      {"/silent", 0, kOpenFile},
      {"/stall?at=" + std::to_string(half), static_cast<int>(half * 100 / size), kClose},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Path + " end " + std::to_string(row.End));
    FErrors.clear();
    const int before = Threads();
    StartOpenUrl(Url(row.Path));
    ASSERT_TRUE(RespondsWhileShowing(Buffering(row.Percent)));
    EXPECT_TRUE(OnlyTheVideoRenderer());
    EXPECT_EQ(FForm->windowTitle(), QStringLiteral("Fluvora example"));

    switch (row.End) {
      case kStop:
        Click(FForm->btStop);
        break;
      case kClose:
        EXPECT_TRUE(FForm->close());
        Pump();
        break;
      case kOpenFile:
        Open(Media("clip.mpg"));
        break;
    }
    EXPECT_FALSE(FForm->Opening());
    EXPECT_FALSE(FForm->StatusBar->currentMessage().startsWith(QStringLiteral("Buffering")));
    EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
    if (row.End == kOpenFile) {
      EXPECT_TRUE(FForm->VideoWindow->RendererConnected());
      EXPECT_EQ(State(), State_Stopped);
      FForm->FilterGraph->ClearGraph();
      continue;
    }
    EXPECT_TRUE(OnlyTheVideoRenderer());
    EXPECT_EQ(State(), State_Stopped);
    EXPECT_TRUE(ThreadsBackTo(before)) << Threads() << " threads, " << before << " before";
    // Nothing comes of the open later either.
    const int from = FTicks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return FTicks >= from + 5; }, 10000));
    EXPECT_TRUE(OnlyTheVideoRenderer());
    EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
    if (row.End == kClose) FForm->show();
  }
}

// The compressed copy of a URL downloads on the open's thread too: while
// the server stalls half-way, the copy's dialog names the URL and the
// window handles its events; Cancel in the dialog or Stop gives the open up
// at once, with no error, no dialog and no thread left.
TEST_F(WindowStallTest, AStalledCompressedCopyLeavesTheWindowResponsiveAndCancelOrStopGiveItUp) {
  // The dialog starts Qt's pooled threads, which stay a while: only the
  // threads of the program's own (the open's, the stream's and the copy's,
  // which keep the program's name) are counted.
  auto ours = [] {
    auto name = [](const std::filesystem::path& task) {
      std::ifstream comm(task / "comm");
      std::string text;
      std::getline(comm, text);
      return text;
    };
    const std::string program = name("/proc/self");
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) n += name(task.path()) == program;
    return n;
  };
  const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(Media("clip.mp4")));
  for (const bool byStop : {false, true}) {
    SCOPED_TRACE(byStop ? "Stop" : "Cancel");
    FErrors.clear();
    const int before = ours();
    FForm->MitCompressed->setChecked(true);
    const QString url = Url("/stall?at=" + std::to_string(size / 2));
    StartOpenUrl(url);
    QProgressDialog* dialog = FForm->findChild<QProgressDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->labelText().contains(url)) << dialog->labelText().toStdString();
    const int from = FTicks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return FTicks >= from + 5; }, 10000));
    ASSERT_TRUE(FForm->Opening());
    if (byStop) {
      Click(FForm->btStop);
    } else {
      auto* cancel = dialog->findChild<QPushButton*>();
      ASSERT_NE(cancel, nullptr);
      cancel->click();
      EXPECT_TRUE(QTest::qWaitFor([&] { return !FForm->Opening(); }, 10000));
    }
    EXPECT_FALSE(FForm->Opening());
    EXPECT_EQ(FForm->findChild<QProgressDialog*>(), nullptr);
    EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
    EXPECT_TRUE(OnlyTheVideoRenderer());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ours() <= before; }, 5000)) << ours() << " threads, " << before << " before";
  }
  FForm->MitCompressed->setChecked(false);
}

// An open that waited and then comes in is a file's open: the graph built
// and stopped, the title naming the URL, no play; Play then plays it to
// the end with the event log saying what it says for the file opened from
// disk. Opened by a drop, it plays as soon as it is in.
TEST_F(WindowStallTest, AnOpenThatWaitedAndCameInPlaysAsAFileOpenDoes) {
  // The file from disk, played twice: the second run is what a run says
  // with the video window at the clip's size already.
  QString fromFile;
  for (int run = 0; run < 2; ++run) {
    FForm->log->clear();
    Open(Media("clip.mp4"));
    Click(FForm->btPlay);
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogCount("EC_COMPLETE") == 1; }, 30000));
    fromFile = FForm->log->toPlainText();
  }
  const std::vector<std::wstring> fileGraph = FilterNames();
  FForm->log->clear();

  StartOpenUrl(Url("/gate"));
  ASSERT_TRUE(RespondsWhileShowing(Buffering(0)));
  EXPECT_FALSE(FForm->VideoWindow->RendererConnected());
  ReleaseGate();
  ASSERT_TRUE(WaitForOpen());
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(FilterNames(), fileGraph);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_TRUE(FForm->log->toPlainText().isEmpty());
  EXPECT_EQ(FForm->windowTitle(), QStringLiteral("gate \u2014 Fluvora example"));
  EXPECT_FALSE(FForm->StatusBar->currentMessage().startsWith(QStringLiteral("Buffering")));
  Click(FForm->btPlay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogCount("EC_COMPLETE") == 1; }, 30000));
  EXPECT_EQ(FForm->log->toPlainText().toStdString(), fromFile.toStdString());
  EXPECT_EQ(PositionMs(), DurationMs());

  EXPECT_TRUE(Drop({QUrl(Url("/gate"))}));  // the gate stays open now
  ASSERT_TRUE(WaitForOpen());
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(State(), State_Running);
}

// During play: a server that stops mid-file has the read-out say that the
// reader waits ("Buffering… N %") in place of the position, the window
// handling its events meanwhile; Stop returns with the read still blocked
// on the network, the next Play says so again, and a close then returns
// as well.
TEST_F(WindowStallTest, AStallDuringPlayShowsBufferingAndStopAndCloseDoNotWaitForIt) {
  // The index first: the parser's opening reads stay within the first
  // bytes, and playback reads on into the stall.
  http_test::TFaultServer server(Media("streamed.mp4"));
  ASSERT_TRUE(server.Started());
  FForm->UrlOpenHead = 64 * 1024;
  StartOpenUrl(QString::fromStdString(server.Url("/stall?at=120000")));
  ASSERT_TRUE(WaitForOpen());
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(State(), State_Stopped);
  Click(FForm->btPlay);
  const QRegularExpression buffering(QStringLiteral("^Buffering\u2026 ([0-9]|[1-9][0-9]|100) %$"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return buffering.match(FForm->StatusBar->currentMessage()).hasMatch(); }, 20000))
      << FForm->StatusBar->currentMessage().toStdString();
  const int from = FTicks;
  EXPECT_TRUE(QTest::qWaitFor([&] { return FTicks >= from + 5; }, 10000));
  EXPECT_EQ(State(), State_Running);
  Click(FForm->btStop);
  EXPECT_EQ(State(), State_Stopped);
  // Played again, it waits at the stall again and says so; the close comes
  // while the read waits.
  FForm->StatusBar->clearMessage();
  Click(FForm->btPlay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return buffering.match(FForm->StatusBar->currentMessage()).hasMatch(); }, 20000))
      << FForm->StatusBar->currentMessage().toStdString();
  EXPECT_TRUE(FForm->close());
  Pump();
  EXPECT_TRUE(OnlyTheVideoRenderer());
  // A stop is no failure, though it cut the read short.
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(LogCount("EC_ERRORABORT"), 0) << FForm->log->toPlainText().toStdString();
}

// A server that fails after the wait: the open's error box names the URL
// and the status, and the window stays as a failed file open leaves it.
TEST_F(WindowStallTest, AnOpenThatFailsAfterItsWaitShowsItsErrorBox) {
  StartOpenUrl(Url("/status/503"));
  ASSERT_TRUE(WaitForOpen());
  ASSERT_EQ(FErrors.size(), 1);
  EXPECT_TRUE(FErrors[0].contains("\"" + Url("/status/503") + "\"")) << FErrors[0].toStdString();
  EXPECT_TRUE(FErrors[0].contains("HTTP 503")) << FErrors[0].toStdString();
  EXPECT_TRUE(OnlyTheVideoRenderer());
  EXPECT_FALSE(FForm->StatusBar->currentMessage().startsWith(QStringLiteral("Buffering")));
}

namespace {

struct TProgramRun {
  int ExitCode = -1;
  std::string Out, Err;
};

// Runs the fluvora program with no display at all.
TProgramRun RunFluvora(const std::string& args) {
  test_streams::TTempDir dir;
  const std::string out = dir.File("out"), err = dir.File("err");
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + std::string(FLUVORA_BINARY) +
                              " " + args + " >" + out + " 2>" + err;
  TProgramRun run;
  const int status = std::system(command.c_str());
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  run.Out = slurp(out);
  run.Err = slurp(err);
  return run;
}

}  // namespace

TEST(WindowProgramTest, HelpVersionAndFaultsNeedNoDisplay) {
  const TProgramRun help = RunFluvora("--help");
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Err, "");
  for (const char* text : {"Usage: fluvora [OPTION]... [FILE|URL]...", "--compressed", "--folder", "Ctrl+L", "> and <",
                           "--help", "--version", "fluvora-play"})
    EXPECT_NE(help.Out.find(text), std::string::npos) << text << "\n" << help.Out;

  const TProgramRun version = RunFluvora("--version");
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out.rfind("fluvora ", 0), 0u) << version.Out;

  for (const char* args : {"--bogus", "--compressed=1 a.mpg", "--folder=1 a.mpg b.mpg"}) {
    SCOPED_TRACE(args);
    const TProgramRun fault = RunFluvora(args);
    EXPECT_EQ(fault.ExitCode, 2);
    EXPECT_EQ(fault.Out, "");
    EXPECT_EQ(fault.Err.rfind("fluvora: ", 0), 0u) << fault.Err;
    EXPECT_NE(fault.Err.find("Try 'fluvora --help'"), std::string::npos) << fault.Err;
  }
}

namespace {

// The fluvora program started on args with stdout and stderr in one pipe,
// sent signal once its output holds ready (when given) or readyFd (when
// >= 0) turns readable, and followed to its end; env replaces this
// process's environment when given. A program that has not
// ended kGuardMs after the last thing it did is killed: a failure guard,
// not a measure.
struct TSignalledRun {
  bool Signalled = false;
  bool Ended = false;  // by itself, before the guard
  int Status = -1;     // as waitpid gives it
  std::string Output;
};

TSignalledRun RunFluvoraUntilSignalled(const std::vector<std::string>& args, int signal, const std::string& ready,
                                       int readyFd = -1, const std::vector<std::string>* env = nullptr) {
  constexpr int kGuardMs = 30'000;
  TSignalledRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  // The child answers the signals as a program started from a shell does,
  // whatever this process has done with them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, standard;
  sigemptyset(&none);
  sigemptyset(&standard);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&standard, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &standard);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv{const_cast<char*>(FLUVORA_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  std::vector<char*> envp;
  if (env) {
    for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  const int spawned =
      ::posix_spawn(&pid, FLUVORA_BINARY, &actions, &attributes, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ADD_FAILURE() << "cannot start " << FLUVORA_BINARY << ": " << std::strerror(spawned);
    return run;
  }
  const auto send = [&] {
    ::kill(pid, signal);
    run.Signalled = true;
  };
  std::array<char, 4096> buffer;
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {run.Signalled ? -1 : readyFd, POLLIN, 0}};
    const int n = ::poll(fds, 2, kGuardMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the guard
    if (fds[1].revents) send();
    if (!fds[0].revents) continue;
    const ssize_t got = ::read(out[0], buffer.data(), buffer.size());
    if (got <= 0) {
      run.Ended = true;
      break;
    }
    run.Output.append(buffer.data(), static_cast<std::size_t>(got));
    if (!run.Signalled && !ready.empty() && run.Output.find(ready) != std::string::npos) send();
  }
  ::close(out[0]);
  if (!run.Ended) ::kill(pid, SIGKILL);
  ::waitpid(pid, &run.Status, 0);
  return run;
}

std::string TestMedia(const char* name) {
  const char* dir = std::getenv("FLUVORA_TEST_MEDIA");
  return std::string(dir ? dir : "test-media") + "/" + name;
}

}  // namespace

// Each of the three signals, at the stages a command line can reach: while
// a file with sound plays, once a file has played to its end, and while the
// compressed copy is made (the signal comes once the program has opened
// the file). Each time the window closes as File > Exit closes it (the
// graph cleared, the source and its file released), the program says
// "Interrupted" last and ends with 130.
// fluvora URL opens the URL and plays it, to its end (where a SIGTERM
// ends the window, which never ends on its own).
TEST(WindowProgramTest, AUrlOnTheCommandLinePlaysToItsEnd) {
  http_test::TPythonServer server(TestMedia(""));
  ASSERT_TRUE(server.Started());
  for (const char* option : {"", "--compressed"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args;
    if (*option) args.emplace_back(option);
    args.push_back(server.Url("clip.mp4"));
    const TSignalledRun run = RunFluvoraUntilSignalled(args, SIGTERM, "EC_COMPLETE");
    EXPECT_TRUE(run.Signalled) << run.Output;
    EXPECT_TRUE(run.Ended) << run.Output;
    EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 130) << "status " << run.Status << "\n"
                                                                         << run.Output;
  }
}

TEST(WindowProgramTest, ASignalEndsTheProgramCleanlyAtEveryStage) {
  test_streams::TTempDir dir;
  const std::string incompressible = dir.File("incompressible.bin");
  test_streams::WriteIncompressibleFile(incompressible);
  struct TRow {
    const char* Stage;
    int Signal;
    std::vector<std::string> Args;
    std::string Ready;  // empty: the file's open
  };
  const TRow rows[] = {
      {"playing", SIGINT, {TestMedia("long.mp4")}, "EC_VIDEO_SIZE_CHANGED"},
      {"playing", SIGTERM, {TestMedia("long.mp4")}, "EC_VIDEO_SIZE_CHANGED"},
      {"playing", SIGHUP, {TestMedia("long.mp4")}, "EC_VIDEO_SIZE_CHANGED"},
      {"at the end", SIGTERM, {TestMedia("clip.mp4")}, "EC_COMPLETE"},
      {"copying", SIGINT, {"--compressed", incompressible}, ""},
      {"copying", SIGTERM, {"--compressed", incompressible}, ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Stage) + ", " + strsignal(row.Signal));
    int watch = -1;
    if (row.Ready.empty()) {
      watch = ::inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, row.Args.back().c_str(), IN_OPEN), 0);
    }
    const TSignalledRun run = RunFluvoraUntilSignalled(row.Args, row.Signal, row.Ready, watch);
    if (watch >= 0) ::close(watch);
    EXPECT_TRUE(run.Signalled) << run.Output;
    EXPECT_TRUE(run.Ended) << "still running long after the signal:\n" << run.Output;
    EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 130) << "status " << run.Status << "\n"
                                                                         << run.Output;
    EXPECT_TRUE(run.Output.ends_with("Interrupted\n")) << run.Output;
    for (const char* report : {"runtime error:", "AddressSanitizer", "LeakSanitizer", "ThreadSanitizer"})
      EXPECT_EQ(run.Output.find(report), std::string::npos) << run.Output;
  }
}

// ---------------------------------------------------------------------------
// The desktop: the title bar, the idle inhibition against fake services of
// the desktop on the test's bus, MPRIS through playerctl, and the program
// with no session bus at all.

namespace {

// The fake inhibition services (fake_inhibit_main.cpp) holding names on
// the test's session bus, for as long as the object lives.
class TFakeInhibit {
 public:
  explicit TFakeInhibit(const QStringList& names) : FName(names.value(0)) {
    FProcess.start(QStringLiteral(FLUVORA_FAKE_INHIBIT), names);
    FReady = FProcess.waitForReadyRead(10'000) && FProcess.readLine().trimmed() == "ready";
  }
  ~TFakeInhibit() {
    FProcess.kill();
    FProcess.waitForFinished();
  }
  bool Ready() const { return FReady; }
  QStringList Held() { return Ask("Held"); }
  QStringList Calls() { return Ask("Calls"); }

 private:
  QStringList Ask(const char* method) {
    const QDBusMessage call = QDBusMessage::createMethodCall(FName, QStringLiteral("/"),
                                                             QStringLiteral("org.fluvora.test.Inhibitions"),
                                                             QString::fromLatin1(method));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10'000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
      ADD_FAILURE() << "the fake does not answer: " << reply.errorMessage().toStdString();
      return {QStringLiteral("no answer")};
    }
    return reply.arguments().value(0).toStringList();
  }

  const QString FName;
  QProcess FProcess;
  bool FReady = false;
};

// A client program that runs alongside the test while the event loop turns
// (the window answers the bus from it): its output lines so far.
class TClient {
 public:
  TClient(const QString& program, const QStringList& args) { FProcess.start(program, args); }
  ~TClient() {
    FProcess.kill();
    FProcess.waitForFinished();
  }
  QString Output() {
    FOutput += QString::fromUtf8(FProcess.readAllStandardOutput());
    return FOutput;
  }
  bool WaitFor(const QString& text) { return QTest::qWaitFor([&] { return Output().contains(text); }, 20'000); }
  bool WaitForEnd() { return QTest::qWaitFor([&] { return FProcess.state() == QProcess::NotRunning; }, 20'000); }

 private:
  QProcess FProcess;
  QString FOutput;
};

class DesktopTest : public WindowUserTest {
 protected:
  // playerctl on our player: its output once it has ended, with the
  // window's work for the call done.
  QString Playerctl(const QStringList& args) {
    TClient client(QStringLiteral("playerctl"), QStringList{QStringLiteral("-p"), QStringLiteral("fluvora")} + args);
    EXPECT_TRUE(client.WaitForEnd()) << args.join(' ').toStdString();
    Pump();
    return client.Output().trimmed();
  }
  void Play(const std::string& file) {
    Open(file);
    Click(FForm->btPlay);
    ASSERT_EQ(State(), State_Running);
  }
  // dbus-send's answer to a Get of a Player property of ours.
  QString PlayerProperty(const QString& name) {
    TClient get(QStringLiteral("dbus-send"),
                {"--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.fluvora", "/org/mpris/MediaPlayer2",
                 "org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2.Player",
                 QStringLiteral("string:") + name});
    EXPECT_TRUE(get.WaitForEnd()) << name.toStdString();
    return get.Output();
  }
};

}  // namespace

TEST_F(WindowTest, TheTitleNamesTheOpenFileBeforeTheCaption) {
  EXPECT_EQ(FForm->windowTitle(), "Fluvora example");
  Open(Media("long.mp4"));
  EXPECT_EQ(FForm->windowTitle(), QString::fromUtf8("long.mp4 \u2014 Fluvora example"));
  Open(Media("tone.wav"));
  EXPECT_EQ(FForm->windowTitle(), QString::fromUtf8("tone.wav \u2014 Fluvora example"));
  // A file that cannot be opened leaves nothing open.
  Open("/nonexistent/gone.mpg");
  EXPECT_EQ(FErrors.size(), 1);
  EXPECT_EQ(FForm->windowTitle(), "Fluvora example");
  Open(Media("clip.mp4"));
  EXPECT_EQ(FForm->windowTitle(), QString::fromUtf8("clip.mp4 \u2014 Fluvora example"));
  FForm->ExitMenu->trigger();
  Pump();
  EXPECT_EQ(FForm->windowTitle(), "Fluvora example");
}

TEST(MprisVolumeTest, LinearAmplitudeMapsToTheSlidersDecibelsAndBack) {
  struct TRow {
    int Slider;
    double Volume;
  };
  for (const TRow& row : {TRow{10'000, 1.0}, TRow{8'000, 0.1}, TRow{6'000, 0.01}, TRow{9'400, 0.501187},
                          TRow{2'000, 1e-4}, TRow{1, 1.00115e-5}, TRow{0, 0.0}}) {
    SCOPED_TRACE(row.Slider);
    EXPECT_NEAR(MprisVolume(row.Slider), row.Volume, row.Volume * 1e-5);
    EXPECT_EQ(SliderLevel(row.Volume), row.Slider);
  }
  // Every slider position goes there and back unchanged.
  for (int slider = 0; slider <= 10'000; ++slider) ASSERT_EQ(SliderLevel(MprisVolume(slider)), slider);
  // A volume above the slider's floor (-100 dB, silence) comes back within
  // its step (0.01 dB).
  for (double volume = 2e-5; volume < 1.0; volume *= 1.37)
    ASSERT_NEAR(MprisVolume(SliderLevel(volume)), volume, volume * 0.0012) << volume;
  // Outside 0..1 (MPRIS clamps): silence below, full volume above.
  for (const double below : {-1.0, 1e-6, std::nan("")}) EXPECT_EQ(SliderLevel(below), 0) << below;
  EXPECT_EQ(SliderLevel(1.5), 10'000);
}

// With the screen saver's service alone on the bus: held exactly while a
// video plays; Pause, Stop, the end, an error, another open and the exit
// each let it go; sound alone asks to keep the machine awake, which no
// service here offers, and the screen is left alone.
TEST_F(DesktopTest, TheScreenStaysOnExactlyWhileVideoPlays) {
  TFakeInhibit fake({QStringLiteral("org.freedesktop.ScreenSaver")});
  ASSERT_TRUE(fake.Ready());
  const QStringList held{QStringLiteral("ScreenSaver idle")}, none;
  Open(Media("long.mp4"));
  EXPECT_EQ(fake.Held(), none);
  Click(FForm->btPlay);
  EXPECT_EQ(fake.Held(), held);
  Click(FForm->btPause);
  EXPECT_EQ(fake.Held(), none);
  Key(Qt::Key_Space);
  EXPECT_EQ(fake.Held(), held);
  Click(FForm->btStop);
  EXPECT_EQ(fake.Held(), none);
  Click(FForm->btPlay);
  EXPECT_EQ(fake.Held(), held);
  // To the end: let go; Play starts over and holds it again.
  ASSERT_TRUE(FForm->TrackBar->SeekTo(11'600));
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogCount("EC_COMPLETE") == 1; }, 10000));
  EXPECT_EQ(State(), State_Running);
  EXPECT_EQ(fake.Held(), none);
  Click(FForm->btPlay);
  EXPECT_EQ(fake.Held(), held);
  // Another open, while playing, stops first.
  Open(Media("clip.mp4"));
  EXPECT_EQ(fake.Held(), none);
  FForm->OpenAndPlay(QString::fromStdString(Media("clip.mp4")));
  EXPECT_EQ(fake.Held(), held);
  // Sound alone: the screen is not kept on.
  FForm->OpenAndPlay(QString::fromStdString(Media("tone.wav")));
  EXPECT_EQ(State(), State_Running);
  EXPECT_EQ(fake.Held(), none);
  // An error that ends playback.
  test_streams::TTempDir dir;
  const std::string cut = dir.File("cut.mpg");
  std::filesystem::copy_file(Media("long.mpg"), cut);
  Open(cut);
  test_streams::TruncateFile(cut, static_cast<std::int64_t>(std::filesystem::file_size(cut) / 2));
  // The failed read may end the play before the click returns: the calls
  // then say that the screen was held for it and let go again (or, when
  // the error came before the window saw it play, never held).
  const qsizetype callsBefore = fake.Calls().size();
  Click(FForm->btPlay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FErrors.isEmpty(); }, 30000));
  EXPECT_EQ(fake.Held(), none);
  const QStringList calls = fake.Calls().mid(callsBefore);
  if (!calls.isEmpty()) {
    ASSERT_EQ(calls.size(), 2) << calls.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(calls[0].startsWith(QLatin1Char('+'))) << calls[0].toStdString();
    EXPECT_TRUE(calls[1].startsWith(QLatin1Char('-'))) << calls[1].toStdString();
  }
  // The exit.
  FErrors.clear();
  FForm->OpenAndPlay(QString::fromStdString(Media("long.mp4")));
  EXPECT_EQ(fake.Held(), held);
  FForm->ExitMenu->trigger();
  Pump();
  EXPECT_EQ(fake.Held(), none);
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  // Every take was let go of, each once.
  QStringList expected;
  for (int i = 0; i < 7; ++i) expected << "+ScreenSaver idle" << "-ScreenSaver idle";
  EXPECT_EQ(fake.Calls(), expected);
}

// Each service in its turn: the portal before the others, the screen saver
// (for the screen) or the power manager (for sleep) next, GNOME's session
// manager last; a video holds the screen, sound alone the machine.
TEST_F(DesktopTest, EachInhibitionGoesToTheFirstServiceThatOffersIt) {
  struct TRow {
    QStringList Services;
    QString Video, Sound;
  };
  const QString portal = "org.freedesktop.portal.Desktop", screenSaver = "org.freedesktop.ScreenSaver",
                power = "org.freedesktop.PowerManagement", gnome = "org.gnome.SessionManager";
  const TRow rows[] = {
      {{portal, screenSaver, power, gnome}, "Portal idle", "Portal suspend"},
      {{screenSaver, power, gnome}, "ScreenSaver idle", "PowerManagement suspend"},
      {{gnome}, "Gnome idle", "Gnome suspend"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Services.join(' ').toStdString());
    TFakeInhibit fake(row.Services);
    ASSERT_TRUE(fake.Ready());
    Play(Media("clip.mp4"));
    EXPECT_EQ(fake.Held(), QStringList{row.Video});
    Play(Media("tone.wav"));
    EXPECT_EQ(fake.Held(), QStringList{row.Sound});
    Click(FForm->btPause);
    EXPECT_EQ(fake.Held(), QStringList{});
    EXPECT_EQ(fake.Calls(), (QStringList{"+" + row.Video, "-" + row.Video, "+" + row.Sound, "-" + row.Sound}));
  }
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// playerctl, a real MPRIS client, drives the window and reads it back: the
// status and its changes (seen by playerctl --follow), the metadata, the
// position after a seek (with Seeked sent), the volume on the slider, a
// file URL opened and played; with one file Next and Previous have
// nothing to go to.
TEST_F(DesktopTest, PlayerctlDrivesTheWindowAndReadsItsState) {
  ASSERT_NE(FForm->Mpris(), nullptr);
  EXPECT_EQ(FForm->Mpris()->ServiceName(), "org.mpris.MediaPlayer2.fluvora");
  EXPECT_EQ(Playerctl({"status"}), "Stopped");
  TClient follow(QStringLiteral("playerctl"), {"-p", "fluvora", "--follow", "status"});
  ASSERT_TRUE(follow.WaitFor("Stopped\n"));
  TClient seeked(QStringLiteral("dbus-monitor"), {"--session", "type='signal',member='Seeked'"});
  ASSERT_TRUE(seeked.WaitFor("NameAcquired"));

  const std::string path = Media("long.mp4");
  Open(path);
  EXPECT_EQ(Playerctl({"metadata", "mpris:length"}), "12000000");
  EXPECT_EQ(Playerctl({"metadata", "xesam:url"}), QUrl::fromLocalFile(QString::fromStdString(path)).toString());
  EXPECT_EQ(Playerctl({"metadata", "xesam:title"}), "long.mp4");
  const QString track = Playerctl({"metadata", "mpris:trackid"});
  EXPECT_TRUE(track.contains("/org/mpris/MediaPlayer2/fluvora/track/")) << track.toStdString();

  // Play and pause, each seen by the follower and matching the graph.
  Playerctl({"play-pause"});
  EXPECT_EQ(State(), State_Running);
  EXPECT_EQ(Playerctl({"status"}), "Playing");
  EXPECT_TRUE(follow.WaitFor("Stopped\nPlaying\n")) << follow.Output().toStdString();
  Playerctl({"play-pause"});
  EXPECT_EQ(State(), State_Paused);
  EXPECT_EQ(Playerctl({"status"}), "Paused");
  EXPECT_TRUE(follow.WaitFor("Playing\nPaused\n")) << follow.Output().toStdString();

  // Seeks, absolute and relative: the graph and Position follow, and each
  // sends Seeked with the new position.
  Playerctl({"position", "5"});
  EXPECT_EQ(PositionMs(), 5'000);
  EXPECT_EQ(Playerctl({"position"}).toDouble(), 5.0);
  EXPECT_TRUE(seeked.WaitFor("int64 5000000")) << seeked.Output().toStdString();
  Playerctl({"position", "2+"});
  EXPECT_EQ(PositionMs(), 7'000);
  EXPECT_TRUE(seeked.WaitFor("int64 7000000")) << seeked.Output().toStdString();
  // The keys' seek is a seek too.
  Key(Qt::Key_Left);
  EXPECT_TRUE(seeked.WaitFor("int64 2000000")) << seeked.Output().toStdString();
  EXPECT_EQ(Playerctl({"position"}).toDouble(), 2.0);

  // Volume: on the slider in decibels, read back as amplitude.
  Playerctl({"volume", "0.1"});
  EXPECT_EQ(FForm->SoundLevel->value(), 8'000);
  EXPECT_EQ(GraphVolume(), -2'000);
  EXPECT_DOUBLE_EQ(Playerctl({"volume"}).toDouble(), 0.1);
  Key(Qt::Key_Up);
  EXPECT_NEAR(Playerctl({"volume"}).toDouble(), MprisVolume(8'500), 1e-6);

  // Nothing before or after this file.
  Playerctl({"next"});
  Playerctl({"previous"});
  EXPECT_EQ(State(), State_Paused);
  EXPECT_EQ(PositionMs(), 2'000);

  Playerctl({"play"});
  EXPECT_EQ(State(), State_Running);
  Playerctl({"stop"});
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_EQ(Playerctl({"status"}), "Stopped");
  EXPECT_TRUE(follow.WaitFor("Paused\nPlaying\nStopped\n")) << follow.Output().toStdString();

  // A file URL opens and plays as a dropped file does.
  const QString clip = QUrl::fromLocalFile(QString::fromStdString(Media("clip.mp4"))).toString();
  Playerctl({"open", clip});
  EXPECT_EQ(State(), State_Running);
  EXPECT_EQ(FForm->windowTitle(), QString::fromUtf8("clip.mp4 \u2014 Fluvora example"));
  EXPECT_EQ(Playerctl({"metadata", "xesam:url"}), clip);
  EXPECT_TRUE(follow.WaitFor("Stopped\nPlaying\n")) << follow.Output().toStdString();
  // Its end: stopped for the desktop, though the graph runs on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogCount("EC_COMPLETE") == 1; }, 10000));
  EXPECT_EQ(Playerctl({"status"}), "Stopped");
  EXPECT_TRUE(follow.WaitFor("Playing\nStopped\n")) << follow.Output().toStdString();
  // Play-pause there starts over.
  Playerctl({"play-pause"});
  EXPECT_EQ(Playerctl({"status"}), "Playing");
  EXPECT_LT(PositionMs(), 1'000);

  // Quit is File > Exit.
  TClient quit(QStringLiteral("dbus-send"), {"--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.fluvora",
                                             "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Quit"});
  ASSERT_TRUE(quit.WaitForEnd());
  Pump();
  EXPECT_FALSE(FForm->isVisible());
  EXPECT_TRUE(OnlyTheVideoRenderer());
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// MPRIS's Next and Previous go through the play list, and CanGoNext and
// CanGoPrevious say whether there is an entry that way (each change sent
// in PropertiesChanged).
TEST_F(DesktopTest, PlayerctlGoesToTheNextAndThePreviousEntry) {
  const auto canGo = [&](const char* property) {
    const QString output = PlayerProperty(property);
    EXPECT_TRUE(output.contains("boolean true") || output.contains("boolean false")) << output.toStdString();
    return output.contains("boolean true");
  };
  ASSERT_NE(FForm->Mpris(), nullptr);
  EXPECT_FALSE(canGo("CanGoNext"));
  EXPECT_FALSE(canGo("CanGoPrevious"));
  TClient changes(QStringLiteral("dbus-monitor"), {"--session", "type='signal',member='PropertiesChanged'"});
  ASSERT_TRUE(changes.WaitFor("NameAcquired"));

  const QString a = QString::fromStdString(Media("long.mp4")), b = QString::fromStdString(Media("long.mpg"));
  FForm->PlayList().Start({a, b});
  Pump();
  EXPECT_TRUE(canGo("CanGoNext"));
  EXPECT_FALSE(canGo("CanGoPrevious"));
  EXPECT_TRUE(changes.WaitFor("CanGoNext")) << changes.Output().toStdString();

  Playerctl({"next"});
  EXPECT_EQ(FForm->Playback().File, b);
  EXPECT_EQ(State(), State_Running);
  EXPECT_EQ(Playerctl({"metadata", "xesam:title"}), "long.mpg");
  EXPECT_FALSE(canGo("CanGoNext"));
  EXPECT_TRUE(canGo("CanGoPrevious"));
  EXPECT_TRUE(changes.WaitFor("CanGoPrevious")) << changes.Output().toStdString();
  Playerctl({"next"});  // nothing after the last
  EXPECT_EQ(FForm->Playback().File, b);

  Playerctl({"previous"});
  EXPECT_EQ(FForm->Playback().File, a);
  EXPECT_EQ(Playerctl({"status"}), "Playing");
  EXPECT_TRUE(canGo("CanGoNext"));
  EXPECT_FALSE(canGo("CanGoPrevious"));
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// MPRIS's Rate is the window's speed: read and written over the bus within
// MinimumRate..MaximumRate (others are not taken), and a change by the
// keys is sent in PropertiesChanged.
TEST_F(DesktopTest, MprisRateIsTheSpeedWithinItsRange) {
  const auto property = [&](const char* name) {
    const QString output = PlayerProperty(name);
    const qsizetype at = output.indexOf("double ");
    return at < 0 ? -1.0 : output.mid(at + 7).trimmed().toDouble();
  };
  const auto setRate = [&](const char* value) {
    TClient set(QStringLiteral("dbus-send"),
                {"--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.fluvora", "/org/mpris/MediaPlayer2",
                 "org.freedesktop.DBus.Properties.Set", "string:org.mpris.MediaPlayer2.Player", "string:Rate",
                 QStringLiteral("variant:double:") + value});
    EXPECT_TRUE(set.WaitForEnd()) << value;
    Pump();
  };
  ASSERT_NE(FForm->Mpris(), nullptr);
  EXPECT_EQ(property("MinimumRate"), 0.25);
  EXPECT_EQ(property("MaximumRate"), 4.0);
  EXPECT_EQ(property("Rate"), 1.0);
  Open(Media("long.mp4"));
  setRate("1.5");
  EXPECT_EQ(FForm->Speed().Speed(), 1.5);
  double rate = 0;
  EXPECT_EQ(FForm->FilterGraph->Query<IMediaSeeking>()->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.5);
  EXPECT_EQ(property("Rate"), 1.5);
  setRate("9");
  EXPECT_EQ(property("Rate"), 1.5);

  TClient changes(QStringLiteral("dbus-monitor"), {"--session", "type='signal',member='PropertiesChanged'"});
  ASSERT_TRUE(changes.WaitFor("NameAcquired"));
  FForm->Speed().Normal();
  Pump();
  EXPECT_TRUE(changes.WaitFor("Rate")) << changes.Output().toStdString();
  EXPECT_EQ(property("Rate"), 1.0);
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// The program itself, killed with SIGTERM while a video plays: the screen
// saver's inhibition taken while it played is handed back before it ends.
TEST(WindowProgramTest, ASignalWhileVideoPlaysLetsTheScreenGo) {
  TFakeInhibit fake({QStringLiteral("org.freedesktop.ScreenSaver")});
  ASSERT_TRUE(fake.Ready());
  const TSignalledRun run = RunFluvoraUntilSignalled({TestMedia("long.mp4")}, SIGTERM, "EC_VIDEO_SIZE_CHANGED");
  EXPECT_TRUE(run.Ended) << run.Output;
  EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 130) << run.Output;
  EXPECT_EQ(fake.Calls(), (QStringList{"+ScreenSaver idle", "-ScreenSaver idle"}));
  EXPECT_EQ(fake.Held(), QStringList{});
}

// No session bus to be had (a dead address, no display to start one for):
// the program plays to the end and exits as ever, and says nothing of it.
TEST(WindowProgramTest, WithoutASessionBusThePlayerPlaysAsEver) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !entry.starts_with("DISPLAY=")) env.push_back(entry);
  }
  test_streams::TTempDir dir;
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.File("no-bus"));
  const TSignalledRun run = RunFluvoraUntilSignalled({TestMedia("clip.mp4")}, SIGTERM, "EC_COMPLETE", -1, &env);
  EXPECT_TRUE(run.Ended) << run.Output;
  EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 130) << run.Output;
  EXPECT_NE(run.Output.find("EC_COMPLETE - "), std::string::npos) << run.Output;
  EXPECT_TRUE(run.Output.ends_with("Interrupted\n")) << run.Output;
  for (const char* report : {"DBus", "D-Bus", "dbus", "runtime error:", "Sanitizer"})
    EXPECT_EQ(run.Output.find(report), std::string::npos) << report << "\n" << run.Output;
}

namespace {

// Pixels where the video area differs with its subtitles shown from the
// same picture without them: how many, in the upper half and below it, and
// the rows and columns the difference spans.
struct TSubtitleDifference {
  int Upper = 0, Lower = 0;
  int Top = -1, Bottom = -1;
  int Left = -1, Right = -1;
};
// shown: the widget that shows the picture (the video area, or the
// full-screen window).
TSubtitleDifference SubtitleDifference(TVideoWindow& video, QWidget* shown = nullptr) {
  if (!shown) shown = &video;
  const bool visible = video.SubtitlesVisible();
  video.SetSubtitlesVisible(true);
  const QImage with = shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
  video.SetSubtitlesVisible(false);
  const QImage without = shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
  video.SetSubtitlesVisible(visible);
  TSubtitleDifference d;
  for (int y = 0; y < with.height(); ++y)
    for (int x = 0; x < with.width(); ++x) {
      if (with.pixel(x, y) == without.pixel(x, y)) continue;
      (y < with.height() / 2 ? d.Upper : d.Lower)++;
      if (d.Top < 0) d.Top = y;
      d.Bottom = y;
      if (d.Left < 0 || x < d.Left) d.Left = x;
      d.Right = std::max(d.Right, x);
    }
  return d;
}

// The Subtitles menu's entries that choose ("Off", the tracks and the
// files), with their check marks.
using TEntries = std::vector<std::pair<QString, bool>>;
TEntries SubtitleEntries(TFormPlayWin& form) {
  TEntries found;
  for (QAction* entry : form.Subtitles().Menu()->actions())
    if (entry->isCheckable()) found.emplace_back(entry->text(), entry->isChecked());
  return found;
}

// Seeks the paused graph to ms and waits for the picture there.
void SeekPausedTo(IMediaSeeking* seeking, TVideoWindow& video, LONGLONG ms) {
  const long long before = video.FramesPresented();
  LONGLONG target = ms * MILLISECONDS;
  ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(QTest::qWaitFor([&] { return video.FramesPresented() > before; }, 10'000));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace

// Subtitles from the file, in the window: the Subtitles menu lists "Off"
// and the tracks with the shown one checked (the file's default); a paused
// seek into a line's interval shows the line at once, over the lower part
// of the picture only, rasterised at the size the picture is shown at (two
// window sizes and full screen); outside its interval nothing differs from
// the picture without subtitles. j switches to the next track where playback stands,
// and v hides the subtitles.
TEST_F(WindowUserTest, SubtitlesAreDrawnInTheirIntervalAtTheShownSizeAndSwitchWhereTheyStand) {
  Open(Media("subs.mkv"));
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  const auto entries = [&] { return SubtitleEntries(*FForm); };
  EXPECT_EQ(entries(), (TEntries{{"Off", false}, {"1: eng (subrip)", true}, {"2: fra French (subrip)", false}}));
  TVideoWindow& video = *FForm->VideoWindow;
  Click(FForm->btPause);
  ASSERT_EQ(State(), State_Paused);
  const auto seekTo = [&](LONGLONG ms) { SeekPausedTo(Seeking(), video, ms); };
  const auto shows = [&] { return QTest::qWaitFor([&] { return SubtitleDifference(video).Lower > 0; }, 5'000); };

  int heights[2] = {0, 0};
  const QSize sizes[2] = {QSize(480, 400), QSize(960, 760)};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    FForm->resize(sizes[i]);
    Pump();
    seekTo(2'000);
    ASSERT_TRUE(shows());
    const TSubtitleDifference d = SubtitleDifference(video);
    EXPECT_EQ(d.Upper, 0);
    EXPECT_GT(d.Top, video.height() * 3 / 5);
    heights[i] = d.Bottom - d.Top + 1;
    for (LONGLONG outside : {500, 3'500}) {
      seekTo(outside);
      EXPECT_EQ(SubtitleDifference(video).Lower, 0) << outside;
    }
  }
  // Drawn at the shown size, not scaled from one: the larger picture's line
  // is taller by about the ratio of the sizes.
  EXPECT_GT(heights[1], heights[0] * 3 / 2);

  // In full screen the line is on the full-screen picture, in its lower part.
  seekTo(2'000);
  video.SetFullScreen(true);
  Pump();
  QWidget* full = video.FullScreenWindow();
  ASSERT_NE(full, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return SubtitleDifference(video, full).Lower > 0; }, 5'000));
  const TSubtitleDifference inFull = SubtitleDifference(video, full);
  EXPECT_EQ(inFull.Upper, 0);
  EXPECT_GT(inFull.Top, full->height() * 3 / 5);
  video.SetFullScreen(false);
  Pump();

  // j: the French track, where playback stands; its line is at 4 to 6 s.
  seekTo(5'000);
  Key(Qt::Key_J);
  EXPECT_EQ(State(), State_Paused);
  EXPECT_EQ(entries(), (TEntries{{"Off", false}, {"1: eng (subrip)", false}, {"2: fra French (subrip)", true}}));
  EXPECT_GE(PositionMs(), 4'500);
  ASSERT_TRUE(shows());
  seekTo(2'000);
  EXPECT_EQ(SubtitleDifference(video).Lower, 0);
  // v hides them (and shows them again); j after the last track is Off.
  Key(Qt::Key_V);
  EXPECT_FALSE(video.SubtitlesVisible());
  Key(Qt::Key_V);
  EXPECT_TRUE(video.SubtitlesVisible());
  Key(Qt::Key_J);
  EXPECT_EQ(entries(), (TEntries{{"Off", true}, {"1: eng (subrip)", false}, {"2: fra French (subrip)", false}}));
  EXPECT_EQ(video.SubtitleOverlay(), nullptr);
}

// A DVD (bitmap) subtitle track in the window: its box (100x20 at (110,
// 200) of the 320x240 picture, 1 to 3 s) is drawn where it lies on the
// picture, scaled with it, at two window sizes, and not outside its time.
// The seek lands 1.5 s in, after the key frame at 1 s that the box's packet
// follows (libavformat's Matroska search brings a subtitle packet before
// the key frame it lands on back only for some key frames).
TEST_F(WindowUserTest, ABitmapSubtitleTrackIsDrawnOverItsPlaceOnThePictureScaledWithIt) {
  Open(Media("dvdsub.mkv"));
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_EQ(SubtitleEntries(*FForm), (TEntries{{"Off", false}, {"1: eng (dvd_subtitle)", true}}));
  TVideoWindow& video = *FForm->VideoWindow;
  Click(FForm->btPause);
  ASSERT_EQ(State(), State_Paused);
  const auto seekTo = [&](LONGLONG ms) { SeekPausedTo(Seeking(), video, ms); };
  const QSize sizes[2] = {QSize(480, 400), QSize(960, 760)};
  for (const QSize& size : sizes) {
    SCOPED_TRACE(size.width());
    FForm->resize(size);
    Pump();
    seekTo(1'500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SubtitleDifference(video).Lower > 0; }, 5'000));
    // The picture fills the area at its aspect ratio, centred.
    const double scale = std::min(video.width() / 320.0, video.height() / 240.0);
    const double left = (video.width() - 320 * scale) / 2, top = (video.height() - 240 * scale) / 2;
    const TSubtitleDifference d = SubtitleDifference(video);
    EXPECT_EQ(d.Upper, 0);
    EXPECT_NEAR(d.Left, left + 110 * scale, 2);
    EXPECT_NEAR(d.Right + 1, left + 210 * scale, 2);
    EXPECT_NEAR(d.Top, top + 200 * scale, 2);
    EXPECT_NEAR(d.Bottom + 1, top + 220 * scale, 2);
    EXPECT_GT(d.Lower, 100 * 20 * scale * scale * 0.9);
    for (LONGLONG outside : {500, 3'500}) {
      seekTo(outside);
      EXPECT_EQ(SubtitleDifference(video).Lower, 0) << outside;
    }
  }
}

// Subtitle files in the window: a Latin-1 film.srt beside the file is
// found when it opens and shown, as a second source in the graph, in its
// cues' intervals after paused seeks (the second source follows the seek);
// a dropped subtitle file is added and shown, and one that fails says why
// in the event log while the one shown before stays and the media plays.
TEST_F(WindowUserTest, SubtitleFilesBesideTheMediaOrDroppedAreShownFromASecondSource) {
  test_streams::TTempDir dir;
  ASSERT_EQ(std::system(("python3 " FLUVORA_BAD_SUBTITLES_SCRIPT " " + dir.File("made")).c_str()), 0);
  std::filesystem::copy_file(Media("clip.mp4"), dir.File("film.mp4"));
  std::filesystem::copy_file(dir.File("made/latin1.srt"), dir.File("film.srt"));
  Open(dir.File("film.mp4"));
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  const auto entries = [&] { return SubtitleEntries(*FForm); };
  EXPECT_EQ(entries(), (TEntries{{"Off", false}, {"1: und (subrip) \u2014 film.srt", true}}));
  const std::vector<std::wstring> names = FilterNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), L"Subtitle file"), 1);

  TVideoWindow& video = *FForm->VideoWindow;
  Click(FForm->btPause);
  ASSERT_EQ(State(), State_Paused);
  const auto seekTo = [&](LONGLONG ms) { SeekPausedTo(Seeking(), video, ms); };
  const auto shows = [&] { return QTest::qWaitFor([&] { return SubtitleDifference(video).Lower > 0; }, 5'000); };
  // The cues run 0.2-0.8, 1.2-1.8 and 2.2-2.8 s.
  seekTo(2'500);
  EXPECT_TRUE(shows());
  seekTo(1'000);
  EXPECT_EQ(SubtitleDifference(video).Lower, 0);
  seekTo(1'500);
  EXPECT_TRUE(shows());
  // Back before the first cue (no line starts before 0.1 s): the second
  // source starts again from its first cue, and all three reach the
  // renderer again.
  seekTo(2'500);
  const TComPtr<ISubtitleOverlay> overlay(video.SubtitleOverlay());
  ASSERT_TRUE(overlay);
  const auto events = [&] {
    LONGLONG received = 0;
    EXPECT_EQ(overlay->GetEventsReceived(&received), S_OK);
    return received;
  };
  const LONGLONG before = events();
  seekTo(100);
  EXPECT_TRUE(QTest::qWaitFor([&] { return events() >= before + 3; }, 5'000)) << events() - before;
  seekTo(1'500);
  EXPECT_TRUE(shows());

  const QString random = QString::fromStdString(dir.File("made/random.srt"));
  EXPECT_TRUE(Drop({QUrl::fromLocalFile(random)}));
  EXPECT_EQ(State(), State_Paused);
  const QString log = FForm->log->toPlainText();
  EXPECT_TRUE(log.contains(QStringLiteral("Subtitle file \"%1\": ").arg(random))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("shown as U+FFFD"))) << log.toStdString();
  EXPECT_EQ(entries(), (TEntries{{"Off", false},
                                 {"1: und (subrip) \u2014 film.srt", true},
                                 {"2: und (subrip) \u2014 random.srt", false}}));
  EXPECT_GE(PositionMs(), 1'400);
  EXPECT_TRUE(shows());

  std::filesystem::copy_file(dir.File("made/backwards.srt"), dir.File("other.en.srt"));
  EXPECT_TRUE(Drop({QUrl::fromLocalFile(QString::fromStdString(dir.File("other.en.srt")))}));
  EXPECT_EQ(entries(), (TEntries{{"Off", false},
                                 {"1: und (subrip) \u2014 film.srt", false},
                                 {"2: und (subrip) \u2014 random.srt", false},
                                 {"3: en (subrip) \u2014 other.en.srt", true}}));
  EXPECT_EQ(State(), State_Paused);
  const std::vector<std::wstring> after = FilterNames();
  EXPECT_EQ(std::count(after.begin(), after.end(), L"Subtitle file"), 1);
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// ---------------------------------------------------------------------------
// What the window remembers from one run to the next: where each file was
// left, the settings, File > Recent, and settings files that cannot be read.

namespace {

class WindowMemoryTest : public WindowUserTest {
 protected:
  static void SetUpTestSuite() {
    WindowUserTest::SetUpTestSuite();
    // Two minutes of tiny video, a key frame every 2 s.
    FMade = std::make_unique<test_streams::TTempDir>();
    const std::string command = std::string(FLUVORA_FFMPEG_TOOL) +
                                " -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=64x36:rate=4 "
                                "-t 120 -c:v libx264 -preset ultrafast -g 8 " + FMade->File("two_minutes.mp4");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() { FMade.reset(); }

  // A copy of the two-minute clip of this test's own, as name.
  std::string LongFile(const std::string& name = "two minutes.mp4") {
    const std::string path = FDir.File(name);
    std::filesystem::copy_file(FMade->File("two_minutes.mp4"), path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }
  // File > Exit, and the program started again.
  void Restart() {
    FForm->ExitMenu->trigger();
    Pump();
    ASSERT_FALSE(FForm->isVisible());
    FSeeking = nullptr;  // the old graph's
    FForm.reset();
    MakeWindow();
  }
  // Plays path, pauses and seeks to ms, and quits there (on a window that
  // has shown no read-out yet).
  void QuitAt(const std::string& path, std::uint32_t ms) {
    Open(path);
    Click(FForm->btPlay);
    ASSERT_TRUE(WaitForReadOut("Position: ")) << FForm->StatusBar->currentMessage().toStdString();
    Click(FForm->btPause);
    ASSERT_TRUE(FForm->TrackBar->SeekTo(ms));
    ASSERT_EQ(PositionMs(), ms);
    Restart();
  }
  // What the state file holds for path now.
  static std::optional<std::int64_t> SavedPosition(const std::string& path) {
    const std::optional<TFileIdentity> file = TFileIdentity::Of(QString::fromStdString(path));
    if (!file) return std::nullopt;
    return TResumePositions(TResumePositions::DefaultFileName()).Find(*file);
  }
  bool LineShown() { return FForm->Memory().ResumeLine()->isVisible(); }
  QString LineText() { return FForm->Memory().ResumeLine()->findChild<QLabel*>("ResumeText")->text(); }
  QStringList RecentEntries() {
    QStringList texts;
    for (QAction* action : FForm->Memory().RecentMenu()->actions()) texts << (action->isSeparator() ? "-" : action->text());
    return texts;
  }

  static std::unique_ptr<test_streams::TTempDir> FMade;
  test_streams::TTempDir FDir;
};

std::unique_ptr<test_streams::TTempDir> WindowMemoryTest::FMade;

}  // namespace

// Quit at 00:01:23, start again, open the same file: it opens there,
// stopped, and says so in the log and under the seek bar; Start over (the
// button, or Home) goes back to 0, after which a quit forgets the file.
TEST_F(WindowMemoryTest, AFileOpensWhereItWasLeftAndStartOverGoesBackToTheBeginning) {
  const std::string file = LongFile();
  struct TRow {
    const char* How;
    std::function<void()> StartOver;
  };
  const TRow rows[] = {
      {"the button", [&] { QTest::mouseClick(FForm->Memory().ResumeLine()->findChild<QPushButton*>("StartOver"), Qt::LeftButton); }},
      {"Home", [&] { QTest::keyClick(FForm.get(), Qt::Key_Home); }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.How);
    EXPECT_FALSE(LineShown());
    QuitAt(file, 83'000);
    Open(file);
    EXPECT_EQ(State(), State_Stopped);  // opening never plays
    EXPECT_EQ(PositionMs(), 83'000);
    EXPECT_EQ(LogCount("Resumed at 00:01:23$"), 1) << FForm->log->toPlainText().toStdString();
    EXPECT_TRUE(LineShown());
    EXPECT_EQ(LineText(), "Resumed at 00:01:23");
    // Play goes on from there.
    Click(FForm->btPlay);
    ASSERT_TRUE(WaitForReadOut("Position: 00:01:2")) << FForm->StatusBar->currentMessage().toStdString();
    row.StartOver();
    Pump();
    EXPECT_FALSE(LineShown());
    EXPECT_LT(PositionMs(), 2'000);
    Click(FForm->btPause);
    ASSERT_TRUE(FForm->TrackBar->SeekTo(0));
    Restart();
    Open(file);
    EXPECT_EQ(PositionMs(), 0);
    EXPECT_EQ(LogCount("Resumed at"), 0);
    EXPECT_FALSE(LineShown());
    Restart();
  }
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// Another open keeps where the file was left, as a quit does; a file
// changed since (a new modification time) starts at 0; the last 10 s of a
// file, its end and a file under a minute are forgotten.
TEST_F(WindowMemoryTest, WhatIsKeptAndWhatIsForgotten) {
  struct TRow {
    const char* Case;
    std::function<void(const std::string& file)> Leave;
    std::int64_t Expected;
  };
  const TRow rows[] = {
      {"left by another open",
       [&](const std::string& file) {
         Open(file);
         ASSERT_TRUE(FForm->TrackBar->SeekTo(95'000));
         Open(Media("clip.mp4"));
       },
       95'000},
      {"changed since",
       [&](const std::string& file) {
         const auto modified = std::filesystem::last_write_time(file);
         std::filesystem::last_write_time(file, modified + std::chrono::seconds(10));
       },
       0},
      {"left in its last 10 s", [&](const std::string& file) { QuitAt(file, 112'000); }, 0},
      {"played to its end",
       [&](const std::string& file) {
         Open(file);
         ASSERT_TRUE(FForm->TrackBar->SeekTo(118'000));
         Click(FForm->btPlay);
         ASSERT_TRUE(QTest::qWaitFor([&] { return LogCount("EC_COMPLETE") > 0; }, 15'000));
         // Forgotten at the end already, not only at the close.
         EXPECT_EQ(SavedPosition(file), std::nullopt);
         Restart();
       },
       0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string file = LongFile();
    QuitAt(file, 83'000);
    row.Leave(file);
    FForm->log->clear();
    Open(file);
    EXPECT_EQ(PositionMs(), row.Expected);
    EXPECT_EQ(LineShown(), row.Expected != 0);
    EXPECT_EQ(LogCount("Resumed at"), row.Expected != 0 ? 1 : 0);
    Restart();
  }
  // Stop saves at once.
  const std::string stopped = LongFile("stopped.mp4");
  Open(stopped);
  Click(FForm->btPlay);
  Click(FForm->btPause);
  ASSERT_TRUE(FForm->TrackBar->SeekTo(95'000));
  Click(FForm->btStop);
  EXPECT_EQ(SavedPosition(stopped), 95'000);
  // Under a minute nothing is kept at all.
  Restart();
  QuitAt(Media("clip.mp4"), 1'500);
  Open(Media("clip.mp4"));
  EXPECT_EQ(PositionMs(), 0);
  EXPECT_EQ(SavedPosition(Media("clip.mp4")), std::nullopt);
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// The program saves where playback stands every few seconds on its own:
// killed outright while playing, it has left a position behind.
TEST_F(WindowMemoryTest, ThePositionIsSavedWhilePlayingWithoutAnyClose) {
  const std::string file = LongFile();
  const QString state = TResumePositions::DefaultFileName();
  const QString folder = QFileInfo(state).absolutePath();
  ASSERT_TRUE(QDir().mkpath(folder));
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.toLocal8Bit().constData(), IN_MOVED_TO), 0);
  const TSignalledRun run = RunFluvoraUntilSignalled({file}, SIGKILL, "", watch);
  ::close(watch);
  EXPECT_TRUE(run.Signalled) << run.Output;
  const std::optional<std::int64_t> saved = SavedPosition(file);
  ASSERT_TRUE(saved) << run.Output;
  EXPECT_GT(*saved, 0);
  EXPECT_LT(*saved, 60'000);
}

TEST_F(WindowMemoryTest, TheSettingsAndRecentFilesCarryOverToTheNextStart) {
  QStringList opened;
  for (int i = 0; i < 12; ++i) {
    const std::string path = FDir.File("clip " + std::to_string(i) + " & co.mp4");
    std::filesystem::copy_file(Media("clip.mp4"), path);
    Open(path);
    opened.prepend(QString::fromStdString(path));
  }
  FForm->MitCompressed->trigger();  // the user's own click
  Pump();
  FForm->move(40, 50);
  FForm->resize(420, 380);
  Pump();
  const QRect outer = FForm->frameGeometry();
  // The volume is the file's, each time: not remembered.
  FForm->SoundLevel->setValue(3'000);
  Pump();
  Restart();

  EXPECT_EQ(FForm->frameGeometry(), outer);
  EXPECT_TRUE(FForm->MitCompressed->isChecked());
  EXPECT_EQ(FForm->OpenDialog.Folder, QString::fromStdString(FDir.Path().string()));
  QFileDialog dialog;
  FForm->OpenDialog.SetUp(dialog);
  EXPECT_EQ(dialog.directory().absolutePath(), QString::fromStdString(FDir.Path().string()));
  QStringList expected;
  for (int i = 0; i < 10; ++i)
    expected << (i < 9 ? QStringLiteral("&%1 ").arg(i + 1) : QStringLiteral("1&0 ")) + QString(opened[i]).replace("&", "&&");
  expected << "-" << "Clear";
  EXPECT_EQ(RecentEntries(), expected);
  EXPECT_TRUE(FForm->Memory().RecentMenu()->isEnabled());

  // An entry opens its file, stopped, and comes to the top.
  FForm->MitCompressed->setChecked(false);
  FForm->Memory().RecentMenu()->actions()[2]->trigger();
  Pump();
  EXPECT_EQ(FForm->windowTitle(), QFileInfo(opened[2]).fileName() + " \u2014 Fluvora example");
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_EQ(FForm->SoundLevel->value(), 10'000);
  EXPECT_TRUE(RecentEntries()[0].endsWith(QString(opened[2]).replace("&", "&&")));

  // Clear empties the menu, for the next start too.
  FForm->Memory().RecentMenu()->findChild<QAction*>("ClearRecent")->trigger();
  Pump();
  EXPECT_EQ(RecentEntries(), (QStringList{"-", "Clear"}));
  EXPECT_FALSE(FForm->Memory().RecentMenu()->isEnabled());
  Restart();
  EXPECT_FALSE(FForm->Memory().RecentMenu()->isEnabled());

  // A place saved off the screen is brought back into its available area.
  {
    TPlayerSettings settings;
    settings.SetOuterGeometry(QRect(-5'000, -5'000, 357, 439));
  }
  Restart();
  EXPECT_TRUE(FForm->screen()->availableGeometry().contains(FForm->frameGeometry()));
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

// A settings file that cannot be read is moved aside and replaced with
// defaults, and the event log says so; the window works as on a first start.
TEST_F(WindowMemoryTest, AnUnreadableSettingsFileIsReplacedWithDefaults) {
  struct TRow {
    const char* What;
    std::string Content;  // empty: a folder in the file's place
    const char* Why;
  };
  const TRow rows[] = {
      {"random bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe[RecentFiles\n\x01", 32), "not in the settings format"},
      {"a folder", "", "it cannot be read"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    FForm->MitCompressed->trigger();  // a setting that must not survive
    Pump();
    const QString file = QSettings(TPlayerSettings::Name(), TPlayerSettings::Name()).fileName();
    FForm.reset();
    std::filesystem::remove_all(file.toStdString());
    if (row.Content.empty())
      std::filesystem::create_directories(file.toStdString() + "/inside");
    else
      std::ofstream(file.toStdString(), std::ios::binary) << row.Content;
    MakeWindow();
    EXPECT_EQ(LogCount("Settings file " + QRegularExpression::escape(file) + " was replaced with defaults: " + row.Why),
              1)
        << FForm->log->toPlainText().toStdString();
    EXPECT_FALSE(FForm->MitCompressed->isChecked());
    EXPECT_FALSE(FForm->Memory().RecentMenu()->isEnabled());
    EXPECT_TRUE(std::filesystem::exists(file.toStdString() + ".bad"));
    Open(Media("clip.mp4"));
    EXPECT_EQ(RecentEntries().size(), 3);
    // The new file is a sound one, read again at the next start.
    EXPECT_EQ(QSettings(TPlayerSettings::Name(), TPlayerSettings::Name()).status(), QSettings::NoError);
    Restart();
    EXPECT_EQ(LogCount("Settings file"), 0);
    EXPECT_EQ(RecentEntries().size(), 3);
  }
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}
