// The headless player's position line, in place (a terminal) and one line
// per read-out (a pipe), written into memory.
#include "player/position_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Runs write on a TPositionLine over a memory FILE and returns the bytes.
std::string Output(bool inPlace, const std::function<void(TPositionLine&)>& write) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  {
    TPositionLine line(out, inPlace);
    write(line);
  }  // the destructor finishes the line
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

void Session(TPositionLine& line) {
  line.Show("Position: 00:00:01");
  line.Show("Position: 00:00:02");
  line.Print("EC_COMPLETE");
  line.Show("Pos: 3");
}

}  // namespace

TEST(PositionLineTest, OnATerminalTheReadOutIsOneLineRewrittenInPlace) {
  EXPECT_EQ(Output(true, Session),
            "\rPosition: 00:00:01"
            "\rPosition: 00:00:02"
            "\r                  \r"  // the event line takes the read-out's place
            "EC_COMPLETE\n"
            "\rPosition: 00:00:02"  // drawn again below it
            "\rPos: 3            "    // a shorter text blanks the rest
            "\n");
  // Clear takes it off the screen; Finish on nothing shown writes nothing.
  EXPECT_EQ(Output(true,
                   [](TPositionLine& line) {
                     line.Show("abc");
                     line.Clear();
                     line.Clear();
                   }),
            "\rabc\r   \r");
  EXPECT_EQ(Output(true, [](TPositionLine& line) { line.Print("only events"); }), "only events\n");
  // After Finish an event line does not bring the read-out back.
  EXPECT_EQ(Output(true,
                   [](TPositionLine& line) {
                     line.Show("abc");
                     line.Finish();
                     line.Print("later");
                   }),
            "\rabc\nlater\n");
}

TEST(PositionLineTest, ElsewhereEveryReadOutIsALineOfItsOwn) {
  EXPECT_EQ(Output(false, Session), "Position: 00:00:01\nPosition: 00:00:02\nEC_COMPLETE\nPos: 3\n");
}
