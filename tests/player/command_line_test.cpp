// The programs' command line: options with and without values, the short
// form, "--" and "-", the faults it names, and the help layout.
#include "player/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each row gives the long name, the short form, the name of the value and the help text. A filled
// third field makes the option take a value, and that name appears in both the help and the "needs
// a value" error.
constexpr TOptionSpec kOptions[] = {
    {"--compressed", "", "", "compressed"},
    {"--seek", "", "SECONDS", "seek"},
    {"--help", "-h", "", "help"},
};

TCommandLine Parse(std::vector<const char*> args) {
  // ParseCommandLine skips the first argument as the program's name, so an empty row still gives
  // no files. The vector is a copy, which leaves the caller's row unchanged for the trace.
  args.insert(args.begin(), "prog");
  return ParseCommandLine(kOptions, static_cast<int>(args.size()), args.data());
}

using TOptions = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(CommandLineTest, SplitsOptionsAndFiles) {
  struct TRow {
    std::vector<const char*> Args;
    TOptions Options;
    std::vector<std::string> Files;
  };
  // "--seek=" yields an empty value without an error, while a short form is recorded under its
  // long name, so "-h" is stored as "--help".
  const TRow rows[] = {
      {{}, {}, {}},
      {{"a.mpg"}, {}, {"a.mpg"}},
      {{"--compressed", "a.mpg"}, {{"--compressed", ""}}, {"a.mpg"}},
      {{"a.mpg", "--compressed"}, {{"--compressed", ""}}, {"a.mpg"}},
      {{"--seek", "2.5", "a"}, {{"--seek", "2.5"}}, {"a"}},
      {{"--seek=2.5", "a"}, {{"--seek", "2.5"}}, {"a"}},
      {{"--seek="}, {{"--seek", ""}}, {}},
      {{"--seek", "--compressed"}, {{"--seek", "--compressed"}}, {}},  // a value is taken as it comes
      {{"-h"}, {{"--help", ""}}, {}},
      {{"--", "--compressed", "-h"}, {}, {"--compressed", "-h"}},
      {{"-", "b"}, {}, {"-", "b"}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.Args));
    const TCommandLine line = Parse(row.Args);
    EXPECT_EQ(line.Error, "");
    EXPECT_EQ(line.Options, row.Options);
    EXPECT_EQ(line.Files, row.Files);
  }
  // A repeated option is not an error, and Value gives the last one.
  const TCommandLine twice = Parse({"--seek", "1", "--seek", "2", "--compressed"});
  EXPECT_EQ(twice.Value("--seek"), "2");
  EXPECT_TRUE(twice.Has("--compressed"));
  EXPECT_FALSE(twice.Has("--help"));
  // An absent option gives nullopt, which stays distinct from an option present with an empty
  // value.
  EXPECT_EQ(twice.Value("--help"), std::nullopt);
}

TEST(CommandLineTest, NamesWhatIsWrongAndStopsThere) {
  struct TRow {
    std::vector<const char*> Args;
    const char* Error;
  };
  // A long option is cut at "=" before it is looked up, so "--bogus=1" is reported as '--bogus'. A
  // short one is matched whole, so the error keeps '-h=1'. Case matters too.
  const TRow rows[] = {
      {{"--bogus", "a"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"--compressed=yes"}, "option '--compressed' takes no value"},
      {{"-h=1"}, "unknown option '-h=1'"},
      {{"a", "--seek"}, "option '--seek' needs a value (SECONDS)"},
      {{"--Compressed"}, "unknown option '--Compressed'"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.Args));
    EXPECT_EQ(Parse(row.Args).Error, row.Error);
  }
  // Nothing after the fault is taken.
  const TCommandLine line = Parse({"--bogus", "--compressed", "file"});
  // Both later arguments would be accepted on their own, so the empty lists show that parsing
  // ended at the fault.
  EXPECT_TRUE(line.Options.empty());
  EXPECT_TRUE(line.Files.empty());
}

TEST(CommandLineTest, HelpListsEveryOptionInOneColumn) {
  // The widest left part, "      --seek SECONDS", takes 20 characters. Two spaces follow it, so
  // every description starts after 22.
  EXPECT_EQ(OptionsHelp(kOptions),
            "      --compressed    compressed\n"
            "      --seek SECONDS  seek\n"
            "  -h, --help          help\n");
  EXPECT_EQ(HelpPage("prog FILE", "Does it.\n", kOptions, "More.\n"),
            "Usage: prog FILE\nDoes it.\n\nOptions:\n" + OptionsHelp(kOptions) + "\nMore.\n");
  // With an empty closing text the blank line before it goes as well.
  EXPECT_EQ(HelpPage("prog", "Does it.\n", kOptions, ""), "Usage: prog\nDoes it.\n\nOptions:\n" + OptionsHelp(kOptions));
  EXPECT_EQ(VersionText("fluvora").rfind("fluvora ", 0), 0u);
  EXPECT_GT(VersionText("fluvora").size(), std::string("fluvora ").size());
}
