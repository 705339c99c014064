// Turns decoded audio into the audio decoder's output format: signed
// 16-bit interleaved PCM at a fixed rate with one or two channels (more
// channels are mixed down to stereo). A frame whose rate, layout or sample
// format changes mid-stream is converted to the connected format.
//
// Threads: not locked; the audio decoder uses it under its streaming lock.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ffmpeg/ffmpeg_ptr.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

class TPcmFrameConverter {
 public:
  // The number of output channels for a stream with sourceChannels: the
  // same for mono and stereo, two for anything wider.
  static int OutputChannels(int sourceChannels) { return sourceChannels <= 1 ? 1 : 2; }

  // sampleRate > 0; channels 1 or 2.
  TPcmFrameConverter(int sampleRate, int channels);
  ~TPcmFrameConverter();
  TPcmFrameConverter(const TPcmFrameConverter&) = delete;
  TPcmFrameConverter& operator=(const TPcmFrameConverter&) = delete;

  int SampleRate() const { return FRate; }
  int Channels() const { return FChannels; }
  int BlockAlign() const { return FChannels * 2; }

  // Appends the frame's samples to out; returns how many sample frames
  // (one per channel set) were appended, or -1 when libswresample cannot
  // convert the frame (out unchanged).
  [[nodiscard]] int Convert(const AVFrame& frame, std::vector<std::uint8_t>& out);
  // Appends what a rate conversion still holds (the end of a stream) and
  // returns the count as Convert; 0 when nothing was held.
  int Drain(std::vector<std::uint8_t>& out);
  // Forgets what a rate conversion holds (a flush).
  void Reset();

 private:
  bool Configure(const AVFrame& frame);
  int Run(const std::uint8_t* const* input, int inputCount, std::vector<std::uint8_t>& out);

  int FRate;
  int FChannels;
  TSwrContextPtr FResampler;
  // The input the resampler is set up for.
  AVChannelLayout FInLayout{};
  int FInFormat = -1;
  int FInRate = 0;
};
