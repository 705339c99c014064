// TPlayerKeys: the player window's keyboard. It gives the window the keys
// a desktop player has and shows them in the menus where an item exists:
//
//   Space        play / pause            Left, Right  seek 5 s back / on
//   Up, Down     volume up / down        F, Enter     full screen
//   Esc          leave full screen       M            mute and back
//   Ctrl+O       open (File > Open)      Ctrl+Q       exit (File > Exit)
//   Ctrl+L       open a URL (File > Open URL)
//   #            the next audio track (Audio menu), after the last the first
//   j            the next subtitle track (Subtitles menu), after the last Off
//   v            show / hide the subtitles
//   [, ]         speed x0.9 / x1.1 (Speed menu)   Backspace   speed back to 1x
//   .  ,         one frame on / back (pausing first)
//   s            a screenshot of the picture shown
//
// The keys work in the window and in the full-screen picture (application
// shortcuts; a modal dialog still takes them from the window). A text field
// with the focus (the event log) keeps the keys it types with.
// What each key does goes through the window's handlers and components:
// play and pause are btPlayClick and btPauseClick, full screen is
// btFullScreenClick, a seek moves the seek bar (TDSTrackBar::SeekTo), and
// volume and mute move the volume slider, whose change handler sets the
// graph's volume (0 is -100 dB, silence).
//
// The seek bar steps by the same 5 s on its own arrow keys and by 30 s on
// Page Up and Down. The volume slider, when it has the focus, keeps Left
// and Right for itself: they, and each notch of the mouse wheel over it,
// move it by its single step, 1 dB (Up and Down stay the window's 5 dB).
//
// Threads: main thread only. The actions reach their work through queued
// connections, like the window's own handlers, so that an error raised by
// a key reaches the application's top-level handler.
#pragma once

#include <cstdint>
#include <optional>

#include <QObject>

class TFormPlayWin;

class TPlayerKeys final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::int64_t SeekStepMs = 5'000;
  // Up and Down move the volume slider by half a tick mark: 5 dB.
  static constexpr int VolumeStep = 500;

  // form must outlive this object (the window owns it).
  explicit TPlayerKeys(TFormPlayWin& form);

  // What the keys do.
  void PlayPause();
  // Seeks by deltaMs from the graph's position, within 0 .. the duration.
  void SeekBy(std::int64_t deltaMs);
  void VolumeBy(int delta);
  // Silence (the slider at 0), and back to the level from before.
  void ToggleMute();
  void LeaveFullScreen();
  // The Audio menu's entry after the checked one (the first after the last);
  // nothing while the menu lists no track.
  void CycleAudio();

 protected:
  // The volume slider's arrows and wheel (see above).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TFormPlayWin& FForm;
  // The slider's level before the mute while muted; a move of the slider
  // ends the mute (the level it leaves is what M saves next time).
  std::optional<int> FMutedLevel;
  // Wheel turn over the volume slider short of a whole notch (a fine
  // wheel or a touchpad sends parts of one), in eighths of a degree.
  int FWheelPending = 0;
};
