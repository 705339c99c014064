#include "player/player_settings.h"

#include <filesystem>
#include <system_error>

#include <QFile>
#include <QSettings>
#include <QVariant>

namespace {

constexpr const char* kFolderKey = "OpenDialog/Folder";
constexpr const char* kCompressedKey = "OpenDialog/Compressed";
constexpr const char* kGeometryKey = "Window/OuterGeometry";
constexpr const char* kRecentFilesKey = "RecentFiles";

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
  const QSettings::Status status = FSettings->status();
  if (status == QSettings::NoError) return;
  const QString path = FSettings->fileName();
  // QSettings leaves a file it could not read alone (it writes nothing
  // over it), so it has to go before defaults can be written in its place.
  FSettings.reset();
  const bool moved = MoveAside(path);
  FSettings = std::make_unique<QSettings>(Name(), Name());
  FProblem = QStringLiteral("Settings file %1 was replaced with defaults: %2").arg(path, StatusText(status));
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
