// The window program's command line:
//
//   fluvora [--compressed] [FILE|URL]
//
// FILE, or an argument that starts with http:// or https:// (a URL), is
// opened at start-up through the open command's steps after the dialog and
// played (TFormPlayWin::OpenAndPlay); --compressed ticks "Use compressed
// stream" first, so that FILE (and every later open until the item is
// unticked) goes through the compressed copy. --help and --version
// print to stdout and exit 0; a wrong command line is named on stderr and
// exits 2. All of it is settled before the application object exists, so
// it needs no display; Qt's own options are not taken (its settings come
// from the environment: QT_QPA_PLATFORM, QT_SCALE_FACTOR, ...).
//
// Threads: main thread only.
#pragma once

#include <optional>

#include <QString>

class TFormPlayWin;

struct TWindowStart {
  bool Compressed = false;
  QString File;  // a path or a URL; empty: none
};

// The start, or nothing when the program is done (exitCode says how).
std::optional<TWindowStart> ParseWindowCommandLine(int argc, const char* const* argv, int& exitCode);

// Applies start to form: the compressed choice at once, the file's open
// from the event loop (where its errors reach the top-level handler).
void ApplyWindowStart(TFormPlayWin& form, const TWindowStart& start);
