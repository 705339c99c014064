#include "player/play_win.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QProgressDialog>
#include <QScreen>
#include <QShowEvent>
#include <QTime>
#include <QTimer>

#include "platform/dshow/event_text.h"
#include "platform/qt/application.h"
#include "platform/qt/ds_error.h"
#include "platform/rtl/streams.h"
#include "player/file_drop.h"
#include "player/frame_step.h"
#include "player/http_stream.h"
#include "player/idle_inhibitor.h"
#include "player/mpris_service.h"
#include "player/play_list_control.h"
#include "player/player_keys.h"
#include "player/screenshot.h"
#include "player/source_open.h"
#include "player/speed_menu.h"
#include "player/subtitle_menu.h"
#include "player/window_memory.h"

namespace {

constexpr const char* kGlyphs[] = {
    ":/glyphs/00_skip_start.svg", ":/glyphs/01_rewind.svg",       ":/glyphs/02_pause.svg",
    ":/glyphs/03_play.svg",       ":/glyphs/04_stop.svg",         ":/glyphs/05_fast_forward.svg",
    ":/glyphs/06_skip_end.svg",   ":/glyphs/07_lines.svg",        ":/glyphs/08_monitor.svg",
    ":/glyphs/09_pause_play.svg",
};

constexpr std::uint32_t kMsPerDay = 86'400'000;
// Longest stretch without handling events while a compressed copy is made
// (a piece of the file takes a few milliseconds; a percent of a large one
// may take many pieces).
constexpr qint64 kCopyEventsMs = 40;
// The read-out during a URL open: the seek bar's own tick.
constexpr int kBufferingTickMs = 300;
// During play a read that waits this long shows it in the read-out: the
// engine's reads wait for moments all the time on a network stream.
constexpr std::chrono::milliseconds kBufferingShownAfter{500};
const QSize kOuterSize(357, 439);
const QPoint kOuterPlace(314, 136);

}  // namespace

bool TOpenDialog::Execute(QWidget* parent) {
  QString chosen;
  if (Chooser) {
    chosen = Chooser(parent, NameFiltersFrom(Filter));
  } else {
    QFileDialog dialog(parent);
    SetUp(dialog);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles().first();
  }
  if (chosen.isEmpty()) return false;
  FileName = chosen;
  return true;
}

void TOpenDialog::SetUp(QFileDialog& dialog) const {
  const QStringList filters = NameFiltersFrom(Filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // The entries show their descriptions as the filter string gives them;
  // the pattern list in parentheses is only Qt's way of naming the files.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilters(filters);
  if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());
  if (!Folder.isEmpty()) dialog.setDirectory(Folder);
}

QStringList NameFiltersFrom(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList result;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& pattern : patterns)
      if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
    result << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return result;
}

QString LongTimeFormat(const QLocale& locale) {
  // Drop every run of 't' (the time-zone fields) outside quoted literal
  // text, together with the blanks that separated it from the rest.
  const QString format = locale.timeFormat(QLocale::LongFormat);
  QString result;
  bool quoted = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    if (c == QLatin1Char('\'')) quoted = !quoted;
    if (!quoted && c == QLatin1Char('t')) {
      while (i + 1 < format.size() && format[i + 1] == QLatin1Char('t')) ++i;
      while (!result.isEmpty() && result.back().isSpace()) result.chop(1);
      continue;
    }
    result += c;
  }
  return result.trimmed();
}

QString TimeOfDayText(std::uint32_t ms, const QLocale& locale) {
  const double days = static_cast<double>(ms) / kMsPerDay;
  const double fraction = days - std::floor(days);
  const auto msOfDay = static_cast<int>(std::llround(fraction * kMsPerDay) % kMsPerDay);
  return locale.toString(QTime(0, 0).addMSecs(msOfDay), LongTimeFormat(locale));
}

QRect StartGeometry(const QRect& stated, const QRect& available) {
  if (available.isEmpty() || available.contains(stated)) return stated;
  QRect fitted(QPoint(0, 0), stated.size().boundedTo(available.size()));
  fitted.moveCenter(available.center());
  return fitted;
}

TFormPlayWin::TFormPlayWin(QWidget* parent) : QMainWindow(parent), FilterGraph(std::make_unique<TFilterGraph>()) {
  // The glyphs live in this library's resources, which a static library
  // does not register on its own.
  Q_INIT_RESOURCE(fluvora);
  setupUi(this);
  FCaption = windowTitle();
  for (const char* glyph : kGlyphs) ImageList.emplace_back(QString::fromLatin1(glyph));

  FilterGraph->setObjectName(QStringLiteral("FilterGraph"));
  FilterGraph->SetMode(TGraphMode::gmNormal);
  FilterGraph->SetAutoCreate(false);
  FilterGraph->SetGraphEdit(true);
  FilterGraph->OnDSEvent = [this](QObject* sender, LONG event, LONG_PTR p1, LONG_PTR p2) {
    FilterGraphDSEvent(sender, event, p1, p2);
  };
  VideoWindow->SetFilterGraph(FilterGraph.get());
  VideoWindow->SetPopupMenu(PopupMenu);
  TrackBar->SetFilterGraph(FilterGraph.get());
  TrackBar->SetTimerInterval(300);
  TrackBar->OnTimer = [this](QObject* sender, std::uint32_t current, std::uint32_t stop) {
    TrackBarTimer(sender, current, stop);
  };
  OpenDialog.Filter = QStringLiteral("*.mpeg;*.mpg|*.mpeg;*.mpg|*.avi|*.avi|*.ts|*.ts|*.mp*|*.mp*|*.*|*.*");

  // Queued: each handler then runs from the event loop itself, the place
  // where the top-level handler catches what it raises.
  constexpr auto queued = Qt::QueuedConnection;
  connect(btPlay, &QToolButton::clicked, this, [this] { btPlayClick(btPlay); }, queued);
  connect(Play1, &QAction::triggered, this, [this] { btPlayClick(Play1); }, queued);
  connect(btPause, &QToolButton::clicked, this, [this] { btPauseClick(btPause); }, queued);
  connect(Pause1, &QAction::triggered, this, [this] { btPauseClick(Pause1); }, queued);
  connect(btStop, &QToolButton::clicked, this, [this] { btStopClick(btStop); }, queued);
  connect(Stop1, &QAction::triggered, this, [this] { btStopClick(Stop1); }, queued);
  connect(btFullScreen, &QToolButton::clicked, this, [this] { btFullScreenClick(btFullScreen); }, queued);
  connect(FullScreen1, &QAction::triggered, this, [this] { btFullScreenClick(FullScreen1); }, queued);
  connect(VideoWindow, &TVideoWindow::DoubleClicked, this, [this] { btFullScreenClick(VideoWindow); }, queued);
  connect(SoundLevel, &QSlider::valueChanged, this, [this] { SoundLevelChange(SoundLevel); }, queued);
  connect(OpenMenu, &QAction::triggered, this, [this] { OpenMenuClick(OpenMenu); }, queued);
  connect(OpenUrlMenu, &QAction::triggered, this, [this] { OpenUrlMenuClick(OpenUrlMenu); }, queued);
  connect(ExitMenu, &QAction::triggered, this, [this] { ExitMenuClick(ExitMenu); }, queued);
  {
    // Frame steps and the screenshot: the Playback menu, at the end of the
    // menu bar (the pop-up keeps its own four items).
    FFrameStep = std::make_unique<TFrameStep>();
    QMenu* playback = menuBar()->addMenu(QStringLiteral("&Playback"));
    StepForward1 = playback->addAction(QStringLiteral("Step &Forward"));
    StepBack1 = playback->addAction(QStringLiteral("Step &Back"));
    Screenshot1 = playback->addAction(QStringLiteral("Screens&hot"));
    connect(StepForward1, &QAction::triggered, this, [this] { StepFrameClick(false); }, queued);
    connect(StepBack1, &QAction::triggered, this, [this] { StepFrameClick(true); }, queued);
    connect(Screenshot1, &QAction::triggered, this, [this] { ScreenshotClick(); }, queued);
    // Off unless checked: key-frame seeks follow a drag of the seek bar's
    // thumb (the release still makes the exact seek).
    playback->addSeparator();
    QAction* scrub = playback->addAction(QStringLiteral("&Live scrub while dragging"));
    scrub->setObjectName(QStringLiteral("MitLiveScrub"));
    scrub->setCheckable(true);
    connect(scrub, &QAction::toggled, TrackBar, [this](bool on) { TrackBar->SetLiveScrub(on); });
  }
  FAudioTracks = new QActionGroup(this);
  FAudioTracks->setExclusive(true);
  {
    // The Subtitles menu, after the Audio menu; its logic is TSubtitleMenu's.
    auto* menu = new QMenu(QStringLiteral("&Subtitles"), this);
    const QList<QAction*> bar = menuBar()->actions();
    const qsizetype audio = bar.indexOf(AudioMenu->menuAction());
    menuBar()->insertMenu(audio >= 0 && audio + 1 < bar.size() ? bar[audio + 1] : nullptr, menu);
    FSubtitles = new TSubtitleMenu(menu, FilterGraph.get(), VideoWindow, [this] { return SourceFilter(); }, this);
    FSubtitles->SetLog([this](const QString& line) { LogLine(line); });
  }
  {
    // The Speed menu, after the Subtitles menu; its logic is TSpeedMenu's.
    auto* menu = new QMenu(QStringLiteral("S&peed"), this);
    const QList<QAction*> bar = menuBar()->actions();
    const qsizetype after = bar.indexOf(FSubtitles->Menu()->menuAction());
    menuBar()->insertMenu(after >= 0 && after + 1 < bar.size() ? bar[after + 1] : nullptr, menu);
    FSpeed = new TSpeedMenu(menu, FilterGraph.get(), this);
    FSpeed->SetLog([this](const QString& line) { LogLine(line); });
    FSpeed->SetChanged([this] { UpdateDesktop(); });
  }
  FBuffering = new QTimer(this);
  FBuffering->setInterval(kBufferingTickMs);
  connect(FBuffering, &QTimer::timeout, this, [this] {
    StatusBar->showMessage(BufferingReadOut());
    if (FUrlCopyProgress && FUrlOpen) FUrlCopyProgress->Show(FUrlOpen->Waiting());
  });
  FKeys = std::make_unique<TPlayerKeys>(*this);
  FPlayList = std::make_unique<TPlayListControl>(*this);
  FDrop = std::make_unique<TFileDrop>(this, [this](const QStringList& files) {
    // One subtitle file dropped on an open file is added to it.
    if (files.size() == 1 && FSubtitles->TakesDrop(files.front())) return;
    FPlayList->Start(files);
  });
  // A file dropped on the log opens too, rather than landing in it as text.
  log->setAcceptDrops(false);
  log->viewport()->setAcceptDrops(false);
  // The keys go to the window from the start, not into the log.
  VideoWindow->setFocusPolicy(Qt::ClickFocus);
  VideoWindow->setFocus();
  setWindowIcon(QIcon(QStringLiteral(":/fluvora.svg")));
  FMemory = std::make_unique<TWindowMemory>(*this, TResumePositions::DefaultFileName());

  // The desktop's services, when there is a session bus to reach them on.
  // Every seek (the bar's own, the keys', Play's rewind, MPRIS's) may move
  // playback off or onto the end.
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    FInhibitor = std::make_unique<TIdleInhibitor>(bus, QStringLiteral("Fluvora"), QStringLiteral("Playing media"));
    FMpris = std::make_unique<TMprisService>(*this, bus);
  }
  connect(TrackBar, &TDSTrackBar::Seeked, this, [this] {
    FFrameStep->Reset();  // a seek gives a step up
    UpdateDesktop();
  });

  // The create event. The window exists by now, so a failure is shown by
  // the top-level handler like any handler's, and the window stays.
  try {
    FormCreate(this);
  } catch (const std::exception& error) {
    if (TFluvoraApplication* app = TFluvoraApplication::Instance())
      app->ShowException(QString::fromStdString(error.what()));
    else
      throw;
  }
}

TFormPlayWin::~TFormPlayWin() {
  // An open under way is given up first: its thread posts to this window.
  FUrlOpen.reset();
  // Off the bus before the window's parts go; an inhibition still held is
  // let go of. The memory's timer stops before the window it reads goes.
  FMemory.reset();
  FMpris.reset();
  FInhibitor.reset();
  // The graph component goes first, while the video window and the seek bar
  // it tells are still there.
  FilterGraph.reset();
}

void TFormPlayWin::FormCreate(QObject*) { FilterGraph->SetActive(true); }

void TFormPlayWin::btPlayClick(QObject*) {
  const TUpdateDesktopOnExit update{*this};
  FAborted = false;
  if (FilterGraph->Active()) {
    RewindAtEnd();
    CheckDSError(FFrameStep->BeforeRun(FilterGraph->Query<IFilterGraph>().Get()));
    FilterGraph->Play();
  } else {
    OpenMenuClick(nullptr);
  }
}

void TFormPlayWin::RewindAtEnd() {
  // At the end the graph reports the duration as its position (running on
  // after EC_COMPLETE, or stopped there); a run from there would only
  // complete again at once.
  const TComPtr<IMediaSeeking> seeking = FilterGraph->Query<IMediaSeeking>();
  LONGLONG current = 0, duration = 0;
  if (!seeking || FAILED(seeking->GetDuration(&duration)) || duration <= 0 ||
      FAILED(seeking->GetCurrentPosition(&current)) || current < duration)
    return;
  TrackBar->SeekTo(0);
}

void TFormPlayWin::btPauseClick(QObject*) {
  const TUpdateDesktopOnExit update{*this};
  FilterGraph->Pause();
}

void TFormPlayWin::btStopClick(QObject*) {
  const TUpdateDesktopOnExit update{*this};
  CancelUrlOpen();
  FFrameStep->Reset();
  FilterGraph->Stop();
  FMemory->SavePosition();
}

void TFormPlayWin::StepFrameClick(bool Back) {
  const TUpdateDesktopOnExit update{*this};
  if (!HasSource() || !VideoWindow->RendererConnected()) return;  // no picture to step through
  // Paused through the component, so that the seek bar's ticks stop and
  // leave the read-out to the step.
  OAFilterState state = State_Stopped;
  if (const TComPtr<IMediaControl> control = FilterGraph->Query<IMediaControl>()) control->GetState(0, &state);
  if (state != State_Paused) FilterGraph->Pause();
  const HRESULT hr = FFrameStep->Request(FilterGraph->Query<IFilterGraph>().Get(),
                                         Back ? TFrameStep::TDirection::Back : TFrameStep::TDirection::Forward);
  CheckDSError(hr);
}

void TFormPlayWin::ScreenshotClick() {
  LogLine(TakeScreenshot(FilterGraph->Query<IFilterGraph>().Get(), FFile).LogLine);
}

void TFormPlayWin::btFullScreenClick(QObject*) {
  VideoWindow->SetFullScreen(!VideoWindow->FullScreen());
  btFullScreen->setChecked(VideoWindow->FullScreen());
}

void TFormPlayWin::SoundLevelChange(QObject*) { FilterGraph->SetVolume(SoundLevel->value()); }

void TFormPlayWin::TrackBarTimer(QObject*, std::uint32_t CurrentPos, std::uint32_t StopPos) {
  if (const QString waiting = BufferingReadOut(); !waiting.isEmpty()) return StatusBar->showMessage(waiting);
  StatusBar->showMessage(QStringLiteral("Position: %1 Duration: %2").arg(TimeOfDayText(CurrentPos), TimeOfDayText(StopPos)));
}

void TFormPlayWin::FilterGraphDSEvent(QObject*, LONG Event, LONG_PTR, LONG_PTR) {
  // The end of the media and an abort (which the graph component raises
  // after this handler) end playback.
  if (Event == EC_COMPLETE || Event == EC_ERRORABORT || Event == EC_USERABORT) {
    FAborted = FAborted || Event != EC_COMPLETE;
    UpdateDesktop();
    FMemory->SavePosition();
  }
  LogLine(QString::fromStdString(GraphEventText(Event)));
  if (Event == EC_COMPLETE) FPlayList->Completed();
  if (Event == EC_STEP_COMPLETE && FFrameStep->Busy()) {
    // The read-out shows the picture the step ended on.
    const std::optional<REFERENCE_TIME> shown = FFrameStep->Completed(FilterGraph->Query<IFilterGraph>().Get());
    const TPlayback playback = Playback();
    if (shown)
      TrackBarTimer(TrackBar, static_cast<std::uint32_t>(std::max<REFERENCE_TIME>(*shown, 0) / MILLISECONDS),
                    static_cast<std::uint32_t>(playback.DurationMs));
  }
}

void TFormPlayWin::LogLine(const QString& text) {
  log->appendPlainText(text);
  // The same line on stdout, as fluvora-play prints it: a window started
  // from a terminal (or a script watching it) sees what the graph reports.
  std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stdout);
}

void TFormPlayWin::ExitMenuClick(QObject*) { close(); }

void TFormPlayWin::FormCloseQuery(QObject*, bool&) {
  const TUpdateDesktopOnExit update{*this};
  CancelUrlOpen();
  FWatch.reset();
  FMemory->Closing();
  FilterGraph->ClearGraph();
  FFile.clear();
  ShowTitle();
  FillAudioMenu();
}

void TFormPlayWin::closeEvent(QCloseEvent* event) {
  // Refused unless the query returns: a clear that raises keeps the window
  // open, and the top-level handler shows the error.
  event->ignore();
  bool canClose = true;
  FormCloseQuery(this, canClose);
  event->setAccepted(canClose);
}

void TFormPlayWin::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (FPlaced) return;
  FPlaced = true;
  // The stored size and place (the form's own, or those of the last close
  // that TWindowMemory kept) are those of the outer frame; the frame's
  // own margins are known once the window is shown (a window manager that
  // decorates it later leaves them 0 here, and the client area takes the
  // stored size). They are kept where the screen's available area holds
  // them; at a large display scale it may not, and the window is fitted
  // into it and centred instead.
  const QSize margins = frameGeometry().size() - geometry().size();
  const QRect outer = StartGeometry(FMemory->OuterGeometry(QRect(kOuterPlace, kOuterSize)),
                                    screen() ? screen()->availableGeometry() : QRect());
  resize(outer.size() - margins);
  move(outer.topLeft());
}

TFormPlayWin::TFullScreenBackOnExit::~TFullScreenBackOnExit() {
  // The dialogs belong to the main window (the picture's window goes with
  // the renderer, which may happen while one is open), so the window
  // manager hands the keyboard to the main window, and raises it, when the
  // dialog goes.
  if (QWidget* picture = Form.VideoWindow->FullScreenWindow()) {
    picture->raise();
    picture->activateWindow();
  }
}

void TFormPlayWin::OpenMenuClick(QObject*) {
  const TFullScreenBackOnExit back{*this};
  if (!OpenDialog.Execute(this)) return;
  FMemory->FolderChosen(OpenDialog.FileName);
  FPlayList->Replace(OpenDialog.FileName);
  OpenFile(OpenDialog.FileName);
}

void TFormPlayWin::RecentFileClick(const QString& FileName) {
  FPlayList->Replace(FileName);
  OpenFile(FileName);
}

void TFormPlayWin::OpenUrlMenuClick(QObject*) {
  const TFullScreenBackOnExit back{*this};
  if (!OpenUrlDialog.Execute(this)) return;
  const QString url = OpenUrlDialog.Url;
  if (!IsHttpUrl(url.toStdString()))
    throw EFOpenError("Only http:// and https:// URLs can be opened, not \"" + url.toStdString() + "\"");
  // Remembered as entered, also when the server then fails it: the list is
  // where a mistyped URL is mended.
  TOpenUrlDialog::Remember(url);
  FPlayList->Replace(url);
  OpenUrl(url);
}

bool TFormPlayWin::StartOpen() {
  if (FCopying) return false;  // one open at a time: this one came in through the copy's event handling
  CancelUrlOpen();  // a new open replaces one that waits for the network
  FWatch.reset();
  if (!FilterGraph->Active()) FilterGraph->SetActive(true);
  FMemory->Leaving();
  FilterGraph->ClearGraph();
  FFile.clear();
  FAborted = false;
  FFrameStep->Reset();
  ShowTitle();
  FillAudioMenu();
  return true;
}

void TFormPlayWin::OpenFile(const QString& FileName) {
  const TUpdateDesktopOnExit update{*this};
  if (!StartOpen()) return;
  auto stream =
      std::make_unique<TFileStream>(QFile::encodeName(FileName).toStdString(), fmOpenRead | fmShareDenyWrite);
  OpenStream(std::move(stream), MitCompressed->isChecked());
  // Rendered (a cancelled copy leaves no source in the graph; a failed
  // render has raised).
  if (!HasSource()) return;
  FFile = QFileInfo(FileName).absoluteFilePath();
  FSubtitles->FindFiles(FFile);
  ShowTitle();
  FMemory->Opened(FFile);
}

bool TFormPlayWin::HasSource() { return static_cast<bool>(SourceFilter()); }

TComPtr<IBaseFilter> TFormPlayWin::SourceFilter() {
  TComPtr<IBaseFilter> source;
  const TComPtr<IFilterGraph> graph = FilterGraph->Query<IFilterGraph>();
  if (!graph || FAILED(graph->FindFilterByName(kSourceFilterName, source.Put()))) return nullptr;
  return source;
}

void TFormPlayWin::FillAudioMenu() {
  for (QAction* entry : FAudioTracks->actions()) delete entry;
  AudioMenu->clear();
  std::size_t number = 0;
  for (const TTrack& track : TracksBehind(SourceFilter().Get())) {
    if (!IsAudioTrack(track)) continue;
    QAction* entry = AudioMenu->addAction(TrackMenuText(++number, track.Description));
    entry->setCheckable(true);
    entry->setChecked(track.Rendered);
    FAudioTracks->addAction(entry);
    const std::size_t index = number - 1;
    connect(entry, &QAction::triggered, this, [this, index] { AudioTrackClick(index); }, Qt::QueuedConnection);
  }
  AudioMenu->setEnabled(number > 0);
  FSubtitles->Fill();
  FSpeed->Apply();  // a graph built anew plays at the window's speed
}

std::optional<std::size_t> TFormPlayWin::CurrentAudioTrack() const {
  const QList<QAction*> entries = FAudioTracks->actions();
  for (qsizetype i = 0; i < entries.size(); ++i)
    if (entries[i]->isChecked()) return static_cast<std::size_t>(i);
  return std::nullopt;
}

void TFormPlayWin::AudioTrackClick(std::size_t Track) {
  const TUpdateDesktopOnExit update{*this};
  // The menu is brought back to what the graph holds on every way out (a
  // click has already moved the check mark, a failed render leaves no track).
  struct TFillOnExit {
    TFormPlayWin& Form;
    ~TFillOnExit() { Form.FillAudioMenu(); }
  };
  const TFillOnExit fill{*this};
  const TComPtr<IBaseFilter> source = SourceFilter();
  if (!source) return;
  if (Track >= static_cast<std::size_t>(FAudioTracks->actions().size())) return;
  std::size_t playing = 0;  // the track that played before the click (the menu's mark has moved already)
  for (const TTrack& track : TracksBehind(source.Get())) {
    if (!IsAudioTrack(track)) continue;
    if (track.Rendered) break;
    ++playing;
  }
  if (playing == Track) return;
  SwitchWherePlaybackStands(*FilterGraph, [&] {
    CheckDSError(SwitchAudioTrack(FilterGraph->Query<IFilterGraph2>().Get(), source.Get(), Track));
    // The new renderer starts at its own level: the slider's is the one heard.
    FilterGraph->SetVolume(SoundLevel->value());
  });
}

void TFormPlayWin::ShowTitle() {
  setWindowTitle(FFile.isEmpty() ? FCaption : QFileInfo(FFile).fileName() + QStringLiteral(" \u2014 ") + FCaption);
}

TPlayback TFormPlayWin::Playback() {
  TPlayback playback;
  playback.File = FFile;
  if (FFile.isEmpty()) return playback;
  playback.HasVideo = VideoWindow->RendererConnected();
  LONGLONG position = 0, duration = 0;
  if (const TComPtr<IMediaSeeking> seeking = FilterGraph->Query<IMediaSeeking>()) {
    if (FAILED(seeking->GetCurrentPosition(&position))) position = 0;
    if (FAILED(seeking->GetDuration(&duration))) duration = 0;
  }
  playback.PositionMs = position / MILLISECONDS;
  playback.DurationMs = duration / MILLISECONDS;
  OAFilterState state = State_Stopped;
  if (const TComPtr<IMediaControl> control = FilterGraph->Query<IMediaControl>()) control->GetState(0, &state);
  if (FAborted || state == State_Stopped) return playback;
  const bool atEnd = duration > 0 && position >= duration;
  playback.Status = state == State_Paused ? TPlayback::kPaused : atEnd ? TPlayback::kStopped : TPlayback::kPlaying;
  return playback;
}

void TFormPlayWin::UpdateDesktop() noexcept {
  if (!FInhibitor && !FMpris) return;
  const TPlayback playback = Playback();
  if (FInhibitor) {
    // The screen stays on for pictures; sound alone only keeps the machine
    // from sleeping.
    const TIdleInhibitor::TWhat want = playback.Status != TPlayback::kPlaying ? TIdleInhibitor::kNone
                                       : playback.HasVideo                  ? TIdleInhibitor::kIdle
                                                                            : TIdleInhibitor::kSuspend;
    FInhibitor->Set(want);
  }
  if (FMpris) FMpris->Update();
}

void TFormPlayWin::OpenUrl(const QString& Url) {
  const TUpdateDesktopOnExit update{*this};
  if (!StartOpen()) return;
  FUrlCompressed = MitCompressed->isChecked();
  FWatch = std::make_shared<THttpWatch>();
  THttpStreamOptions options;
  options.Watch = FWatch;
  const std::uint64_t serial = ++FUrlOpens;
  // The compressed copy downloads the whole body on the open's thread under
  // its own progress dialog; the plain kind waits there for the bytes the
  // render's probing reads.
  FUrlOpen = std::make_unique<TUrlOpen>(
      Url.toStdString(), std::move(options), FUrlCompressed ? 0 : UrlOpenHead,
      [this, serial] { QMetaObject::invokeMethod(this, [this, serial] { UrlOpened(serial); }, Qt::QueuedConnection); },
      FUrlCompressed);
  if (FUrlCompressed)
    FUrlCopyProgress = std::make_unique<TUrlCopyProgress>(this, Url, windowTitle(), serial, [this](std::uint64_t s) {
      if (s == FUrlOpens) CancelUrlOpen();
    });
  StatusBar->showMessage(BufferingReadOut());
  FBuffering->start();
}

void TFormPlayWin::UrlOpened(std::uint64_t Serial) {
  if (Serial != FUrlOpens || !FUrlOpen) return;  // given up meanwhile
  const TUpdateDesktopOnExit update{*this};
  const std::unique_ptr<TUrlOpen> open = std::move(FUrlOpen);
  FBuffering->stop();
  FUrlCopyProgress.reset();
  StatusBar->clearMessage();
  const bool play = std::exchange(FPlayWhenOpened, false);
  const QString url = QString::fromStdString(open->Url());
  TUrlOpen::TOpened opened = open->Take();  // the open's error raises here
  // The bytes the open read are served from memory (the render reads them).
  const TSourceStreamWrap prefetched = [&](std::unique_ptr<TStream> stream) -> std::unique_ptr<TStream> {
    if (opened.Prefetched.empty()) return stream;
    return std::make_unique<TPrefetchedStream>(std::move(stream), std::move(opened.Prefetched));
  };
  OpenSource(url, false, [&](const TCopyProgress&) {
    if (opened.Copy) return OpenSourceFilter(std::move(*opened.Copy));  // made on the open's thread
    return OpenUrlSourceFilter(std::move(opened.Stream), false, {}, prefetched);
  });
  if (!HasSource()) return;
  FFile = url;
  ShowTitle();
  if (play) btPlayClick(nullptr);
}

void TFormPlayWin::CancelUrlOpen() {
  if (!FUrlOpen) return;
  FWatch.reset();
  FUrlOpen.reset();  // aborts the stream's wait and joins the open's thread
  FPlayWhenOpened = false;
  FBuffering->stop();
  FUrlCopyProgress.reset();
  StatusBar->clearMessage();
}

QString TFormPlayWin::BufferingReadOut() {
  if (FUrlOpen) return QString::fromStdString(BufferingText(FUrlOpen->Waiting().value_or(THttpFill{})));
  const std::optional<THttpFill> fill = FWatch ? FWatch->Waiting() : std::nullopt;
  if (!fill || std::chrono::steady_clock::now() - fill->Since < kBufferingShownAfter) return {};
  return QString::fromStdString(BufferingText(*fill));
}

void TFormPlayWin::OpenAndPlay(const QString& FileName, bool Play) {
  if (IsHttpUrl(FileName.toStdString())) {
    OpenUrl(FileName);
    FPlayWhenOpened = Play && Opening();
    return;
  }
  // A file by its full path, as the dialog gives one: the error for a file
  // that cannot be opened names it.
  OpenFile(QFileInfo(FileName).absoluteFilePath());
  if (Play && HasSource()) btPlayClick(nullptr);
}

void TFormPlayWin::OpenStream(std::unique_ptr<TFileStream> Stream, bool Compressed) {
  const QString name = QFileInfo(QFile::decodeName(QByteArray::fromStdString(Stream->FileName()))).fileName();
  OpenSource(name, Compressed, [&](const TCopyProgress& progress) {
    return OpenSourceFilter(std::move(Stream), Compressed, progress);
  });
}

void TFormPlayWin::OpenSource(const QString& Name, bool Compressed, const TSourceBuild& Build) {
  // Our reference lasts for the call only: once added, the graph holds the
  // filter, and a filter the graph refused goes with this reference.
  TComPtr<IBaseFilter> filter;
  {
    // While the compressed copy is made the window stays alive: a modal
    // progress dialog with the source's name repaints between the pieces
    // read and offers Cancel, which gives the open up with nothing reported
    // (the graph was cleared already; the file or the connection is closed
    // by the builder). A download of unknown length shows a busy bar.
    std::unique_ptr<QProgressDialog> progress;
    QElapsedTimer sinceEvents;
    TCopyProgress report;
    if (Compressed) {
      progress = std::make_unique<QProgressDialog>(QStringLiteral("Compressing %1").arg(Name),
                                                   QStringLiteral("Cancel"), 0, 100, this);
      progress->setWindowTitle(windowTitle());
      progress->setWindowModality(Qt::WindowModal);
      progress->setMinimumDuration(0);
      progress->setAutoReset(false);
      progress->setAutoClose(false);
      progress->show();
      sinceEvents.start();
      report = [&](std::int64_t copied, std::int64_t total) {
        if (total < 0 && progress->maximum() != 0) progress->setRange(0, 0);
        const int percent = total > 0 ? static_cast<int>(copied * 100 / total) : total < 0 ? 0 : 100;
        const bool changed = percent != progress->value();
        if (changed) progress->setValue(percent);
        if (changed || sinceEvents.elapsed() >= kCopyEventsMs) {
          QCoreApplication::processEvents();  // repaints, and lets Cancel be pressed
          sinceEvents.restart();
        }
        return !progress->wasCanceled();
      };
    }
    struct TClearOnExit {
      bool& Flag;
      ~TClearOnExit() { Flag = false; }
    };
    FCopying = Compressed;
    const TClearOnExit copying{FCopying};
    try {
      filter = Build(report);
    } catch (const ECopyCancelled&) {
      return;
    }
  }
  RenderFilter(filter.Get());
}

void TFormPlayWin::RenderFilter(IBaseFilter* Filter) {
  const TComPtr<IFilterGraph2> graph = FilterGraph->Query<IFilterGraph2>();
  AddSourceFilter(graph.Get(), Filter);
  VideoWindow->SetFilterGraph(FilterGraph.get());
  // Raises at the first pin that cannot be rendered; the pins' and the
  // graph's references are released on every way out.
  CheckDSError(RenderOutputPins(graph.Get(), Filter));
  SoundLevel->setValue(FilterGraph->Volume());
  if (!VideoWindow->RendererConnected()) VideoWindow->SetFilterGraph(nullptr);
  FillAudioMenu();
}
