// TFormPlayWin: the player's only window. Built from play_win.ui (video
// area, seek bar, status panel, tool bar with the volume slider, event log,
// the File menu and the video area's pop-up menu) plus the non-visual parts
// made here: the graph component FilterGraph, the open dialog and the image
// list. Its handlers turn user actions into graph operations and show what
// the graph reports; the open command (OpenMenuClick, OpenStream,
// RenderFilter) turns a chosen file into a byte stream, wraps it in the
// source filter and renders it, by the steps it shares with fluvora-play
// (player/source_open.h). File > Open URL (OpenUrlMenuClick) does the
// same for an http(s) URL entered in TOpenUrlDialog, which remembers the
// last ones: the same clear, the same compressed choice (the whole body
// downloaded into the compressed copy, under the same progress dialog),
// the same render, and no play. The URL's first response and the bytes
// the render's probing reads come in on TUrlOpen's thread first, so the
// window's thread does not wait for the network: meanwhile the read-out
// says "Buffering… N %" and Stop, close or another open give the open up
// at once; so does the read-out during play while a read waits long. OpenAndPlay runs the open command's steps
// after the dialog for a file or URL named elsewhere (the command line, a
// drop on the window) and then plays it; the keys live in TPlayerKeys, the
// drop in TFileDrop. Each line of the event log goes to stdout as well.
// What the window remembers between runs (settings, File > Recent, where
// each file was left) is TWindowMemory's; the handlers call its hooks.
//
// The play list (TPlayListControl, with its View menu and window): the
// command line's files, a drop's and File > Open's file make the list;
// the graph's EC_COMPLETE hands it the end of each file.
//
// The Audio menu lists the open file's audio tracks ("N: language title
// (codec)"), the one that plays checked; it is disabled with nothing open
// and filled again after every open. Choosing an entry (or TPlayerKeys'
// '#', which cycles) switches tracks where playback stands: the graph is
// stopped, the chain behind the old track's pin goes and the new pin is
// rendered (SwitchAudioTrack), then the graph seeks back to the position it
// had and returns to its state (running, paused or stopped). The Subtitles
// menu after it is TSubtitleMenu's, filled with the Audio menu.
//
// The desktop: the title bar names the open file before the caption
// ("NAME — Fluvora example"; the caption alone with nothing open); the
// window is an MPRIS2 player on the session bus (TMprisService) and keeps
// the screen on while video plays, the machine awake while sound alone
// plays (TIdleInhibitor). Both follow Playback(), brought up to date after
// every handler that may change it, every seek and the graph's end and
// error events; with no session bus neither does anything.
//
// Threads: everything here runs on the main thread, but for a URL open's
// own thread (TUrlOpen), which only posts its end back to the window.
// Graph events and the seek bar's ticks arrive on it through the components. The window takes no
// lock. While a compressed copy is made (OpenStream) the window handles its
// events from inside the open, under a window-modal progress dialog that
// keeps the user's input away from the rest of the window; an open that
// arrives meanwhile by another road (a drop) is ignored.
//
// Errors: no handler catches (a cancelled compressed copy is no error: the
// open command ends quietly). Widget signals reach the handlers through
// queued connections, so an exception leaves a handler straight into the
// application's top-level handler (TFluvoraApplication::notify) without
// unwinding through a widget's own event code; the window stays usable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QIcon>
#include <QLocale>
#include <QRect>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "platform/dshow/dshow.h"
#include "platform/qt/filter_graph_component.h"
#include "player/source_stream.h"
#include "player/url_dialog.h"
#include "player/url_open.h"
#include "player/url_copy_progress.h"
#include "ui_play_win.h"  // generated from play_win.ui

class QActionGroup;
class QTimer;
class QFileDialog;
class TFileDrop;
class TFrameStep;
class TFileStream;
class TIdleInhibitor;
class TMprisService;
class TPlayerKeys;
class TSpeedMenu;
class TSubtitleMenu;
class TWindowMemory;
class TPlayListControl;

// The open-file dialog. Filter uses the "description|patterns|..." form;
// Execute shows a QFileDialog with the matching Qt name filters, the first
// selected, unless Chooser replaces it (tests): Chooser returns the chosen
// path, or an empty string for a cancel.
struct TOpenDialog {
  QString Filter;
  QString FileName;
  QString Folder;  // where the dialog starts; empty: Qt's choice
  std::function<QString(QWidget* parent, const QStringList& nameFilters)> Chooser;

  // True with FileName set when a file was chosen.
  bool Execute(QWidget* parent);
  // What Execute sets on the dialog it shows: the name filters, shown by
  // their descriptions alone, the first one selected, and Folder.
  void SetUp(QFileDialog& dialog) const;
};

// "*.mpeg;*.mpg|*.mpeg;*.mpg|*.*|*.*" -> {"*.mpeg;*.mpg (*.mpeg *.mpg)",
// "*.* (*)"}: each entry keeps its description, its patterns split at ';'.
// "*.*" lists every file, as it does on the system the filter string comes
// from (Qt would otherwise ask for a dot in the name).
QStringList NameFiltersFrom(const QString& filter);

// The long time format of locale with any time-zone part removed.
QString LongTimeFormat(const QLocale& locale);
// ms as a time of day (ms / 86,400,000 of a day, wrapping past midnight) in
// that format: 83,000 -> "00:01:23" with "HH:mm:ss".
QString TimeOfDayText(std::uint32_t ms, const QLocale& locale = QLocale());

// The outer geometry the window starts with: stated where it lies within
// available (a screen's available area); otherwise its size, shrunk to fit
// when it must, centred on available.
QRect StartGeometry(const QRect& stated, const QRect& available);

// What the window plays, as the desktop is told it. Playing means the
// graph runs short of the end; at the end, after an error that aborted
// playback and with nothing open it is stopped.
struct TPlayback {
  enum TStatus { kStopped, kPaused, kPlaying };
  TStatus Status = kStopped;
  QString File;            // the open file's full path or URL; empty with none
  bool HasVideo = false;   // the video renderer is connected
  std::int64_t PositionMs = 0, DurationMs = 0;
};

class TFormPlayWin : public QMainWindow, public Ui_TFormPlayWin {
  Q_OBJECT

 public:
  explicit TFormPlayWin(QWidget* parent = nullptr);
  ~TFormPlayWin() override;

  // Non-visual components.
  std::unique_ptr<TFilterGraph> FilterGraph;
  TOpenDialog OpenDialog;
  TOpenUrlDialog OpenUrlDialog;
  std::vector<QIcon> ImageList;  // the ten glyphs, in index order
  // The first bytes of a URL that its open waits for before the render
  // (kUrlOpenHead; the tests take less of their small files).
  std::int64_t UrlOpenHead = kUrlOpenHead;

  // Handlers.
  void FormCreate(QObject* Sender);
  void btPlayClick(QObject* Sender);
  void btPauseClick(QObject* Sender);
  void btStopClick(QObject* Sender);
  void btFullScreenClick(QObject* Sender);
  void SoundLevelChange(QObject* Sender);
  void TrackBarTimer(QObject* Sender, std::uint32_t CurrentPos, std::uint32_t StopPos);
  void FilterGraphDSEvent(QObject* Sender, LONG Event, LONG_PTR Param1, LONG_PTR Param2);
  void ExitMenuClick(QObject* Sender);
  void FormCloseQuery(QObject* Sender, bool& CanClose);
  void OpenMenuClick(QObject* Sender);
  // File > Open URL: the URL dialog, then the open command's steps for the
  // URL entered. Text that is not an http:// or https:// URL raises (an
  // error box) before anything else is done; a cancel does nothing.
  void OpenUrlMenuClick(QObject* Sender);

  // The open command's steps after the dialog for FileName (a path as the
  // user gave it, or an http(s) URL), then, with Play, Play once a source
  // is in the graph. Errors raise as the open command's do.
  void OpenAndPlay(const QString& FileName, bool Play = true);
  // Appends text to the event log as a line of its own (and to stdout).
  void LogLine(const QString& text);
  // File > Recent's entry for FileName: the open command's steps after the
  // dialog, no play.
  void RecentFileClick(const QString& FileName);

  // Playback > Step Forward, Step Back ('.', ','): one frame on or back
  // (TFrameStep), pausing first; the read-out shows the new picture's time.
  void StepFrameClick(bool Back);
  // Playback > Screenshot ('s'): player/screenshot.h; the event log says where.
  void ScreenshotClick();
  QAction* StepForward1;  // the Playback menu's items; owned by the window
  QAction* StepBack1;
  QAction* Screenshot1;

  // Audio > entry Track (from 0, the order of the menu): see above. Nothing
  // for the track that already plays or one the menu does not list; a
  // render that fails raises, with the other audio tracks taken out.
  void AudioTrackClick(std::size_t Track);
  // The checked entry of the Audio menu; none while it lists nothing.
  std::optional<std::size_t> CurrentAudioTrack() const;

  // A URL open waits for the network (see OpenUrl).
  bool Opening() const { return static_cast<bool>(FUrlOpen); }

  TPlayback Playback();
  TPlayerKeys& Keys() { return *FKeys; }
  TSubtitleMenu& Subtitles() { return *FSubtitles; }
  TSpeedMenu& Speed() { return *FSpeed; }
  TWindowMemory& Memory() { return *FMemory; }
  TPlayListControl& PlayList() const { return *FPlayList; }
  // Null when the window has none (no session bus).
  TMprisService* Mpris() const { return FMpris.get(); }
  TIdleInhibitor* Inhibitor() const { return FInhibitor.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Builds the source filter for an open: given the compressed copy's
  // progress callback (empty unless compressed), it returns the filter.
  using TSourceBuild = std::function<TComPtr<IBaseFilter>(const TCopyProgress& progress)>;

  void OpenFile(const QString& FileName);
  // Starts the open of Url on TUrlOpen's thread and returns; UrlOpened
  // goes on with it on this thread once it is in. Meanwhile the read-out
  // says "Buffering… N %", and Stop, close or another open give it up
  // (CancelUrlOpen) at once.
  void OpenUrl(const QString& Url);
  void UrlOpened(std::uint64_t Serial);
  void CancelUrlOpen();
  // The read-out while the source's stream waits for the network (at once
  // during an open, after kBufferingShownAfter during play); empty else.
  QString BufferingReadOut();
  // Clears the graph for an open; false while another open makes its copy.
  bool StartOpen();
  void OpenStream(std::unique_ptr<TFileStream> Stream, bool Compressed);
  // OpenStream's work for any source: builds the filter (under the progress
  // dialog, naming Name, when Compressed) and renders it.
  void OpenSource(const QString& Name, bool Compressed, const TSourceBuild& Build);
  void RenderFilter(IBaseFilter* Filter);
  // Play at the end of the media starts again from its beginning.
  void RewindAtEnd();
  // The source filter is in the graph.
  bool HasSource();
  // The source filter, or null.
  TComPtr<IBaseFilter> SourceFilter();
  // Lists the audio tracks behind the source in the Audio menu.
  void FillAudioMenu();
  // The title for FFile.
  void ShowTitle();
  // On the way out of a handler that opened a dialog: a full-screen picture
  // is raised again and gets the keyboard back. Never raises.
  struct TFullScreenBackOnExit {
    TFormPlayWin& Form;
    ~TFullScreenBackOnExit();
  };
  // Tells the desktop services what Playback() now is. Runs from
  // destructors on the way out of handlers: never raises.
  void UpdateDesktop() noexcept;
  struct TUpdateDesktopOnExit {
    TFormPlayWin& Form;
    ~TUpdateDesktopOnExit() { Form.UpdateDesktop(); }
  };

  bool FPlaced = false;  // the starting outer geometry has been applied
  bool FCopying = false; // OpenStream is making a compressed copy
  std::unique_ptr<TPlayerKeys> FKeys;
  std::unique_ptr<TFrameStep> FFrameStep;
  std::unique_ptr<TFileDrop> FDrop;
  std::unique_ptr<TPlayListControl> FPlayList;
  QActionGroup* FAudioTracks;  // the Audio menu's entries, one checked; owned by the window
  TSubtitleMenu* FSubtitles;   // the Subtitles menu (player/subtitle_menu.h); owned by the window
  TSpeedMenu* FSpeed;          // the Speed menu (player/speed_menu.h); owned by the window
  QString FCaption;       // the form's caption, "Fluvora example"
  QString FFile;          // the open file (see TPlayback::File)
  bool FAborted = false;  // an error ended playback since the last open or Play
  std::unique_ptr<TIdleInhibitor> FInhibitor;
  std::unique_ptr<TMprisService> FMpris;
  std::unique_ptr<TWindowMemory> FMemory;
  // The URL open under way, and what it was asked for.
  std::unique_ptr<TUrlOpen> FUrlOpen;
  std::uint64_t FUrlOpens = 0;  // opens started: a late word from an earlier one is stale
  bool FUrlCompressed = false;
  bool FPlayWhenOpened = false;  // OpenAndPlay's: Play once the open is in
  QTimer* FBuffering;            // the read-out's ticks during a URL open; owned by the window
  std::unique_ptr<TUrlCopyProgress> FUrlCopyProgress;  // while a URL's compressed copy is made
  std::shared_ptr<THttpWatch> FWatch;  // the URL source's stream, while it is the source
};
