// The command line of the player's programs (the window `fluvora` and the
// headless `fluvora-play`): each program describes its options in a table,
// ParseCommandLine splits argv into those options and the file names, and
// OptionsHelp lays the table out for --help. StartCommandLine is the part
// every program's start shares: --help and --version print to stdout and
// end the program with 0, a fault is named on stderr with the way to the
// help and ends it with the program's code for a wrong command line.
//
// Syntax: long options ("--seek 2" or "--seek=2"), an optional short form
// per option ("-h"), "--" ends the options (what follows are file names,
// even when they start with '-'), and a lone "-" is a file name.
//
// Threads: plain functions over the caller's data, called on the main
// thread before anything else starts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TOptionSpec {
  std::string_view Name;   // "--seek"
  std::string_view Short;  // "-h", or empty
  std::string_view Value;  // what the value is called ("SECONDS"); empty for a switch
  std::string_view Help;   // one line
};

// The two options every program takes, which StartCommandLine answers.
inline constexpr TOptionSpec kHelpOption = {"--help", "-h", "", "print this help and exit"};
inline constexpr TOptionSpec kVersionOption = {"--version", "", "", "print the version and exit"};

struct TCommandLine {
  // The options given, by their long names, in the order given; a switch
  // has an empty value.
  std::vector<std::pair<std::string, std::string>> Options;
  std::vector<std::string> Files;
  // What is wrong with the command line ("unknown option '--x'"); empty
  // when it parsed. Parsing stops at the first fault.
  std::string Error;

  bool Has(std::string_view name) const;
  // The value of the last occurrence of name.
  std::optional<std::string> Value(std::string_view name) const;
};

// argv[0] is the program and is skipped.
TCommandLine ParseCommandLine(std::span<const TOptionSpec> options, int argc, const char* const* argv);

// One line an option: "  -h, --help            print this help and exit".
std::string OptionsHelp(std::span<const TOptionSpec> options);
// A program's --help: "Usage: <usage>", about, the options, then more
// (each text ends with its own newline; more may be empty).
std::string HelpPage(std::string_view usage, std::string_view about, std::span<const TOptionSpec> options,
                     std::string_view more);

// "fluvora 0.1": the program's name and the project's version.
std::string VersionText(std::string_view program);

// Parses argv for program. With --help prints help, with --version the
// version (stdout); on a fault reports it (CommandLineFault). Returns the
// command line when the program goes on; otherwise nothing, with exitCode
// 0 after help or version and faultCode after a fault.
std::optional<TCommandLine> StartCommandLine(std::string_view program, std::span<const TOptionSpec> options,
                                             const std::string& help, int faultCode, int argc,
                                             const char* const* argv, int& exitCode);
// "<program>: <what>" and "Try '<program> --help' for more information."
// on stderr.
void CommandLineFault(std::string_view program, const std::string& what);
