// The player window over the real graph runtime and the generated corpus:
// its start-up state and layout, the transport handlers, the read-out and
// the log, and the open command with its failures. The open dialog and the
// error box are replaced so that nothing modal ever opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QCoreApplication>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "platform/dshow/event_text.h"
#include "platform/graph/runtime.h"
#include "platform/qt/application.h"
#include "player/play_win.h"
#include "tests/support/stream_test_files.h"

namespace {

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterRuntimeClasses(); }

  void SetUp() override {
    // Before the window exists: its create event may already raise.
    TFluvoraApplication::Instance()->SetErrorBoxHook([this](const QString& message) { FErrors << message; });
    FForm = std::make_unique<TFormPlayWin>();
    FForm->OpenDialog.Chooser = [this](QWidget*, const QStringList& filters) {
      ++FDialogs;
      FNameFilters = filters;
      return FNextFile;
    };
    FForm->show();
  }
  void TearDown() override {
    FForm.reset();
    TFluvoraApplication::Instance()->SetErrorBoxHook(nullptr);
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
    TComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.Put()))) return names;
    IBaseFilter* raw = nullptr;
    ULONG fetched = 0;
    while (filters->Next(1, &raw, &fetched) == S_OK) {
      const TComPtr<IBaseFilter> filter = TComPtr<IBaseFilter>::Adopt(raw);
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
  EXPECT_EQ(captions, (std::vector<QString>{"&Open", "Use compressed stream", "&Exit"}));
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
    EXPECT_EQ(FForm->VideoWindow->CurrentFrame().size(), QSize(160, 120));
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

  QString label;
  whenShown([&](QProgressDialog* dialog) { label = dialog->labelText(); });
  Open(path, true);
  ASSERT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
  EXPECT_TRUE(label.contains("clip copy.mpg")) << label.toStdString();
  EXPECT_EQ(FForm->findChild<QProgressDialog*>(), nullptr);
  const std::vector<std::wstring> names = FilterNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), L"Test"), 1);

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
