/*
 * Splits start-up into two steps: the arguments become a TWindowStart while there is no window
 * yet, and that value is applied once the form exists. kOptions feeds both the parser and the help
 * page, so a new option also needs its own Has line here and a step in ApplyWindowStart.
 */
#include "player/window_command_line.h"

#include <QMetaObject>

#include "player/command_line.h"
#include "player/play_list_control.h"
#include "player/play_win.h"

namespace {

constexpr int kExitWrongCommandLine = 2;

constexpr TOptionSpec kOptions[] = {
    {"--compressed", "", "", "tick \"Use compressed stream\": play from a deflated copy in memory"},
    {"--folder", "", "", "tick \"Fill the list with the folder\": one FILE plays on into the rest of its folder"},
    kHelpOption,
    kVersionOption,
};

std::string HelpText() {
  return HelpPage("fluvora [OPTION]... [FILE|URL]...",
                  "The Fluvora media player's window. FILE, or the http:// or https:// URL,\n"
                  "when given, is opened and played; several form the play list, played\n"
                  "one after the other.\n",
                  kOptions,
                  "Keys: Space play/pause, Left/Right seek 5 s, Up/Down volume, F or Enter\n"
                  "full screen, Esc leave full screen, M mute, Ctrl+O open, Ctrl+L open a URL,\n"
                  "Ctrl+Q exit, > and < the next and the previous file of the play list.\n"
                  "To play in a terminal without a window: fluvora-play --help.\n");
}

}  // namespace

std::optional<TWindowStart> ParseWindowCommandLine(int argc, const char* const* argv, int& exitCode) {
  const auto line = StartCommandLine("fluvora", kOptions, HelpText(), kExitWrongCommandLine, argc, argv, exitCode);
  if (!line) return std::nullopt;
  TWindowStart start;
  start.Compressed = line->Has("--compressed");
  start.Folder = line->Has("--folder");
  for (const std::string& file : line->Files) start.Files << QString::fromLocal8Bit(file);
  return start;
}

void ApplyWindowStart(TFormPlayWin& form, const TWindowStart& start) {
  // setChecked does not emit triggered, the signal TWindowMemory stores the setting from, so this
  // tick is not saved.
  if (start.Compressed) form.MitCompressed->setChecked(true);
  if (start.Folder) form.PlayList().MitFolder->setChecked(true);
  if (start.Files.isEmpty()) return;
  // The lambda copies the list because start may be gone when the event loop runs it. form is the
  // call's context object, so destroying it drops a call still pending.
  QMetaObject::invokeMethod(&form, [&form, files = start.Files] { form.PlayList().Start(files); }, Qt::QueuedConnection);
}
