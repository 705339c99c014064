// TSubtitleMenu: the player window's Subtitles menu and what its entries
// and keys do. The menu lists the open file's subtitle tracks ("N:
// language title (codec)") and "Off", the one shown checked; choosing one
// (or the j key's Cycle: Off, the first, ..., the last, Off) switches where
// playback stands, as the Audio menu does (SwitchWherePlaybackStands): the
// graph stops, the old subtitle branch goes, the new track's pin is
// rendered, the graph seeks back to its position and returns to its state.
// The video window is given the subtitle renderer of the shown track
// (ISubtitleOverlay) after every fill, none with subtitles off; v shows
// and hides the subtitles in the window without touching the graph.
//
// After the file's own tracks come its subtitle files (external_subtitles.h):
// those found beside the file when it opened (one shown when the file's own
// tracks show none and the languages choose it), then those added with "Add
// subtitle file..." or dropped on the window. Choosing one plays it as a
// second source (subtitle_source.h) where playback stands; what goes wrong
// with it is a line of the event log, and the media plays on.
//
// Threads: main thread only; the entries reach their work through queued
// connections, so an error raised by a switch reaches the application's
// top-level handler.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <QObject>
#include <QString>

#include "platform/com/com.h"
#include "platform/dshow/filter_interfaces.h"

#include "platform/dshow/track_info.h"
#include "player/external_subtitles.h"

class QActionGroup;
class QMenu;
class TFilterGraph;
class TVideoWindow;

// A track's entry in the Audio and Subtitles menus: "N: language title
// (codec)", "und" for no language, a '&' of the file's own shown as it is.
QString TrackMenuText(std::size_t number, const TTrackDescription& track);

// Stops the graph, runs reconnect, seeks back to where playback stood and
// puts the graph back in the state it had (running, paused or stopped).
// What reconnect raises leaves the graph stopped.
void SwitchWherePlaybackStands(TFilterGraph& graph, const std::function<void()>& reconnect);

class TSubtitleMenu final : public QObject {
  Q_OBJECT

 public:
  // menu, graph and video belong to the window and outlive this object;
  // source finds the window's source filter (null with nothing open).
  TSubtitleMenu(QMenu* menu, TFilterGraph* graph, TVideoWindow* video, std::function<TComPtr<IBaseFilter>()> source,
                QObject* parent);

  // Lists the tracks behind the source and hands the shown track's
  // overlay to the video window; disabled with nothing open or no track.
  void Fill();
  // The subtitle track shown (from 0, the menu's order without "Off"),
  // none with subtitles off.
  std::optional<std::size_t> Current() const;
  // Shows track (none: off) where playback stands; nothing for the one
  // already shown or a track the menu does not list. Raises what the
  // render raises, with the other subtitle tracks taken out.
  void Choose(std::optional<std::size_t> track);
  void Cycle();
  void ToggleVisible();
  QMenu* Menu() const { return FMenu; }

  // Where the lines about subtitle files go (the window's event log).
  void SetLog(std::function<void(const QString& line)> log) { FLog = std::move(log); }
  // The media file mediaPath has just been opened (the graph stopped):
  // finds its subtitle files and shows the one chosen, if any.
  void FindFiles(const QString& mediaPath);
  // Adds the subtitle file path to the menu and shows it where playback
  // stands; nothing with nothing open. Raises what the switch raises.
  void AddFile(const QString& path);
  // A file dropped on the window: a subtitle file by its name, with
  // something open, is added (true); anything else is left to the caller.
  bool TakesDrop(const QString& path);

 private:
  QMenu* const FMenu;
  TFilterGraph* const FGraph;
  TVideoWindow* const FVideo;
  const std::function<TComPtr<IBaseFilter>()> FSource;
  QActionGroup* const FEntries;  // "Off" first, then the tracks
  std::size_t FTracks = 0;
  std::optional<std::size_t> FShown;  // the file's own tracks, then its subtitle files
  std::function<void(const QString& line)> FLog;
  TExternalSubtitles FFiles;
  IUnknown* FFilesFor = nullptr;  // the source FFiles belong to; compared only, never called
  std::optional<std::size_t> FFileShown;  // into FFiles, while its source is in the graph
};
