// What fluvora-play --control does with the commands: TControlSession runs
// them on the main thread through the graph's own IMediaControl and
// IMediaSeeking (a seek is the absolute SetPositions the window's seek bar
// makes, with AM_SEEKING_SeekToKeyFrame for "keyframe"), and prints
// timestamped events on stdout, one a line:
//
//   t=MS seek-done pos=S          the graph took the seek (SetPositions returned)
//   t=MS first-frame-after-seek pts=S shown=MS   the first picture presented after it
//                                 (printed after seek-done; shown= may be earlier,
//                                 as the graph shows it before SetPositions returns)
//   t=MS frame pts=S shown=MS     each picture presented (only with frameEvents)
//   t=MS rate-done rate=X         the graph plays at speed X from now on
//   t=MS step-done pts=S          a step ("step", "step back") ended on the picture at S
//   t=MS track-switched kind=audio|sub n=N|off [unchanged]   the switch returned (graph back in
//                                 its state); "unchanged": that track was on already, nothing restarted
//   t=MS first-sample-after-switch pts=S heard=MS the new audio track's first sound leaves the output
//   t=MS audio-clock pts=MEDIA_MS at=MONO_MS   (with frameEvents, every
//                                 kAudioClockPeriod while sound is heard)
//   t=MS paused pos=S | playing pos=S | quit | control-closed
//   t=MS error "TEXT"             a line that is not a command, or one that failed
//
// MS is the monotonic clock (CLOCK_MONOTONIC, std::chrono::steady_clock) in
// milliseconds, so that a driver on the same machine can set its own
// readings beside them; S is a position in seconds of media time (the
// file's own time, at any speed: at 2x two seconds of pts pass a second of
// MS). "rate X" is IMediaSeeking::SetRate on the graph, which goes on from
// the position reached in a new segment there.
// audio-clock says which sound the listener hears at monotonic time
// MONO_MS: the media time MEDIA_MS (ms) of the sample reaching the device's
// output then, from the audio renderer's playout (IAudioPlayout: its latest
// pull with the PCM queued in the output and the device's delay accounted
// for), turned into media time as the segment's start plus the stream time
// times the graph's rate, so that it compares with the frames' pts at any
// speed.
//
// A batch of lines is parsed whole and each run of seeks in it folded into
// its last (CoalesceSeeks): seeks that arrive while the main thread is
// still inside the previous SetPositions wait in the reader's queue and
// come out as one batch, so only the newest target is sought and decoded.
//
// A step (TFrameStep) pauses a running graph first; "play" after steps
// goes on from the picture shown. A track switch ("audio N", "sub N|off")
// is the window's switch where playback stands (player/track_switch.h); it
// arms first-frame-after-seek like a seek, and an audio switch also the new
// renderer's first sound.
//
// Threads: construct, OnWake, OnGraphEvent and destroy on the main thread. The frame
// sink (attached to each video renderer of the graph with
// IVideoRendererControl) runs on the renderer's streaming thread and only
// prints; FLock guards what the main thread and the sink share (the armed
// seek, the segment's start, the pictures held while a seek runs) and
// serialises the event lines; the audio renderers' start sink runs on their
// output thread under their timing lock and only prints (FLock is a leaf).
// The main thread never holds FLock while it calls into the graph, and the
// sink is called under the renderer's presentation lock and never calls the
// graph.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/mutex.h"
#include "platform/dshow/audio_sink.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/playback_statistics.h"
#include "platform/dshow/video_sink.h"
#include "player/control_channel.h"
#include "player/frame_step.h"

class TControlSession final : private IVideoFrameSink, private IAudioStartSink {
 public:
  // The event the reader posts to the graph's queue to wake the main loop
  // (a private code, above the system's range).
  static constexpr LONG kWakeEvent = 0x8000 + 0x2201;

  // Reads commands from fd (the caller's); frameEvents: a line for each
  // picture. A renderer takes one sink: forward, when given, gets every
  // call the session's sink gets (after it), so another watcher of the
  // pictures can run beside the session; it must outlive the session. The
  // graph must outlive the session too. Throws std::system_error when the
  // reader cannot start.
  TControlSession(IFilterGraph2* graph, int fd, bool frameEvents, double startSeconds,
                  IVideoFrameSink* forward = nullptr);
  TControlSession(const TControlSession&) = delete;
  TControlSession& operator=(const TControlSession&) = delete;
  ~TControlSession();

  // Runs the commands queued; true once "quit" came.
  [[nodiscard]] bool OnWake();
  // Each graph event the main loop takes (a step's end is told here).
  void OnGraphEvent(LONG code);

  // Prints the audio-clock event when one is due; returns when the next is
  // (the monotonic clock, ms), for the caller's wait.
  double OnTimer();

  static constexpr double kAudioClockPeriod = 100;  // ms

  // The monotonic clock in milliseconds.
  static double NowMs();

 private:
  void Run(const TControlCommand& command);
  void Seek(const TControlCommand& command);
  void ChangeRate(double rate);
  void SwitchTrack(const TControlCommand& command);
  // Attaches the session to the graph's audio renderers (and lets go of
  // those that left it).
  void WatchAudio();
  double PositionSeconds();
  // One event line, under FLock.
  void Print(const std::string& text) EXCLUDES(FLock);
  void PrintLocked(const std::string& text) REQUIRES(FLock);

  // IVideoFrameSink, on the streaming thread.
  void PresentFrame(const TVideoFrame& frame) override;
  void ClearFrame() override;
  // IAudioStartSink, on an audio output's thread.
  void SoundStarting(REFERENCE_TIME streamTime, REFERENCE_TIME heardIn) override;

  TComPtr<IMediaControl> FControl;
  TComPtr<IMediaSeeking> FSeeking;
  std::vector<TComPtr<IVideoRendererControl>> FRenderers;
  std::vector<TComPtr<IAudioRendererControl>> FAudioRenderers;
  IFilterGraph2* const FGraph;  // the caller's
  TComPtr<IAudioPlayout> FPlayout;  // the first audio renderer's; null without one
  double FNextAudioClock = 0;       // main thread
  const bool FFrameEvents;
  IVideoFrameSink* const FForward;

  // A picture presented while SetPositions is still running: the graph
  // shows the target's picture before it runs again, and where a key-frame
  // seek landed (what its times count from) is known only once it returns.
  struct THeldFrame {
    REFERENCE_TIME Time;  // segment-relative
    double Shown;         // ms
  };
  // The event lines for one picture (FSegmentStart applies).
  void PrintFrameLocked(REFERENCE_TIME time, double shown) REQUIRES(FLock);

  TMutex FLock;
  REFERENCE_TIME FSegmentStart GUARDED_BY(FLock) = 0;  // what frame times count from
  bool FAwaitingFrame GUARDED_BY(FLock) = false;       // a seek's first frame is still to come
  bool FSeekInFlight GUARDED_BY(FLock) = false;        // inside SetPositions
  std::vector<THeldFrame> FHeld GUARDED_BY(FLock);     // presented meanwhile, in order
  bool FAwaitingSound GUARDED_BY(FLock) = false;       // an audio switch's first sound is still to come

  TFrameStep FStep;  // main thread
  std::unique_ptr<TControlReader> FReader;  // last: stopped first
};
