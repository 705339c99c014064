// Where the audio renderer's PCM goes: an SDL2 playback device, or, when no
// device can be opened, a silent output of our own that consumes the data
// in real time against the system clock so playback still keeps time.
// Both pull: they call the renderer's TAudioPull for each buffer they need.
//
// Threads: Open, SetPlaying and the destructor run on the graph thread.
// The pull runs on the output's own thread (SDL's audio thread, or the
// silent output's TThread) with the output's device lock held (SDL's lock
// around its callback, FMutex for the silent one). SetPlaying(false) and the
// destructor take that lock, so they wait for a pull in flight and none
// runs after they return. Lock order: output device lock -> whatever the
// pull takes (the renderer's audio lock); hence the renderer must never
// call SetPlaying or destroy an output while holding its audio lock.
//
// SDL's subsystem init, device open and close are serialised by one mutex
// of this unit (SDL keeps process-wide state and its init is not
// thread-safe); SDL counts the audio subsystem's users itself, and each SDL
// output holds one count while it is open. This is the one place SDL is
// initialised; it leaves the signals' dispositions as the program set them.
// An SDL output's destructor cuts its pull off and leaves the device's
// close (SDL lets the last buffers drain first, two callback periods) to
// a closing thread of this unit, which runs while closes are queued, so
// that a stop or the program's end does not wait for it; the next open
// waits until every queued close is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dshow/dshow.h"

struct TAudioFormat {  // interleaved signed 16-bit, native byte order
  int Rate = 0;
  int Channels = 0;
  int BytesPerFrame() const { return Channels * 2; }
};

// Fills exactly `bytes` bytes (a whole number of frames) at out.
using TAudioPull = std::function<void(std::uint8_t* out, std::size_t bytes)>;

class TAudioOutput {
 public:
  TAudioOutput() = default;
  TAudioOutput(const TAudioOutput&) = delete;
  TAudioOutput& operator=(const TAudioOutput&) = delete;
  // Stops pulling and waits for a pull in flight.
  virtual ~TAudioOutput() = default;

  // Outputs start paused.
  virtual void SetPlaying(bool playing) = 0;
  // The PCM the output still holds when it pulls (the device buffer being
  // played while the next is filled): a pull's first byte is heard after
  // these bytes have played out...
  virtual std::size_t QueuedBytes() const = 0;
  // ...and then after this much more, the device's own delay.
  virtual REFERENCE_TIME Latency() const = 0;
  // At most how long after SetPlaying(true) the first byte of the first
  // pull is heard: the wait for the output's next pull, then the queued
  // PCM and Latency. The default is that of a device that pulls a buffer
  // of Latency's length each period and queues nothing else.
  virtual REFERENCE_TIME StartDelay() const { return 2 * Latency(); }
  // True for the silent fallback.
  virtual bool IsSilent() const = 0;
};

// An SDL playback device (SDL_AUDIODRIVER is honoured); null when SDL's
// audio cannot be initialised or no device opens.
std::unique_ptr<TAudioOutput> OpenSdlAudioOutput(const TAudioFormat& format, TAudioPull pull);
// The silent real-time consumer; never fails.
std::unique_ptr<TAudioOutput> OpenSilentAudioOutput(const TAudioFormat& format, TAudioPull pull);
// SDL, else the silent output.
std::unique_ptr<TAudioOutput> OpenAudioOutput(const TAudioFormat& format, TAudioPull pull);
// Returns once every SDL device whose output has gone is closed, its thread
// and the closing thread ended (for whoever counts threads or must find
// SDL's audio at rest; the next open waits by itself). One caller at a
// time.
void WaitForAudioOutputsClosed();

// How the audio renderer opens its output (tests substitute their own).
using TAudioOutputFactory = std::function<std::unique_ptr<TAudioOutput>(const TAudioFormat&, TAudioPull)>;
