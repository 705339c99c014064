#include "player/player_settings.h"

#include <filesystem>
#include <system_error>

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QSettings>
#include <QVariant>

namespace {

constexpr const char* kFolderKey = "OpenDialog/Folder";
constexpr const char* kCompressedKey = "OpenDialog/Compressed";
constexpr const char* kGeometryKey = "Window/OuterGeometry";
constexpr const char* kRecentFilesKey = "RecentFiles";

// Past this a file is no settings file of ours (a hundred recent paths
// take a few tens of kilobytes).
constexpr qint64 kMaxSettingsBytes = 4 * 1024 * 1024;

// What is wrong with the settings file at path, before QSettings reads it;
// empty when nothing is (a missing file is no fault). QSettings writes
// UTF-8 text, so other bytes, or control characters but tabs and line
// ends, mean the file is damaged or something else altogether. (QSettings'
// own verdict is not enough: within one process it may answer from a copy
// of the file it read before.)
QString SettingsFileProblem(const QString& path) {
  QFile file(path);
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly) || QFileInfo(path).isDir()) return QStringLiteral("it cannot be read");
  const QByteArray bytes = file.read(kMaxSettingsBytes + 1);
  if (bytes.size() > kMaxSettingsBytes) return QStringLiteral("it is too large to be a settings file");
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
      return QStringLiteral("not in the settings format");
  QStringDecoder utf8(QStringDecoder::Utf8);
  (void)QString(utf8(bytes));
  if (utf8.hasError()) return QStringLiteral("not in the settings format");
  return {};
}

QString StatusText(QSettings::Status status) {
  return status == QSettings::FormatError ? QStringLiteral("not in the settings format")
                                          : QStringLiteral("it cannot be read");
}

}  // namespace

bool MoveAside(const QString& path) {
  namespace fs = std::filesystem;
  const fs::path from(QFile::encodeName(path).toStdString());
  fs::path to = from;
  to += ".bad";
  std::error_code error;
  fs::remove_all(to, error);
  fs::rename(from, to, error);
  if (error) fs::remove_all(from, error);
  return !fs::exists(fs::symlink_status(from, error));
}

QStringList CleanRecent(QStringList list, qsizetype keep) {
  list.removeAll(QString());
  list.removeDuplicates();
  if (list.size() > keep) list.resize(keep);
  return list;
}

QStringList WithRecent(QStringList list, const QString& entry, qsizetype keep) {
  list.removeAll(entry);
  list.prepend(entry);
  return CleanRecent(std::move(list), keep);
}

TPlayerSettings::TPlayerSettings() : FSettings(std::make_unique<QSettings>(Name(), Name())) {
  const QString path = FSettings->fileName();
  QString problem = SettingsFileProblem(path);
  if (problem.isEmpty() && FSettings->status() != QSettings::NoError) problem = StatusText(FSettings->status());
  if (problem.isEmpty()) return;
  // QSettings leaves a file it could not read alone (it writes nothing
  // over it), so it has to go before defaults can be written in its place.
  FSettings.reset();
  const bool moved = MoveAside(path);
  FSettings = std::make_unique<QSettings>(Name(), Name());
  FProblem = QStringLiteral("Settings file %1 was replaced with defaults: %2").arg(path, problem);
  if (!moved || FSettings->status() != QSettings::NoError)
    FProblem += QStringLiteral("; it could not be moved aside, and settings will not be kept");
  else if (QFile::exists(path + QStringLiteral(".bad")))
    FProblem += QStringLiteral(" (the old one is %1.bad)").arg(path);
}

TPlayerSettings::~TPlayerSettings() = default;

QString TPlayerSettings::Name() { return QStringLiteral("fluvora"); }

QString TPlayerSettings::FileName() const { return FSettings->fileName(); }

QString TPlayerSettings::LastFolder() const { return FSettings->value(QLatin1String(kFolderKey)).toString(); }

void TPlayerSettings::SetLastFolder(const QString& folder) { Set(QLatin1String(kFolderKey), folder); }

bool TPlayerSettings::Compressed() const {
  const QVariant value = FSettings->value(QLatin1String(kCompressedKey));
  // Anything but a truth value written by us ("true"/"false") is the default.
  return value.toString() == QLatin1String("true");
}

void TPlayerSettings::SetCompressed(bool compressed) { Set(QLatin1String(kCompressedKey), compressed); }

std::optional<QRect> TPlayerSettings::OuterGeometry() const {
  const QVariant value = FSettings->value(QLatin1String(kGeometryKey));
  if (value.typeId() != QMetaType::QRect) return std::nullopt;
  const QRect outer = value.toRect();
  if (!outer.isValid()) return std::nullopt;
  return outer;
}

void TPlayerSettings::SetOuterGeometry(const QRect& outer) { Set(QLatin1String(kGeometryKey), outer); }

QStringList TPlayerSettings::RecentFiles() const {
  return CleanRecent(FSettings->value(QLatin1String(kRecentFilesKey)).toStringList(), kRecentFiles);
}

void TPlayerSettings::AddRecentFile(const QString& path) {
  Set(QLatin1String(kRecentFilesKey), WithRecent(RecentFiles(), path, kRecentFiles));
}

void TPlayerSettings::ClearRecentFiles() {
  FSettings->remove(QLatin1String(kRecentFilesKey));
  FSettings->sync();
}

void TPlayerSettings::Set(const QString& key, const QVariant& value) {
  FSettings->setValue(key, value);
  FSettings->sync();
}
