// The window's screenshot ('s'): the picture the video renderer shows, at
// the video's own size (the decoder's output, not the window's scaled
// copy, and without the subtitles blended over it in the window), saved as
// a PNG into the user's pictures folder.
//
// The folder: XDG_PICTURES_DIR from $XDG_CONFIG_HOME/user-dirs.dirs
// (~/.config when unset), else Qt's pictures location, else $HOME; made
// when missing. The name: the media file's name without its extension,
// then the picture's time, "NAME_00-01-23.456.png"; a name in use gets a
// number, "NAME_00-01-23.456_2.png", and the file is created only if it
// does not exist, so nothing is overwritten.
//
// Threads: main thread (the graph's control thread). The picture is copied
// on it and converted to RGB in the same pass, under the renderer's
// presentation lock (its streaming thread waits that long).
#pragma once

#include <cstdint>

#include <QImage>
#include <QString>

#include "platform/dshow/dshow.h"

// The folder as above; home and configHome stand for $HOME and
// $XDG_CONFIG_HOME (empty: unset).
QString PicturesFolder(const QString& home, const QString& configHome);
// The folder for this process's environment.
QString PicturesFolder();

// "NAME_HH-MM-SS.mmm" for the media file mediaFile (a path or URL) at ms.
QString ScreenshotStem(const QString& mediaFile, std::int64_t ms);

struct TScreenshotResult {
  bool Saved = false;
  QString Path;     // the file written, when saved
  QString LogLine;  // "Screenshot saved to PATH" or "Screenshot failed: REASON"
};

// Writes image into folder as stem.png (or stem_N.png).
TScreenshotResult SaveScreenshot(const QImage& image, const QString& folder, const QString& stem);

// The picture graph's video renderer shows, saved into PicturesFolder()
// under the name of mediaFile and the picture's time.
TScreenshotResult TakeScreenshot(IFilterGraph* graph, const QString& mediaFile);
