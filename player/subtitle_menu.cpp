#include "player/subtitle_menu.h"

#include <QActionGroup>
#include <QMenu>

#include "platform/dshow/graph_walk.h"
#include "platform/dshow/subtitle_overlay.h"
#include "platform/qt/ds_error.h"
#include "platform/qt/filter_graph_component.h"
#include "platform/qt/video_window.h"
#include "player/source_open.h"

QString TrackMenuText(std::size_t number, const TTrackDescription& about) {
  QString text = QStringLiteral("%1: %2").arg(number).arg(
      about.Language.empty() ? QStringLiteral("und") : QString::fromStdString(about.Language));
  if (!about.Title.empty()) text += QLatin1Char(' ') + QString::fromStdString(about.Title);
  text += QStringLiteral(" (%1)").arg(QString::fromStdString(about.Codec));
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void SwitchWherePlaybackStands(TFilterGraph& graph, const std::function<void()>& reconnect) {
  OAFilterState state = State_Stopped;
  const TComPtr<IMediaControl> control = graph.Query<IMediaControl>();
  if (control) control->GetState(0, &state);  // a transition still under way counts as its target
  LONGLONG position = 0;
  const TComPtr<IMediaSeeking> seeking = graph.Query<IMediaSeeking>();
  const bool known = seeking && SUCCEEDED(seeking->GetCurrentPosition(&position));
  graph.Stop();
  reconnect();
  // The graph's Stop keeps its place already; the seek puts playback back
  // where the user left it whatever the new chain did to the seeker.
  if (known)
    CheckDSError(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  if (state == State_Running)
    graph.Play();
  else if (state == State_Paused)
    graph.Pause();
}

TSubtitleMenu::TSubtitleMenu(QMenu* menu, TFilterGraph* graph, TVideoWindow* video,
                             std::function<TComPtr<IBaseFilter>()> source, QObject* parent)
    : QObject(parent),
      FMenu(menu),
      FGraph(graph),
      FVideo(video),
      FSource(std::move(source)),
      FEntries(new QActionGroup(this)) {
  FEntries->setExclusive(true);
  Fill();
}

void TSubtitleMenu::Fill() {
  for (QAction* entry : FEntries->actions()) delete entry;
  FMenu->clear();
  FTracks = 0;
  FShown.reset();
  TComPtr<ISubtitleOverlay> overlay;
  const TComPtr<IBaseFilter> source = FSource();
  const auto add = [this](const QString& text, std::optional<std::size_t> track) {
    QAction* entry = FMenu->addAction(text);
    entry->setCheckable(true);
    FEntries->addAction(entry);
    connect(entry, &QAction::triggered, this, [this, track] { Choose(track); }, Qt::QueuedConnection);
    return entry;
  };
  QAction* off = add(QStringLiteral("Off"), std::nullopt);
  for (const TTrack& track : TracksBehind(source.Get())) {
    if (!IsSubtitleTrack(track)) continue;
    ++FTracks;
    QAction* entry = add(TrackMenuText(FTracks, track.Description), FTracks - 1);
    if (!track.Rendered) continue;
    entry->setChecked(true);
    FShown = FTracks - 1;
    for (const TComPtr<IBaseFilter>& behind : FiltersBehind(track.Pin.Get()))
      if (auto found = behind.As<ISubtitleOverlay>()) overlay = found;
  }
  off->setChecked(!FShown);
  FMenu->setEnabled(FTracks > 0);
  FVideo->SetSubtitleOverlay(overlay.Get());
}

std::optional<std::size_t> TSubtitleMenu::Current() const { return FShown; }

void TSubtitleMenu::Choose(std::optional<std::size_t> track) {
  // The menu is brought back to what the graph holds on every way out (a
  // click has already moved the check mark, a failed render leaves none).
  struct TFillOnExit {
    TSubtitleMenu& Menu;
    ~TFillOnExit() { Menu.Fill(); }
  };
  const TFillOnExit fill{*this};
  const TComPtr<IBaseFilter> source = FSource();
  if (!source || track == FShown || (track && *track >= FTracks)) return;
  SwitchWherePlaybackStands(*FGraph, [&] {
    CheckDSError(SwitchSubtitleTrack(FGraph->Query<IFilterGraph2>().Get(), source.Get(), track));
  });
}

void TSubtitleMenu::Cycle() {
  if (FTracks == 0) return;
  if (!FShown)
    Choose(0);
  else if (*FShown + 1 < FTracks)
    Choose(*FShown + 1);
  else
    Choose(std::nullopt);
}

void TSubtitleMenu::ToggleVisible() { FVideo->SetSubtitlesVisible(!FVideo->SubtitlesVisible()); }
