#include "platform/render/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/com/mutex.h"
#include "platform/render/audio_clock.h"
#include "platform/rtl/thread.h"

namespace {

// What SDL's callback calls for one device: the pull while its output
// lives, silence after. Read and cut off under SDL's device lock.
struct TSdlTarget {
  TAudioPull Pull;
};

struct TSdlAudio;
TSdlAudio& Sdl();

// SDL's process-wide audio state as this unit shares it: the lock that
// serialises SDL's init, open and close (see the header), and the devices
// whose outputs have gone, which a thread of this unit closes in turn (one
// runs while any is queued; it ends when the queue is empty). Never
// destroyed: the process may end while a device is being closed. The two
// locks are never held together; Lock is only ever held for moments, so
// that the program's end never waits for a close.
struct TSdlAudio {
  struct TClose {
    SDL_AudioDeviceID Device;
    std::shared_ptr<TSdlTarget> Target;  // the device's userdata, until it is closed
  };

  TMutex Calls;  // around SDL's init, open, close and quit
  TMutex Lock;   // the queue and the closing thread
  std::condition_variable Changed;  // a close done, or the closing thread finished
  std::deque<TClose> Closing GUARDED_BY(Lock);  // the front one is being closed
  bool CloserRunning GUARDED_BY(Lock) = false;
  std::thread Closer GUARDED_BY(Lock);  // the last closing thread, until joined

  // Queues device's close; false when no thread can be had for it.
  bool QueueClose(SDL_AudioDeviceID device, std::shared_ptr<TSdlTarget> target) {
    TMutexLock lock(Lock);
    if (!CloserRunning) {
      // The one before has left its loop (it says so last): its end is
      // only moments away.
      if (Closer.joinable()) Closer.join();
      try {
        Closer = std::thread([this] { CloseQueued(); });
      } catch (const std::system_error&) {
        return false;
      }
      CloserRunning = true;
      // At the program's end the last closing thread is let go rather than
      // waited for (it may be in a close still); a thread left unjoined
      // would be taken for a leak.
      static const bool letGoAtExit = std::atexit([] { Sdl().LetCloserGo(); }) == 0;
      (void)letGoAtExit;
    }
    Closing.push_back({device, std::move(target)});
    return true;
  }

  void WaitUntilClosed(TMutexLock& lock) REQUIRES(Lock) {
    while (!Closing.empty()) lock.Wait(Changed);
  }

  void LetCloserGo() {
    TMutexLock lock(Lock);
    if (Closer.joinable()) Closer.detach();
  }

  // The queue empty and the closing thread ended.
  void WaitUntilAtRest() {
    std::thread finished;
    {
      TMutexLock lock(Lock);
      while (!Closing.empty() || CloserRunning) lock.Wait(Changed);
      finished = std::move(Closer);
    }
    if (finished.joinable()) finished.join();
  }

 private:
  void CloseQueued() {
    for (;;) {
      SDL_AudioDeviceID device = 0;
      {
        TMutexLock lock(Lock);
        if (Closing.empty()) {
          CloserRunning = false;
          Changed.notify_all();
          return;
        }
        device = Closing.front().Device;
      }
      {
        TMutexLock calls(Calls);
        SDL_CloseAudioDevice(device);  // joins the device's thread
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
      }
      TMutexLock lock(Lock);
      Closing.pop_front();  // its target with it: no callback can come now
      Changed.notify_all();
    }
  }
};

TSdlAudio& Sdl() {
  static TSdlAudio& sdl = *new TSdlAudio;
  return sdl;
}

class TSdlAudioOutput final : public TAudioOutput {
 public:
  static std::unique_ptr<TAudioOutput> Open(const TAudioFormat& format, TAudioPull pull) {
    std::unique_ptr<TSdlAudioOutput> output(new TSdlAudioOutput(std::move(pull)));
    TSdlAudio& sdl = Sdl();
    {
      // A device still closing holds the subsystem: an open now would get
      // its driver rather than the one SDL_AUDIODRIVER names today.
      TMutexLock lock(sdl.Lock);
      sdl.WaitUntilClosed(lock);
    }
    TMutexLock calls(sdl.Calls);
    // SDL's audio brings up its event subsystem, which would otherwise take
    // SIGINT and SIGTERM over and turn them into quit events that nothing
    // here reads: the programs decide what those signals do.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      std::fprintf(stderr, "fluvora: no SDL audio (%s); playing silently\n", SDL_GetError());
      return nullptr;
    }
    output->FSubsystem = true;
    SDL_AudioSpec want{};
    want.freq = format.Rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(format.Channels);
    // About 20-40 ms per callback: short enough for a tight clock, long
    // enough not to starve a loaded machine. A power of two: SDL 2.26 hands
    // some drivers (the dummy one) a callback longer than its buffer
    // otherwise.
    Uint16 samples = 256;
    while (samples < format.Rate / 50 && samples < 4096) samples = static_cast<Uint16>(samples * 2);
    want.samples = samples;
    want.callback = &TSdlAudioOutput::Callback;
    want.userdata = output->FTarget.get();
    SDL_AudioSpec have{};
    output->FDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (output->FDevice == 0) {
      std::fprintf(stderr, "fluvora: cannot open an SDL audio device (%s); playing silently\n", SDL_GetError());
      return nullptr;  // the destructor gives the subsystem back
    }
    // SDL asks for a buffer when the one before has gone to the device.
    output->FQueuedBytes = have.size;
    output->FBufferTime = have.freq > 0 ? static_cast<REFERENCE_TIME>(have.samples) * UNITS / have.freq : 0;
    return output;
  }

  ~TSdlAudioOutput() override {
    if (FDevice == 0) {
      if (FSubsystem) {
        TMutexLock calls(Sdl().Calls);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
      }
      return;
    }
    // SDL's close ends the device's thread only after letting the last
    // buffers drain, two callback periods and more; the program need not
    // wait for that. The pull is cut off here instead, under the device's
    // lock, which SDL holds around each callback: once it is released no
    // callback reaches the pull again, and the rest only write silence.
    SDL_LockAudioDevice(FDevice);
    FTarget->Pull = nullptr;
    SDL_UnlockAudioDevice(FDevice);
    if (Sdl().QueueClose(FDevice, FTarget)) return;
    // No thread to be had: the close waits here instead.
    TMutexLock calls(Sdl().Calls);
    SDL_CloseAudioDevice(FDevice);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void SetPlaying(bool playing) override { SDL_PauseAudioDevice(FDevice, playing ? 0 : 1); }
  std::size_t QueuedBytes() const override { return FQueuedBytes; }
  REFERENCE_TIME Latency() const override { return 0; }
  // Up to one buffer's wait for the next callback, then the buffer queued
  // before the pulled one plays out.
  REFERENCE_TIME StartDelay() const override { return 2 * FBufferTime + Latency(); }
  bool IsSilent() const override { return false; }

 private:
  explicit TSdlAudioOutput(TAudioPull pull) : FTarget(std::make_shared<TSdlTarget>(TSdlTarget{std::move(pull)})) {}

  static void SDLCALL Callback(void* userdata, Uint8* stream, int len) {
    const TSdlTarget& target = *static_cast<TSdlTarget*>(userdata);
    if (target.Pull)
      target.Pull(stream, static_cast<std::size_t>(len));
    else
      std::fill_n(stream, len, Uint8{0});
  }

  std::shared_ptr<TSdlTarget> FTarget;  // SDL's userdata: lives until the device is closed
  bool FSubsystem = false;
  SDL_AudioDeviceID FDevice = 0;
  std::size_t FQueuedBytes = 0;
  REFERENCE_TIME FBufferTime = 0;  // one callback's buffer
};

// Consumes the data at the rate of the system clock, waking every
// kPeriod to pull what the elapsed time would have played.
class TSilentAudioOutput final : public TAudioOutput, private TThread {
 public:
  static constexpr REFERENCE_TIME kPeriod = 10 * MILLISECONDS;

  TSilentAudioOutput(const TAudioFormat& format, TAudioPull pull)
      : FFormat(format), FPull(std::move(pull)), FScratch(static_cast<std::size_t>(kChunkFrames * format.BytesPerFrame())) {
    Start();
  }
  ~TSilentAudioOutput() override {
    {
      TMutexLock lock(FMutex);
      FQuit = true;
    }
    FWake.notify_all();
    WaitFor();
  }

  void SetPlaying(bool playing) override {
    {
      TMutexLock lock(FMutex);  // waits for a pull in flight
      if (playing && !FPlaying) FPlayedUpTo = MonotonicTime();
      FPlaying = playing;
    }
    FWake.notify_all();
  }
  std::size_t QueuedBytes() const override { return 0; }
  REFERENCE_TIME Latency() const override { return 0; }
  // It pulls what has elapsed each kPeriod: the first pull comes up to one
  // period after the start, and plays at once.
  REFERENCE_TIME StartDelay() const override { return kPeriod; }
  bool IsSilent() const override { return true; }

 private:
  static constexpr REFERENCE_TIME kChunkFrames = 4096;

  void Execute() override {
    TMutexLock lock(FMutex);
    while (!FQuit) {
      if (!FPlaying) {
        while (!FQuit && !FPlaying) lock.Wait(FWake);
        continue;
      }
      // A pacing timer, not a hand-over: SetPlaying and the destructor
      // notify to cut the wait short.
      (void)lock.WaitUntil(FWake, std::chrono::steady_clock::now() + std::chrono::microseconds(kPeriod / 10));
      if (FQuit || !FPlaying) continue;
      const REFERENCE_TIME now = MonotonicTime();
      REFERENCE_TIME frames = (now - FPlayedUpTo) * FFormat.Rate / UNITS;
      FPlayedUpTo += frames * UNITS / FFormat.Rate;
      while (frames > 0) {
        const REFERENCE_TIME chunk = std::min(frames, kChunkFrames);
        FPull(FScratch.data(), static_cast<std::size_t>(chunk * FFormat.BytesPerFrame()));
        frames -= chunk;
      }
    }
  }

  const TAudioFormat FFormat;
  const TAudioPull FPull;
  TMutex FMutex;  // the device lock: held while pulling
  std::condition_variable FWake;
  bool FPlaying GUARDED_BY(FMutex) = false;
  bool FQuit GUARDED_BY(FMutex) = false;
  REFERENCE_TIME FPlayedUpTo GUARDED_BY(FMutex) = 0;  // system time up to which data was consumed
  std::vector<std::uint8_t> FScratch;
};

}  // namespace

std::unique_ptr<TAudioOutput> OpenSdlAudioOutput(const TAudioFormat& format, TAudioPull pull) {
  if (format.Rate <= 0 || format.Channels <= 0 || format.Channels > 8) return nullptr;
  return TSdlAudioOutput::Open(format, std::move(pull));
}

void WaitForAudioOutputsClosed() { Sdl().WaitUntilAtRest(); }

std::unique_ptr<TAudioOutput> OpenSilentAudioOutput(const TAudioFormat& format, TAudioPull pull) {
  return std::make_unique<TSilentAudioOutput>(format, std::move(pull));
}

std::unique_ptr<TAudioOutput> OpenAudioOutput(const TAudioFormat& format, TAudioPull pull) {
  if (auto output = OpenSdlAudioOutput(format, pull)) return output;
  return OpenSilentAudioOutput(format, std::move(pull));
}
