/*
 * Converts decoded audio through a libswresample context that is kept while the input's sample
 * format, rate and channel layout stay the same. Convert checks the frame, lets Configure reuse or
 * rebuild the context, and has Run append the result to the caller's vector. Drain goes through
 * the same Run without input; after Reset it yields nothing until another frame has been
 * converted.
 */
#include "platform/ffmpeg/decoder_pcm_converter.h"

TPcmFrameConverter::TPcmFrameConverter(int sampleRate, int channels) : FRate(sampleRate), FChannels(channels) {}

TPcmFrameConverter::~TPcmFrameConverter() { av_channel_layout_uninit(&FInLayout); }

bool TPcmFrameConverter::Configure(const AVFrame& frame) {
  AVChannelLayout inLayout{};
  // Six channels without an order become the default six-channel layout; a count of 0 is taken as
  // mono.
  if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels <= 0)
    av_channel_layout_default(&inLayout, frame.ch_layout.nb_channels > 0 ? frame.ch_layout.nb_channels : 1);
  else if (av_channel_layout_copy(&inLayout, &frame.ch_layout) < 0)
    return false;

  if (FResampler && frame.format == FInFormat && frame.sample_rate == FInRate &&
      av_channel_layout_compare(&inLayout, &FInLayout) == 0) {
    av_channel_layout_uninit(&inLayout);
    return true;
  }

  AVChannelLayout outLayout{};
  av_channel_layout_default(&outLayout, FChannels);
  SwrContext* raw = nullptr;
  int ret = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_S16, FRate, &inLayout,
                                static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
  TSwrContextPtr resampler(raw);
  av_channel_layout_uninit(&outLayout);
  if (ret >= 0) ret = swr_init(resampler.get());
  // The old context goes too: FInLayout, FInFormat and FInRate still describe it, and without a
  // context the next frame cannot match them and must set up afresh.
  if (ret < 0) {
    av_channel_layout_uninit(&inLayout);
    FResampler.reset();
    return false;
  }
  FResampler = std::move(resampler);
  av_channel_layout_uninit(&FInLayout);
  FInLayout = inLayout;  // takes over what inLayout owned
  FInFormat = frame.format;
  FInRate = frame.sample_rate;
  return true;
}

int TPcmFrameConverter::Run(const std::uint8_t* const* input, int inputCount, std::vector<std::uint8_t>& out) {
  // An upper bound that counts samples held from earlier calls, so out is grown first and trimmed
  // afterwards. In stereo, a capacity of 1100 with 1024 produced grows out by 4400 bytes, then
  // leaves 4096.
  const int capacity = swr_get_out_samples(FResampler.get(), inputCount);
  if (capacity < 0) return -1;
  if (capacity == 0) return 0;
  const std::size_t old = out.size();
  out.resize(old + static_cast<std::size_t>(capacity) * static_cast<std::size_t>(BlockAlign()));
  // Taken after the resize, which may move the buffer.
  std::uint8_t* dst = out.data() + old;
  const int produced = swr_convert(FResampler.get(), &dst, capacity, const_cast<const std::uint8_t**>(input),
                                   inputCount);
  if (produced < 0) {
    out.resize(old);
    return -1;
  }
  out.resize(old + static_cast<std::size_t>(produced) * static_cast<std::size_t>(BlockAlign()));
  return produced;
}

int TPcmFrameConverter::Convert(const AVFrame& frame, std::vector<std::uint8_t>& out) {
  if (frame.nb_samples <= 0 || frame.sample_rate <= 0) return -1;
  if (!Configure(frame)) return -1;
  return Run(frame.extended_data, frame.nb_samples, out);
}

int TPcmFrameConverter::Drain(std::vector<std::uint8_t>& out) {
  if (!FResampler) return 0;
  // Null input makes swr_convert flush its held tail.
  const int produced = Run(nullptr, 0, out);
  return produced < 0 ? 0 : produced;
}

void TPcmFrameConverter::Reset() {
  // Rebuilt from the next frame: the cheapest sure way to drop its history.
  FResampler.reset();
}
