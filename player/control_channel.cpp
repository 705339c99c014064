/*
 * Turns bytes from a descriptor into player commands in two stages on two threads. The reader
 * thread polls, cuts its input at newlines and queues whole lines; the queue and the closed flag
 * are what it shares with the owner, both under FLock. The owner empties the queue with Take and
 * parses the lines afterwards, off the reader's thread. Parsing keeps no state: a line's result
 * depends on that line alone.
 */
#include "player/control_channel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace {

// The views point into line, so its text must outlive them. '\r' counts as a blank, so lines
// ending in CR LF parse like the others.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

// A finite number that is the whole word.
std::optional<double> Number(std::string_view word) {
  // strtod needs a terminated string, which a view does not promise.
  const std::string text(word);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // *end refuses trailing text such as "2x", ERANGE a value too large or too small for a double,
  // isfinite the words "inf" and "nan" that strtod accepts.
  if (text.empty() || *end || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

TControlParse Fault(std::string text) { return {std::nullopt, std::move(text)}; }

}  // namespace

TControlParse ParseControlLine(std::string_view line) {
  using K = TControlCommand::TKind;
  const std::vector<std::string_view> w = Words(line);
  if (w.empty()) return {};
  const std::string_view verb = w[0];
  auto bare = [&](K kind) -> TControlParse {
    if (w.size() != 1) return Fault(std::string(verb) + " takes no arguments");
    TControlCommand c;
    c.Kind = kind;
    return {c, {}};
  };
  if (verb == "seek") {
    if (w.size() != 3) return Fault("usage: seek SECONDS exact|keyframe");
    const auto seconds = Number(w[1]);
    if (!seconds || *seconds < 0) return Fault("seek needs a number of seconds, 0 or more; not '" + std::string(w[1]) + "'");
    if (w[2] != "exact" && w[2] != "keyframe") return Fault("seek mode is exact or keyframe; not '" + std::string(w[2]) + "'");
    TControlCommand c;
    c.Kind = K::Seek;
    c.Seconds = *seconds;
    c.KeyFrame = w[2] == "keyframe";
    return {c, {}};
  }
  if (verb == "pause") return bare(K::Pause);
  if (verb == "play") return bare(K::Play);
  if (verb == "quit") return bare(K::Quit);
  if (verb == "step") {
    if (w.size() == 1) return bare(K::Step);
    if (w.size() != 2 || w[1] != "back") return Fault("usage: step [back]");
    TControlCommand c;
    c.Kind = K::Step;
    c.Back = true;
    return {c, {}};
  }
  if (verb == "audio" || verb == "sub") {
    const bool audio = verb == "audio";
    const char* usage = audio ? "usage: audio N (a track from 1)" : "usage: sub N|off (a track from 1)";
    if (w.size() != 2) return Fault(usage);
    TControlCommand c;
    c.Kind = audio ? K::Audio : K::Subtitle;
    // Track stays empty here, which means subtitles off.
    if (!audio && w[1] == "off") return {c, {}};
    const auto n = Number(w[1]);
    // The upper bound also keeps the cast below in range. "audio 3" gives Track 2.
    if (!n || *n < 1 || *n != std::floor(*n) || *n > 1e6) return Fault(usage);
    c.Track = static_cast<std::size_t>(*n) - 1;
    return {c, {}};
  }
  if (verb == "rate") {
    const auto rate = w.size() == 2 ? Number(w[1]) : std::nullopt;
    // Only the sign is checked here: "rate 8" parses, and the session refuses it by its own
    // limits.
    if (!rate || *rate <= 0) return Fault("usage: rate X (a speed above 0)");
    TControlCommand c;
    c.Kind = K::Rate;
    c.Rate = *rate;
    return {c, {}};
  }
  return Fault("unknown command '" + std::string(verb) + "'");
}

std::vector<TControlCommand> CoalesceSeeks(const std::vector<TControlCommand>& commands) {
  std::vector<TControlCommand> kept;
  for (const TControlCommand& c : commands) {
    // Only neighbours fold: seek 1, seek 2, pause, seek 3 becomes seek 2, pause, seek 3.
    if (c.Kind == TControlCommand::TKind::Seek && !kept.empty() && kept.back().Kind == TControlCommand::TKind::Seek)
      kept.back() = c;
    else
      kept.push_back(c);
  }
  return kept;
}

TControlReader::TControlReader(int fd, std::function<void()> wake) : FFd(fd), FWake(std::move(wake)) {
  FStop = eventfd(0, EFD_CLOEXEC);
  if (FStop < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  try {
    FThread = std::thread([this] { ReadLoop(); });
  } catch (...) {
    // The destructor does not run when the constructor throws, so the eventfd is closed here.
    close(FStop);
    throw;
  }
}

TControlReader::~TControlReader() {
  const std::uint64_t one = 1;
  (void)!write(FStop, &one, sizeof one);
  // Joined before the close, so the thread never polls a closed eventfd.
  FThread.join();
  close(FStop);
}

TControlReader::TBatch TControlReader::Take() {
  TMutexLock lock(FLock);
  TBatch batch;
  batch.Lines.swap(FLines);
  // Unlike the lines, the flag is not reset: every batch after the end says Closed.
  batch.Closed = FClosed;
  return batch;
}

void TControlReader::Hand(std::vector<std::string> lines, bool closed) {
  {
    TMutexLock lock(FLock);
    for (std::string& line : lines) FLines.push_back(std::move(line));
    FClosed = FClosed || closed;
  }
  FWake();
}

void TControlReader::ReadLoop() {
  // Holds the start of a line whose newline has not come yet. Reads of "pau" and "se\nplay\nst"
  // queue "pause" and "play" and leave "st".
  std::string partial;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{FFd, POLLIN, 0}, {FStop, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Hand({}, true);
      return;
    }
    // Looked at before the input, so a stop wins over commands still waiting to be read.
    if (fds[1].revents) return;  // the owner is going away
    // Hang-up and error bits count too; the read below then tells end of file or failure.
    if (!fds[0].revents) continue;
    const ssize_t n = read(FFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::vector<std::string> last;
      if (!partial.empty()) last.push_back(std::move(partial));
      Hand(std::move(last), true);
      return;
    }
    partial.append(buffer, static_cast<std::size_t>(n));
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1)
      lines.emplace_back(partial, start, end - start);
    partial.erase(0, start);
    if (!lines.empty()) Hand(std::move(lines), false);
  }
}
