/*
 * Matches argv against a table of TOptionSpec to fill a TCommandLine, and lays the same table out
 * as help text. StartCommandLine ties this together: it parses, then reports a fault, answers
 * --help or --version, or hands the parsed line on. Options are stored under their long names
 * whichever form was typed, so Has and Value must be asked for the long name.
 */
#include "player/command_line.h"

#include <algorithm>
#include <cstdio>

#ifndef FLUVORA_VERSION
#error "FLUVORA_VERSION comes from the build (the project's version)"
#endif

namespace {

// The result points into the caller's table. Only an exact match counts, so abbreviations and
// bundled short options are unknown.
const TOptionSpec* FindOption(std::span<const TOptionSpec> options, std::string_view arg) {
  for (const TOptionSpec& option : options)
    if (arg == option.Name || (!option.Short.empty() && arg == option.Short)) return &option;
  return nullptr;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

bool TCommandLine::Has(std::string_view name) const {
  return std::any_of(Options.begin(), Options.end(), [&](const auto& option) { return option.first == name; });
}

std::optional<std::string> TCommandLine::Value(std::string_view name) const {
  // Searching from the back lets a repeated option override: "--seek 2 --seek 5" yields "5".
  for (auto it = Options.rbegin(); it != Options.rend(); ++it)
    if (it->first == name) return it->second;
  return std::nullopt;
}

TCommandLine ParseCommandLine(std::span<const TOptionSpec> options, int argc, const char* const* argv) {
  TCommandLine result;
  bool optionsEnded = false;
  for (int i = 1; i < argc && result.Error.empty(); ++i) {
    const std::string_view arg = argv[i];
    // The size test comes before arg[0], so an empty argument is never indexed; it becomes a file
    // name, as a lone "-" does.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      result.Files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value" names its value in the same argument.
    const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
    // For "--seek=2", equals is 6 and the name "--seek"; with npos the whole argument is the name,
    // so "-h=1" matches no "-h".
    const std::string_view name = arg.substr(0, equals);
    const TOptionSpec* option = FindOption(options, name);
    if (!option) {
      result.Error = "unknown option " + Quoted(name);
    } else if (option->Value.empty()) {
      if (equals != std::string_view::npos)
        result.Error = "option " + Quoted(option->Name) + " takes no value";
      else
        result.Options.emplace_back(option->Name, std::string());
    } else if (equals != std::string_view::npos) {
      result.Options.emplace_back(option->Name, arg.substr(equals + 1));
    } else if (i + 1 < argc) {
      // The next argument is taken as the value even when it starts with '-', and the increment
      // keeps it from being parsed again.
      result.Options.emplace_back(option->Name, argv[++i]);
    } else {
      result.Error = "option " + Quoted(option->Name) + " needs a value (" + std::string(option->Value) + ")";
    }
  }
  return result;
}

std::string OptionsHelp(std::span<const TOptionSpec> options) {
  auto left = [](const TOptionSpec& option) {
    std::string text = option.Short.empty() ? "    " : std::string(option.Short) + ", ";
    text += option.Name;
    if (!option.Value.empty()) text += " " + std::string(option.Value);
    return text;
  };
  std::size_t width = 0;
  for (const TOptionSpec& option : options) width = std::max(width, left(option).size());
  std::string help;
  for (const TOptionSpec& option : options) {
    const std::string text = left(option);
    // The widest entry gets two spaces before its help: beside "    --version" (13 characters),
    // "-h, --help" (10) gets five.
    help += "  " + text + std::string(width - text.size() + 2, ' ') + std::string(option.Help) + "\n";
  }
  return help;
}

std::string HelpPage(std::string_view usage, std::string_view about, std::span<const TOptionSpec> options,
                     std::string_view more) {
  std::string page = "Usage: " + std::string(usage) + "\n" + std::string(about) + "\nOptions:\n" + OptionsHelp(options);
  if (!more.empty()) page += "\n" + std::string(more);
  return page;
}

std::string VersionText(std::string_view program) { return std::string(program) + " " FLUVORA_VERSION; }

std::optional<TCommandLine> StartCommandLine(std::string_view program, std::span<const TOptionSpec> options,
                                             const std::string& help, int faultCode, int argc,
                                             const char* const* argv, int& exitCode) {
  TCommandLine line = ParseCommandLine(options, argc, argv);
  exitCode = 0;
  // The fault is tested first, so "--help --bogus" reports the unknown option instead of printing
  // the help.
  if (!line.Error.empty()) {
    CommandLineFault(program, line.Error);
    exitCode = faultCode;
  } else if (line.Has("--help")) {
    std::fputs(help.c_str(), stdout);
  } else if (line.Has("--version")) {
    std::printf("%s\n", VersionText(program).c_str());
  } else {
    return line;
  }
  std::fflush(stdout);
  return std::nullopt;
}

void CommandLineFault(std::string_view program, const std::string& what) {
  const std::string name(program);
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name.c_str(), what.c_str(), name.c_str());
}
