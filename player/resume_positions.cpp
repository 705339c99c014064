/*
 * Remembers where playback of each file stopped, in a small text file read on the first Find or
 * Save and rewritten whole after a change. Entries run from oldest to newest, in memory and on
 * disk, and the order alone decides which are dropped when there are too many. A file is known by
 * path, size and modification time together. Problems are not thrown but kept as text until
 * TakeProblem collects them.
 */
#include "player/resume_positions.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include "player/player_settings.h"

namespace {

constexpr const char* kHeader = "fluvora positions 1";
// Longer lines are no entry of ours (a path is at most PATH_MAX bytes, three
// characters each when encoded).
constexpr qint64 kMaxLine = 16 * 1024;

// One line of the file: "POSITION_MS SIZE MTIME_NS PATH\n"; none when it is
// not one.
std::optional<std::pair<TFileIdentity, std::int64_t>> ParseEntry(const QByteArray& line) {
  // A line cut short, by the length limit or by the end of the file, has no newline and is
  // refused, so half a path is never taken for a whole one.
  if (!line.endsWith('\n')) return std::nullopt;
  const QList<QByteArray> fields = line.trimmed().split(' ');
  // Splitting at spaces is enough because Write percent-encodes those in the path: "/a b.mkv" is
  // stored as "/a%20b.mkv".
  if (fields.size() != 4) return std::nullopt;
  bool positionOk = false, sizeOk = false, modifiedOk = false;
  const qlonglong position = fields[0].toLongLong(&positionOk);
  const qlonglong size = fields[1].toLongLong(&sizeOk);
  const qlonglong modified = fields[2].toLongLong(&modifiedOk);
  const QString path = QFile::decodeName(QByteArray::fromPercentEncoding(fields[3]));
  if (!positionOk || position <= 0 || !sizeOk || size < 0 || !modifiedOk || QDir::isRelativePath(path))
    return std::nullopt;
  return std::pair{TFileIdentity{path, size, modified}, static_cast<std::int64_t>(position)};
}

}  // namespace

std::optional<TFileIdentity> TFileIdentity::Of(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  struct stat about {};
  // stat follows symbolic links while the path is kept as given, so a link and its target have
  // separate entries. Directories and devices have no identity.
  if (::stat(QFile::encodeName(absolute).constData(), &about) != 0 || !S_ISREG(about.st_mode)) return std::nullopt;
  return TFileIdentity{absolute, static_cast<std::int64_t>(about.st_size),
                       static_cast<std::int64_t>(about.st_mtim.tv_sec) * 1'000'000'000 + about.st_mtim.tv_nsec};
}

TResumePositions::TResumePositions(QString fileName) : FFileName(std::move(fileName)) {}

QString TResumePositions::DefaultFileName() {
  // XDG base directories: a relative XDG_STATE_HOME is invalid
  // and ignored.
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.local/state");
  return base + QStringLiteral("/fluvora/positions");
}

bool TResumePositions::Worth(std::int64_t positionMs, std::int64_t durationMs) {
  if (durationMs < kMinDurationMs || positionMs <= 0) return false;
  // The larger margin wins: the fixed one for shorter files, the percentage for longer ones. A
  // position exactly at the margin no longer counts.
  const std::int64_t margin = std::max(kEndMarginMs, durationMs * kEndPercent / 100);
  return positionMs < durationMs - margin;
}

std::optional<std::int64_t> TResumePositions::Find(const TFileIdentity& file) {
  Load();
  for (const TEntry& entry : FEntries)
    if (entry.File == file) return entry.PositionMs;
  return std::nullopt;
}

void TResumePositions::Save(const TFileIdentity& file, std::int64_t positionMs, std::int64_t durationMs) {
  Load();
  const auto found = std::find_if(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return e.File == file; });
  const bool worth = Worth(positionMs, durationMs);
  // A position not worth keeping still goes on when the file has an entry: the entry is erased
  // below, so a file played to its end is forgotten.
  if (found == FEntries.end() && !worth) return;
  if (found != FEntries.end()) {
    // Unchanged and already the newest: nothing to write.
    if (worth && found->PositionMs == positionMs && found + 1 == FEntries.end()) return;
    FEntries.erase(found);
  }
  if (worth) {
    // Saving again moves an entry to the newest place: with A, B, C held, saving A gives B, C, A.
    FEntries.push_back({file, positionMs});
    KeepNewest();
  }
  Write();
}

QString TResumePositions::TakeProblem() { return std::exchange(FProblem, QString()); }

void TResumePositions::Load() {
  if (FLoaded) return;
  // Set before reading, so that a file that fails to load is not tried again and later calls work
  // from the entries in memory.
  FLoaded = true;
  QFile in(FFileName);
  if (!in.exists()) return;
  QString problem;
  int dropped = 0;
  if (!in.open(QIODevice::ReadOnly) || QFileInfo(FFileName).isDir()) {
    problem = QStringLiteral("it cannot be read");
  } else if (in.readLine(kMaxLine).trimmed() != kHeader) {
    problem = QStringLiteral("it is not a positions file");
  } else {
    while (!in.atEnd()) {
      const auto entry = ParseEntry(in.readLine(kMaxLine));
      if (!entry) {
        ++dropped;
        continue;
      }
      FEntries.push_back({entry->first, entry->second});
    }
    // A file saved twice (which this writer never writes) counts once, at
    // its later place.
    QSet<QString> seen;
    std::vector<TEntry> unique;
    // Walks from the newest entry back, so the later of two equal ones is met first and kept: A,
    // B, A is collected as A, B and reversed to B, A.
    for (auto e = FEntries.rbegin(); e != FEntries.rend(); ++e)
      if (const QString key = e->File.Path + QLatin1Char('\n') + QString::number(e->File.Size) + QLatin1Char('\n') +
                              QString::number(e->File.ModifiedNs);
          !seen.contains(key)) {
        seen.insert(key);
        unique.push_back(*e);
      }
    std::reverse(unique.begin(), unique.end());
    FEntries = std::move(unique);
    if (dropped > 0) problem = QStringLiteral("%1 unreadable entries were dropped").arg(dropped);
  }
  in.close();
  KeepNewest();
  // Entries cut by KeepNewest alone are no problem; the file keeps them until the next write.
  if (problem.isEmpty()) return;
  // The file as it was stays beside the new one for whoever wants to look.
  MoveAside(FFileName);
  // A successful Write clears FLastProblem but not FProblem, so this message still reaches
  // TakeProblem.
  Report(QStringLiteral("Positions file %1 was replaced: %2").arg(FFileName, problem));
  Write();
}

void TResumePositions::Write() {
  const QString folder = QFileInfo(FFileName).absolutePath();
  QSaveFile out(FFileName);
  QByteArray text = QByteArray(kHeader) + '\n';
  for (const TEntry& entry : FEntries)
    text += QByteArray::number(static_cast<qlonglong>(entry.PositionMs)) + ' ' +
            QByteArray::number(static_cast<qlonglong>(entry.File.Size)) + ' ' +
            QByteArray::number(static_cast<qlonglong>(entry.File.ModifiedNs)) + ' ' +
            QFile::encodeName(entry.File.Path).toPercentEncoding("/") + '\n';
  // QSaveFile writes to a temporary file and replaces the real one only on commit, so a failure at
  // any step leaves the previous file whole. The entries stay in memory, and the next write tries
  // them all again.
  if (!QDir().mkpath(folder) || !out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
    Report(QStringLiteral("Positions could not be saved to %1: %2").arg(FFileName, out.errorString()));
    return;
  }
  // After a success, the same failure counts as new and is reported again.
  FLastProblem.clear();
}

void TResumePositions::KeepNewest() {
  if (FEntries.size() > kMaxEntries)
    FEntries.erase(FEntries.begin(), FEntries.begin() + static_cast<std::ptrdiff_t>(FEntries.size() - kMaxEntries));
}

void TResumePositions::Report(const QString& problem) {
  // FLastProblem outlives TakeProblem, so a failure repeated at each save is told once, not every
  // time.
  if (problem == FLastProblem) return;
  FProblem = FLastProblem = problem;
}
