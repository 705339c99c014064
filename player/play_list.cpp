#include "player/play_list.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

namespace {

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The run of digits or of other characters that starts at i.
QStringView RunAt(const QString& text, qsizetype i) {
  const bool digits = IsDigit(text[i]);
  qsizetype end = i;
  while (end < text.size() && IsDigit(text[end]) == digits) ++end;
  return QStringView(text).mid(i, end - i);
}

// The digit run without its leading zeros (a lone "0" stays).
QStringView Value(QStringView digits) {
  qsizetype zeros = 0;
  while (zeros + 1 < digits.size() && digits[zeros] == QLatin1Char('0')) ++zeros;
  return digits.mid(zeros);
}

// <0, 0, >0 as the digit runs a and b compare by value.
int CompareNumbers(QStringView a, QStringView b) {
  const QStringView va = Value(a), vb = Value(b);
  if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
  return va.compare(vb);
}

// Transport streams are named *.ts, which the MIME database reads as
// translation sources; the open dialog names them, so they count.
bool IsMediaName(const QMimeDatabase& mime, const QFileInfo& file) {
  const QString suffix = file.suffix().toLower();
  if (suffix == QLatin1String("ts") || suffix == QLatin1String("m2ts") || suffix == QLatin1String("mts")) return true;
  const QString type = mime.mimeTypeForFile(file, QMimeDatabase::MatchExtension).name();
  return type.startsWith(QLatin1String("video/")) || type.startsWith(QLatin1String("audio/"));
}

}  // namespace

bool NaturalLess(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  // The first pair of equal numbers written with different zeros ahead:
  // it decides only when nothing else does.
  int zeros = 0;
  while (i < a.size() && j < b.size()) {
    const QStringView ra = RunAt(a, i), rb = RunAt(b, j);
    const bool da = IsDigit(ra[0]), db = IsDigit(rb[0]);
    int c = 0;
    if (da && db) {
      c = CompareNumbers(ra, rb);
      if (c == 0 && zeros == 0 && ra.size() != rb.size()) zeros = ra.size() < rb.size() ? -1 : 1;
    } else if (da != db)
      c = da ? -1 : 1;  // a number before text, as "a1" before "ab"
    else
      c = ra.compare(rb, Qt::CaseInsensitive);
    if (c != 0) return c < 0;
    i += ra.size();
    j += rb.size();
  }
  if (i < a.size() || j < b.size()) return j < b.size();  // a prefix of the other first
  if (zeros != 0) return zeros < 0;
  return a < b;  // equal but for case: still one order
}

QStringList FolderEntries(const QString& file) {
  const QFileInfo self(file);
  const QDir folder = self.absoluteDir();
  if (!folder.exists()) return {};
  const QMimeDatabase mime;
  QStringList entries;
  for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Readable))
    if (entry == self || IsMediaName(mime, entry)) entries << entry.absoluteFilePath();
  std::sort(entries.begin(), entries.end(),
            [](const QString& x, const QString& y) { return NaturalLess(QFileInfo(x).fileName(), QFileInfo(y).fileName()); });
  return entries;
}

void TPlayList::Set(const QStringList& entries, std::optional<std::size_t> current) {
  FEntries = entries;
  FGone = !current || *current >= Size();
  FCurrent = FGone ? 0 : *current;
}

void TPlayList::Add(const QStringList& entries) { FEntries << entries; }

void TPlayList::Move(std::size_t from, std::size_t to) {
  if (from >= Size() || to >= Size() || from == to) return;
  FEntries.move(static_cast<qsizetype>(from), static_cast<qsizetype>(to));
  if (!FGone) {
    if (from == FCurrent)
      FCurrent = to;
    else if (from < FCurrent && to >= FCurrent)
      --FCurrent;
    else if (from > FCurrent && to <= FCurrent)
      ++FCurrent;
    return;
  }
  // The removed entry's place lies between FCurrent - 1 and FCurrent; an
  // entry put at FCurrent comes after it (it is the next one).
  if (from < FCurrent) --FCurrent;
  if (to < FCurrent) ++FCurrent;
}

void TPlayList::Remove(std::size_t index) {
  if (index >= Size()) return;
  FEntries.removeAt(static_cast<qsizetype>(index));
  if (!FGone && index == FCurrent)
    FGone = true;
  else if (index < FCurrent)
    --FCurrent;
}

void TPlayList::SetCurrent(std::size_t index) {
  if (index >= Size()) return;
  FCurrent = index;
  FGone = false;
}

std::optional<std::size_t> TPlayList::Current() const {
  if (FGone) return std::nullopt;
  return FCurrent;
}

std::optional<std::size_t> TPlayList::NextIndex() const {
  const std::size_t next = FGone ? FCurrent : FCurrent + 1;
  if (next >= Size()) return std::nullopt;
  return next;
}

std::optional<std::size_t> TPlayList::PreviousIndex() const {
  if (FCurrent == 0) return std::nullopt;
  return FCurrent - 1;
}
