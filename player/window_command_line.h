// The window program's command line:
//
//   fluvora [--compressed] [--folder] [FILE|URL]...
//
// FILE, or an argument that starts with http:// or https:// (a URL), is
// opened at start-up through the open command's steps after the dialog and
// played (TFormPlayWin::OpenAndPlay); several form the play list, played
// in their order from the first (TPlayListControl::Start). --compressed
// ticks "Use compressed stream" first, so that FILE (and every later open
// until the item is unticked) goes through the compressed copy; --folder
// ticks "Fill the list with the folder", so that one FILE brings the rest
// of its folder into the list. --help and --version
// print to stdout and exit 0; a wrong command line is named on stderr and
// exits 2. All of it is settled before the application object exists, so
// it needs no display; Qt's own options are not taken (its settings come
// from the environment: QT_QPA_PLATFORM, QT_SCALE_FACTOR, ...).
//
// Threads: main thread only.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

class TFormPlayWin;

struct TWindowStart {
  bool Compressed = false;
  QStringList Files;  // paths or URLs, in the play list's order; empty: none
  bool Folder = false;
};

// The start, or nothing when the program is done (exitCode says how).
std::optional<TWindowStart> ParseWindowCommandLine(int argc, const char* const* argv, int& exitCode);

// Applies start to form: the two choices at once, the play list's first
// open from the event loop (where its errors reach the top-level handler).
void ApplyWindowStart(TFormPlayWin& form, const TWindowStart& start);
