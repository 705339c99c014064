#include "player/window_command_line.h"

#include <QMetaObject>

#include "player/command_line.h"
#include "player/play_win.h"

namespace {

constexpr int kExitWrongCommandLine = 2;

constexpr TOptionSpec kOptions[] = {
    {"--compressed", "", "", "tick \"Use compressed stream\": play from a deflated copy in memory"},
    kHelpOption,
    kVersionOption,
};

std::string HelpText() {
  return HelpPage("fluvora [OPTION]... [FILE|URL]",
                  "The Fluvora media player's window. FILE, or the http:// or https:// URL,\n"
                  "when given, is opened and played.\n",
                  kOptions,
                  "Keys: Space play/pause, Left/Right seek 5 s, Up/Down volume, F or Enter\n"
                  "full screen, Esc leave full screen, M mute, Ctrl+O open, Ctrl+L open a URL,\n"
                  "Ctrl+Q exit.\n"
                  "To play in a terminal without a window: fluvora-play --help.\n");
}

}  // namespace

std::optional<TWindowStart> ParseWindowCommandLine(int argc, const char* const* argv, int& exitCode) {
  const auto line = StartCommandLine("fluvora", kOptions, HelpText(), kExitWrongCommandLine, argc, argv, exitCode);
  if (!line) return std::nullopt;
  if (line->Files.size() > 1) {
    CommandLineFault("fluvora", "one FILE only, not " + std::to_string(line->Files.size()));
    exitCode = kExitWrongCommandLine;
    return std::nullopt;
  }
  TWindowStart start;
  start.Compressed = line->Has("--compressed");
  if (!line->Files.empty()) start.File = QString::fromLocal8Bit(line->Files.front());
  return start;
}

void ApplyWindowStart(TFormPlayWin& form, const TWindowStart& start) {
  if (start.Compressed) form.MitCompressed->setChecked(true);
  if (start.File.isEmpty()) return;
  QMetaObject::invokeMethod(&form, [&form, file = start.File] { form.OpenAndPlay(file); }, Qt::QueuedConnection);
}
