// TPlayerSettings: the window's settings in the user's configuration
// folder (QSettings, organisation and application "fluvora": under Linux
// $XDG_CONFIG_HOME/fluvora/fluvora.conf, the file that also keeps the Open
// URL dialog's recent URLs). It holds the open dialog's last folder, the
// "Use compressed stream" choice, the window's outer geometry and the
// recent files (the newest kRecentFiles, newest first, each once). The
// volume is not among them: each open shows the file's own.
//
// A settings file that cannot be read (not in the settings format, or no
// file at all but something else in its place) is moved aside to
// NAME.bad and replaced with defaults; Problem() then says so, for the
// event log. A value of the wrong kind reads as its default. Every change
// is written through at once, so that a program killed later keeps it.
//
// Threads: main thread only (QSettings is not shared across threads here);
// it takes no lock.
#pragma once

#include <memory>
#include <optional>

#include <QRect>
#include <QString>
#include <QStringList>

class QSettings;

// Moves a file (or whatever stands at path) that cannot be read out of the
// way to path.bad, an earlier path.bad going first; when that fails,
// removes it. False when something is still at path.
bool MoveAside(const QString& path);

// list with entry at its head (moved there when it was in it), empty and
// repeated entries dropped, cut to the newest keep.
QStringList WithRecent(QStringList list, const QString& entry, qsizetype keep);
// list without empty and repeated entries, cut to the first keep.
QStringList CleanRecent(QStringList list, qsizetype keep);

class TPlayerSettings {
 public:
  static constexpr qsizetype kRecentFiles = 10;

  // Opens the user's settings file (see above).
  TPlayerSettings();
  ~TPlayerSettings();
  TPlayerSettings(const TPlayerSettings&) = delete;
  TPlayerSettings& operator=(const TPlayerSettings&) = delete;

  // The organisation and application name of the settings file.
  static QString Name();
  QString FileName() const;
  // What was wrong with the settings file at the start; empty when nothing.
  const QString& Problem() const { return FProblem; }

  QString LastFolder() const;
  void SetLastFolder(const QString& folder);
  bool Compressed() const;
  void SetCompressed(bool compressed);
  // The window's outer geometry at its last close; none before the first.
  std::optional<QRect> OuterGeometry() const;
  void SetOuterGeometry(const QRect& outer);

  QStringList RecentFiles() const;
  void AddRecentFile(const QString& path);
  void ClearRecentFiles();

 private:
  void Set(const QString& key, const QVariant& value);

  std::unique_ptr<QSettings> FSettings;
  QString FProblem;
};
