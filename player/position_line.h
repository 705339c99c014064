// TPositionLine: the headless player's output. The position read-out and
// the graph's event lines go to one FILE. On a terminal (InPlace) the
// read-out is one line rewritten in place with a carriage return: an event
// line takes its place and the read-out is drawn again below it, and
// Finish ends it with a newline. Otherwise every read-out is a line of its
// own, as scripts that read the output expect.
//
// Threads: main thread only; it takes no lock. Every call flushes the FILE,
// so that a reader at the other end of a pipe sees each line as it comes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class TPositionLine {
 public:
  // out is not owned and must outlive this object.
  TPositionLine(std::FILE* out, bool inPlace) : FOut(out), FInPlace(inPlace) {}
  ~TPositionLine() { Finish(); }
  TPositionLine(const TPositionLine&) = delete;
  TPositionLine& operator=(const TPositionLine&) = delete;

  // True when out is a terminal.
  static bool IsTerminal(std::FILE* out);

  bool InPlace() const { return FInPlace; }
  // The read-out (one line, no newline in text).
  void Show(const std::string& text);
  // A line of its own (an event), above the read-out.
  void Print(const std::string& text);
  // Takes the read-out off the screen (before output to another FILE on
  // the same terminal); the next Show draws it again.
  void Clear();
  // Ends the read-out's line; later output starts on a line of its own.
  void Finish();

 private:
  void Draw(const std::string& text);

  std::FILE* const FOut;
  const bool FInPlace;
  std::string FShown;  // the read-out on the screen now (in place); empty when none
  std::string FLast;   // the read-out to draw again after an event line; empty after Finish
};
