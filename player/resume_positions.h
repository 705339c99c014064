// TResumePositions: where the user left each file, kept as state of the
// user's (under $XDG_STATE_HOME, else ~/.local/state: fluvora/positions),
// so that the file opens there next time.
//
// An entry is keyed on the file's identity: its absolute path, its size and
// its modification time (nanoseconds), so a file changed since (a new
// mtime or size) starts at 0 again. Only positions worth coming back to
// are kept (Worth): in a file of a minute or more, short of its last 5 %
// and its last 10 s; saving any other position forgets the file's entry.
// At most kMaxEntries are kept; the least recently saved go first.
//
// The file is text: a header line, then one entry a line, the least
// recently saved first: "POSITION_MS SIZE MTIME_NS PATH", the path
// percent-encoded (its bytes as the file system has them). It is read on
// first use (not at start-up: the window shows without it) and written
// whole, through a temporary file renamed over it, whenever an entry
// changes. A file that cannot be read, or whose header or entries do not
// parse, is moved aside to positions.bad and written again with the
// entries that did parse; TakeProblem() says so once, for the event log,
// as it does a write that failed. Nothing here raises.
//
// Threads: main thread only; it takes no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

struct TFileIdentity {
  QString Path;  // absolute
  std::int64_t Size = 0;
  std::int64_t ModifiedNs = 0;

  // The identity of the file at path now; none when it cannot be read.
  static std::optional<TFileIdentity> Of(const QString& path);
  bool operator==(const TFileIdentity&) const = default;
};

class TResumePositions {
 public:
  static constexpr std::int64_t kMinDurationMs = 60'000;
  static constexpr std::int64_t kEndMarginMs = 10'000;
  static constexpr int kEndPercent = 5;
  static constexpr std::size_t kMaxEntries = 1'000;

  // fileName: the state file (DefaultFileName() for the user's).
  explicit TResumePositions(QString fileName);

  static QString DefaultFileName();
  // True when a file of durationMs left at positionMs opens there again.
  static bool Worth(std::int64_t positionMs, std::int64_t durationMs);

  // The position saved for file, if any.
  std::optional<std::int64_t> Find(const TFileIdentity& file);
  // Keeps positionMs for file when it is Worth it, else forgets file; the
  // state file is written when that changed anything.
  void Save(const TFileIdentity& file, std::int64_t positionMs, std::int64_t durationMs);
  // What went wrong with the state file since the last call (a problem is
  // told once until another comes up); empty when nothing.
  QString TakeProblem();

 private:
  struct TEntry {
    TFileIdentity File;
    std::int64_t PositionMs = 0;
  };
  void Load();
  void Write();
  // Drops the least recently saved beyond kMaxEntries.
  void KeepNewest();
  void Report(const QString& problem);

  const QString FFileName;
  bool FLoaded = false;
  std::vector<TEntry> FEntries;  // the least recently saved first
  QString FProblem;              // not told yet
  QString FLastProblem;          // the last one told, so that a repeat stays quiet
};
