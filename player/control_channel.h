// The headless player's control channel: commands read from a file
// descriptor (fluvora-play --control: standard input), one a line, handed
// to the main thread in batches.
//
//   seek SECONDS exact|keyframe   pause   play   quit   rate X
//   step   step back              one frame on or back (pausing first)
//   audio N   sub N|off           (tracks numbered from 1, as --list-tracks shows them)
//
// ParseControlLine turns one line into a command or the reason it is not
// one; CoalesceSeeks folds every run of seeks in a row into its last one,
// so that a burst of seeks (a thumb dragged about) costs one seek.
//
// TControlReader: a thread of its own blocks in poll() on the descriptor
// and an eventfd the destructor writes to; each read's complete lines are
// queued under FLock in one piece and the owner's wake callback is called
// (outside the lock) once for them. End of file queues the last partial
// line, marks the channel closed and ends the thread; it does not end the
// program. Take() runs on the main thread and takes everything queued.
// The destructor (main thread) stops and joins the thread. The descriptor
// stays the caller's.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/com/mutex.h"

struct TControlCommand {
  enum class TKind { Seek, Pause, Play, Quit, Rate, Step, Audio, Subtitle };
  TKind Kind = TKind::Quit;
  double Seconds = 0;     // Seek: the target, 0 or more
  bool KeyFrame = false;  // Seek: to the key frame at or before the target
  double Rate = 1;        // Rate: the speed asked for
  bool Back = false;      // Step: to the frame before
  std::optional<std::size_t> Track;  // Audio, Subtitle: from 0; none: subtitles off

  friend bool operator==(const TControlCommand&, const TControlCommand&) = default;
};

// One line's meaning: a command, nothing (a blank line), or an error text.
struct TControlParse {
  std::optional<TControlCommand> Command;
  std::string Error;  // empty unless the line is not a command
};

[[nodiscard]] TControlParse ParseControlLine(std::string_view line);

// Keeps the order of the commands; of each run of seeks in a row only the
// last stays.
[[nodiscard]] std::vector<TControlCommand> CoalesceSeeks(const std::vector<TControlCommand>& commands);

class TControlReader {
 public:
  struct TBatch {
    std::vector<std::string> Lines;
    bool Closed = false;  // end of file (or a read error) was reached
  };

  // wake runs on the reader's thread after lines were queued or the
  // channel closed; it must not call Take or wait for the main thread.
  // Throws std::system_error when the eventfd or the thread cannot be made.
  TControlReader(int fd, std::function<void()> wake);
  TControlReader(const TControlReader&) = delete;
  TControlReader& operator=(const TControlReader&) = delete;
  ~TControlReader();

  // Everything queued since the last call.
  [[nodiscard]] TBatch Take();

 private:
  void ReadLoop();
  // Queues lines (and the end) under FLock, then wakes the owner.
  void Hand(std::vector<std::string> lines, bool closed);

  const int FFd;
  const std::function<void()> FWake;
  int FStop = -1;  // eventfd, set before the thread starts, closed after it ends
  TMutex FLock;
  std::vector<std::string> FLines GUARDED_BY(FLock);
  bool FClosed GUARDED_BY(FLock) = false;
  std::thread FThread;
};
