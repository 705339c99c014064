/*
 * Builds the Subtitles menu from what the graph holds and carries out the choices made in it.
 * Tracks and files share one numbering: the file's own subtitle tracks come first, from 0 to
 * FTracks - 1, and the entries of FFiles follow. Menu clicks, added files, dropped files and Cycle
 * all end in Choose, which rebuilds the subtitle branch with the graph stopped. Fill then runs
 * again and sets FTracks, FShown, the check marks and the video window's overlay anew, so a number
 * is good only until the tracks or files change.
 */
#include "player/subtitle_menu.h"

#include <QActionGroup>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

#include "platform/dshow/graph_walk.h"
#include "platform/dshow/subtitle_overlay.h"
#include "platform/qt/ds_error.h"
#include "platform/qt/filter_graph_component.h"
#include "platform/qt/video_window.h"
#include "player/source_open.h"
#include "player/subtitle_source.h"
#include "player/subtitle_track_text.h"
#include "player/track_choice.h"
#include "player/track_switch.h"

namespace {

// The subtitle file's source in the graph, null when there is none.
TComPtr<IBaseFilter> SubtitleSourceIn(TFilterGraph& graph) {
  TComPtr<IBaseFilter> source;
  const TComPtr<IFilterGraph> filters = graph.Query<IFilterGraph>();
  if (!filters || FAILED(filters->FindFilterByName(kSubtitleSourceName, source.Put()))) return nullptr;
  return source;
}

}  // namespace

QString TrackMenuText(std::size_t number, const TTrackDescription& about) {
  // Number 2, language "eng", title "Signs & Songs" and codec "ass" give "2: eng Signs && Songs
  // (ass)"; Qt would take a single '&' for a shortcut mark. The title is appended, not passed
  // through a pattern, so a "%1" in it stays as it is.
  QString text = QStringLiteral("%1: %2").arg(number).arg(
      about.Language.empty() ? QStringLiteral("und") : QString::fromStdString(about.Language));
  if (!about.Title.empty()) text += QLatin1Char(' ') + QString::fromStdString(about.Title);
  text += QStringLiteral(" (%1)").arg(QString::fromStdString(about.Codec));
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void SwitchWherePlaybackStands(TFilterGraph& graph, const std::function<void()>& reconnect) {
  // The component's own state changes, so that its clients hear of them.
  const auto setState = [&graph](FILTER_STATE state) -> HRESULT {
    if (state == State_Running)
      graph.Play();
    else if (state == State_Paused)
      graph.Pause();
    else
      graph.Stop();
    return S_OK;
  };
  // The position offered to the callback is not used. A failure in reconnect leaves as an
  // exception, so reaching the return means it succeeded.
  CheckDSError(SwitchWherePlaybackStands(
      graph.Query<IFilterGraph>().Get(),
      [&reconnect](LONGLONG) {
        reconnect();
        return S_OK;
      },
      setState));
}

TSubtitleMenu::TSubtitleMenu(QMenu* menu, TFilterGraph* graph, TVideoWindow* video,
                             std::function<TComPtr<IBaseFilter>()> source, QObject* parent)
    : QObject(parent),
      FMenu(menu),
      FGraph(graph),
      FVideo(video),
      FSource(std::move(source)),
      FEntries(new QActionGroup(this)) {
  // Exclusive, so checking one entry unchecks the one before it. Fill calls source and video at
  // once, so both must be usable when the constructor runs.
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
    // Queued because Choose ends in Fill, which deletes every entry: called directly, it would
    // destroy the action that is still emitting triggered.
    connect(entry, &QAction::triggered, this, [this, track] { Choose(track); }, Qt::QueuedConnection);
    return entry;
  };
  QAction* off = add(QStringLiteral("Off"), std::nullopt);
  // Another file (or none) is open: its subtitle files are not this one's.
  if (IdentityOf(source.Get()) != FFilesFor) {
    FFiles.Clear();
    FFilesFor = nullptr;
    FFileShown.reset();
  }
  for (const TTrack& track : TracksBehind(source.Get())) {
    if (!IsSubtitleTrack(track)) continue;
    ++FTracks;
    // The label counts from 1, the track number from 0; tracks that are not subtitles take no
    // number.
    QAction* entry = add(TrackMenuText(FTracks, track.Description), FTracks - 1);
    if (!track.Rendered) continue;
    entry->setChecked(true);
    FShown = FTracks - 1;
    for (const TComPtr<IBaseFilter>& behind : FiltersBehind(track.Pin.Get()))
      if (auto found = behind.As<ISubtitleOverlay>()) overlay = found;
  }
  // The shown track's text in UTF-8 whatever its charset.
  if (const TComPtr<IFilterGraph> graph = FGraph->Query<IFilterGraph>()) AttachSubtitleTextConverter(graph.Get());
  const TComPtr<IBaseFilter> fileSource = SubtitleSourceIn(*FGraph);
  // The graph decides: once the file source is gone from it, no file counts as shown.
  if (!fileSource) FFileShown.reset();
  for (std::size_t i = 0; i < FFiles.Files().size(); ++i) {
    const TSubtitleFile& file = FFiles.Files()[i];
    TTrackDescription about;
    about.Language = file.Language;
    about.Title = file.Title;
    about.Codec = std::string(SubtitleCodecName(file.Format));
    const QString name = QFileInfo(QFile::decodeName(QByteArray::fromStdString(file.Path))).fileName();
    QAction* entry = add(TrackMenuText(FTracks + i + 1, about) + QStringLiteral(" \u2014 ") +
                             QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")),
                         FTracks + i);
    // An empty FFileShown differs from every i. Past this line fileSource is not null, since
    // FFileShown was reset above when it was. With two tracks of its own, the media's first
    // subtitle file is labelled 3 and chosen as 2.
    if (FFileShown != i) continue;
    entry->setChecked(true);
    FShown = FTracks + i;
    for (const TComPtr<IPin>& pin : PinsOf(fileSource.Get(), PINDIR_OUTPUT))
      for (const TComPtr<IBaseFilter>& behind : FiltersBehind(pin.Get()))
        if (auto found = behind.As<ISubtitleOverlay>()) overlay = found;
  }
  FMenu->addSeparator();
  QAction* addFile = FMenu->addAction(QStringLiteral("Add subtitle file\u2026"));
  addFile->setEnabled(static_cast<bool>(source));
  connect(
      addFile, &QAction::triggered, this,
      [this] {
        const QString path = QFileDialog::getOpenFileName(
            FMenu->parentWidget(), QStringLiteral("Add subtitle file"), {},
            QStringLiteral("Subtitle files (*.srt *.ass *.ssa *.vtt);;All files (*)"));
        if (!path.isEmpty()) AddFile(path);
      },
      Qt::QueuedConnection);
  // Done last, when both loops have had their chance to set FShown; with nothing shown, overlay is
  // null too and the window lets go of the old one.
  off->setChecked(!FShown);
  FMenu->setEnabled(static_cast<bool>(source));
  FVideo->SetSubtitleOverlay(overlay.Get());
}

void TSubtitleMenu::FindFiles(const QString& mediaPath) {
  const TComPtr<IBaseFilter> source = FSource();
  const std::vector<std::string> languages = LocaleLanguages();
  FFiles.FindFor(QFile::encodeName(mediaPath).toStdString(), languages);
  // Must come before Fill, which clears FFiles when they are marked as belonging to another
  // source. Fill also brings FTracks up to date for the Choose below.
  FFilesFor = IdentityOf(source.Get());
  FFileShown.reset();
  Fill();
  if (FShown || !source) return;  // the file's own track is shown
  if (const auto chosen = FFiles.Choose(languages)) Choose(FTracks + *chosen);
}

void TSubtitleMenu::AddFile(const QString& path) {
  const TComPtr<IBaseFilter> source = FSource();
  if (!source) return;
  // Run before Add, this drops files left from another source and refreshes FTracks. Marking the
  // list as this source's afterwards keeps the new file through the Fill that ends Choose.
  Fill();  // the list belongs to the source open now
  FFilesFor = IdentityOf(source.Get());
  Choose(FTracks + FFiles.Add(QFile::encodeName(path).toStdString()));
}

bool TSubtitleMenu::TakesDrop(const QString& path) {
  if (!FSource() || !SubtitleFormatOf(QFile::encodeName(path).toStdString())) return false;
  AddFile(path);
  return true;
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
  // Off compares equal to an empty FShown, so choosing it twice does nothing. With 2 tracks and 3
  // files the valid numbers are 0 to 4. Fill runs even on this return and puts the check mark
  // back.
  if (!source || track == FShown || (track && *track >= FTracks + FFiles.Files().size())) return;
  // Copied because the switch resets FFileShown before it knows whether the new file will play.
  const std::optional<std::size_t> shownFile = FFileShown;
  SwitchWherePlaybackStands(*FGraph, [&] {
    const TComPtr<IFilterGraph2> graph = FGraph->Query<IFilterGraph2>();
    // The old file's branch goes first, whatever was chosen, so that two subtitle sources never
    // stand in the graph under the same name.
    RemoveSubtitleSource(graph.Get(), SubtitleSourceIn(*FGraph).Get());
    FFileShown.reset();
    const bool file = track && *track >= FTracks;
    // A file is shown with the media's own subtitle tracks off, hence none is passed for it.
    CheckDSError(SwitchSubtitleTrack(graph.Get(), source.Get(), file ? std::nullopt : track));
    if (!file) return;
    const std::size_t index = *track - FTracks;
    const auto log = [this](const std::string& line) {
      if (FLog) FLog(QString::fromStdString(line));
    };
    if (AddSubtitleSource(graph.Get(), FFiles.Files()[index].Path, log)) {
      FFileShown = index;
    } else if (shownFile && *shownFile != index &&
               AddSubtitleSource(graph.Get(), FFiles.Files()[*shownFile].Path, log)) {
      FFileShown = shownFile;  // a file that fails leaves the one shown before it
    }
  });
}

void TSubtitleMenu::Cycle() {
  // With 3 entries the steps are Off, 0, 1, 2, Off. With none there is nothing to step to, and the
  // graph is not stopped for it.
  const std::size_t all = FTracks + FFiles.Files().size();
  if (all == 0) return;
  if (!FShown)
    Choose(0);
  else if (*FShown + 1 < all)
    Choose(*FShown + 1);
  else
    Choose(std::nullopt);
}

void TSubtitleMenu::ToggleVisible() { FVideo->SetSubtitlesVisible(!FVideo->SubtitlesVisible()); }
