/*
 * Turns a numeric graph event code into one line of readable text by searching a constant table of
 * known codes. The table is private to this translation unit, and the lookup function is its only
 * reader. A hit joins the row's two strings into a new std::string; a miss falls through the loop
 * and formats the number itself, so the caller gets a non-empty text whatever the code. Supporting
 * another event takes one more row and no change to the function.
 */
#include "platform/dshow/event_text.h"

#include <cstdio>

namespace {

// One row of the table. Both pointers must refer to string literals, which live as long as the
// program, and neither may be null: the lookup hands them to std::string without a check.
struct TEventText {
  LONG Code;
  const char* Name;
  const char* Description;
};

// Rows stand in ascending code order for the reader only; the search doesn't rely on it. Codes
// must be unique, because the first matching row wins and a later duplicate would never be
// reached. The numbering has gaps, for instance between 0x0E and 0x10, so a code can't serve as an
// index into the array.
constexpr TEventText kEventTexts[] = {
    {0x01, "EC_COMPLETE", "All data from a particular stream has been rendered."},
    {0x02, "EC_USERABORT", "The user has terminated playback."},
    {0x03, "EC_ERRORABORT", "An error has occurred and playback has stopped."},
    {0x04, "EC_TIME", "A requested reference time has arrived."},
    {0x05, "EC_REPAINT", "A video renderer requires a repaint."},
    {0x06, "EC_STREAM_ERROR_STOPPED", "A stream error has occurred and the stream has stopped."},
    {0x07, "EC_STREAM_ERROR_STILLPLAYING", "A stream error has occurred but the stream is still playing."},
    {0x08, "EC_ERROR_STILLPLAYING", "An error has occurred but playback continues."},
    {0x09, "EC_PALETTE_CHANGED", "The video renderer has changed its palette."},
    {0x0A, "EC_VIDEO_SIZE_CHANGED", "The native video size has changed."},
    {0x0B, "EC_QUALITY_CHANGE", "The graph is dropping samples for quality control."},
    {0x0C, "EC_SHUTTING_DOWN", "The filter graph is shutting down."},
    {0x0D, "EC_CLOCK_CHANGED", "The reference clock has changed."},
    {0x0E, "EC_PAUSED", "A pause request has completed."},
    {0x10, "EC_OPENING_FILE", "The graph is opening a file or has finished opening it."},
    {0x11, "EC_BUFFERING_DATA", "The graph is buffering data or has stopped buffering data."},
    {0x12, "EC_FULLSCREEN_LOST", "The video renderer is switching out of full-screen mode."},
    {0x13, "EC_ACTIVATE", "A video window is being activated or deactivated."},
    {0x14, "EC_NEED_RESTART", "The graph must be stopped and restarted."},
    {0x15, "EC_WINDOW_DESTROYED", "The video renderer's window is being destroyed."},
    {0x16, "EC_DISPLAY_CHANGED", "The display mode has changed."},
    {0x17, "EC_STARVATION", "A filter is not receiving enough data."},
    {0x18, "EC_OLE_EVENT", "A filter is passing a text string to the application."},
    {0x19, "EC_NOTIFY_WINDOW", "The renderer needs the application's notification window."},
    {0x1A, "EC_STREAM_CONTROL_STOPPED", "A stream-control stop request has completed."},
    {0x1B, "EC_STREAM_CONTROL_STARTED", "A stream-control start request has completed."},
    {0x1C, "EC_END_OF_SEGMENT", "The end of a segment has been reached."},
    {0x1D, "EC_SEGMENT_STARTED", "A new segment has started."},
    {0x24, "EC_STEP_COMPLETE", "A frame step has completed."},
    {0x30, "EC_TIMECODE_AVAILABLE", "A time code is available."},
    {0x31, "EC_EXTDEVICE_MODE_CHANGE", "An external device's mode has changed."},
    {0x101, "EC_DVD_DOMAIN_CHANGE", "The DVD domain has changed."},
    {0x102, "EC_DVD_TITLE_CHANGE", "The current DVD title has changed."},
    {0x103, "EC_DVD_CHAPTER_START", "A new DVD chapter has started."},
    {0x104, "EC_DVD_AUDIO_STREAM_CHANGE", "The current DVD audio stream has changed."},
    {0x105, "EC_DVD_SUBPICTURE_STREAM_CHANGE", "The current DVD subpicture stream has changed."},
    {0x106, "EC_DVD_ANGLE_CHANGE", "The number of DVD angles or the current angle has changed."},
    {0x107, "EC_DVD_BUTTON_CHANGE", "The number of DVD menu buttons or the selected button has changed."},
    {0x108, "EC_DVD_VALID_UOPS_CHANGE", "The available DVD user operations have changed."},
    {0x109, "EC_DVD_STILL_ON", "A DVD still period has started."},
    {0x10A, "EC_DVD_STILL_OFF", "A DVD still period has ended."},
    {0x10B, "EC_DVD_CURRENT_TIME", "The current DVD playback time has been reported."},
    {0x10C, "EC_DVD_ERROR", "A DVD error has occurred."},
    {0x10D, "EC_DVD_WARNING", "A DVD warning has been issued."},
    {0x10E, "EC_DVD_CHAPTER_AUTOSTOP", "Playback stopped at the end of a DVD chapter."},
    {0x10F, "EC_DVD_NO_FP_PGC", "The DVD has no first-play program chain."},
    {0x110, "EC_DVD_PLAYBACK_RATE_CHANGE", "The DVD playback rate has changed."},
    {0x111, "EC_DVD_PARENTAL_LEVEL_CHANGE", "The DVD parental level has changed."},
    {0x112, "EC_DVD_PLAYBACK_STOPPED", "DVD playback has stopped."},
    {0x113, "EC_DVD_ANGLES_AVAILABLE", "The DVD title contains several camera angles."},
    {0x114, "EC_DVD_PLAYPERIOD_AUTOSTOP", "A DVD play period has ended."},
    {0x115, "EC_DVD_BUTTON_AUTO_ACTIVATED", "A DVD menu button was activated automatically."},
    {0x116, "EC_DVD_CMD_START", "A DVD command has started."},
    {0x117, "EC_DVD_CMD_END", "A DVD command has ended."},
    {0x118, "EC_DVD_DISC_EJECTED", "The DVD disc has been ejected."},
    {0x119, "EC_DVD_DISC_INSERTED", "A DVD disc has been inserted."},
    {0x11A, "EC_DVD_CURRENT_HMSF_TIME", "The current DVD time has been reported in hours, minutes, seconds and frames."},
    {0x11B, "EC_DVD_KARAOKE_MODE", "The DVD karaoke mode has changed."},
    {0x200, "EC_SNDDEV_IN_ERROR", "An audio input device error has occurred."},
    {0x201, "EC_SNDDEV_OUT_ERROR", "An audio output device error has occurred."},
};

}  // namespace

std::string GraphEventText(LONG code) {
  // A linear scan over a few dozen rows. The explicit std::string on the name makes the +
  // operators concatenate, since two plain char pointers can't be added. Code 0x0E gives
  // "EC_PAUSED - A pause request has completed."
  for (const auto& e : kEventTexts)
    if (e.Code == code) return std::string(e.Name) + " - " + e.Description;
  // Large enough for the longest result: 21 characters up to and including the dollar sign, at
  // most 8 hex digits, the closing parenthesis and the terminator make 31 bytes. Recount when the
  // wording changes; snprintf would cut a longer text short rather than overrun the buffer.
  char text[48];
  // %X expects an unsigned argument, hence the cast from the signed LONG; -1 prints as FFFFFFFF.
  // The dollar sign is literal text and there is no zero padding, so code 0x0F, which has no row,
  // ends in ($F).
  std::snprintf(text, sizeof text, "Unknow Graph Event ($%X)", static_cast<unsigned>(code));
  return text;
}
