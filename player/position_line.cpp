/*
 * Two strings track the terminal: FShown is what the current line holds and FLast what to bring
 * back after an event line. When not in place, both stay empty, so Clear and Finish write nothing.
 */
#include "player/position_line.h"

#include <unistd.h>

bool TPositionLine::IsTerminal(std::FILE* out) { return isatty(fileno(out)) == 1; }

void TPositionLine::Show(const std::string& text) {
  if (!FInPlace) {
    std::fprintf(FOut, "%s\n", text.c_str());
    std::fflush(FOut);
    return;
  }
  FLast = text;
  Draw(text);
}

void TPositionLine::Print(const std::string& text) {
  Clear();
  std::fprintf(FOut, "%s\n", text.c_str());
  if (FInPlace && !FLast.empty()) Draw(FLast);
  std::fflush(FOut);
}

void TPositionLine::Clear() {
  if (FShown.empty()) return;
  // Blanks over what is there: a terminal without control sequences
  // (a serial console, a dumb emulator) shows a clean line too.
  std::fprintf(FOut, "\r%s\r", std::string(FShown.size(), ' ').c_str());
  FShown.clear();
  std::fflush(FOut);
}

void TPositionLine::Finish() {
  FLast.clear();
  if (FShown.empty()) return;
  std::fputc('\n', FOut);
  FShown.clear();
  std::fflush(FOut);
}

void TPositionLine::Draw(const std::string& text) {
  // Blanks wipe the tail of a longer old text: 12 characters shown and 9 new ones need 3. The
  // comparison keeps the unsigned subtraction from wrapping.
  const std::size_t covered = FShown.size() > text.size() ? FShown.size() - text.size() : 0;
  std::fprintf(FOut, "\r%s%s", text.c_str(), std::string(covered, ' ').c_str());
  FShown = text;
  std::fflush(FOut);
}
