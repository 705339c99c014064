// TFFmpegSubtitleDecoder: decodes a parser's subtitle packets with
// libavcodec's subtitle decoders (SubRip, ASS/SSA, WebVTT, mov_text as
// text; DVD, DVB and PGS as bitmaps) and delivers each decoded subtitle as
// one event sample in the layout of platform/dshow/subtitle_sample.h: ASS
// dialogue lines for the text codecs (libavcodec turns every text format
// into ASS), RGBA bitmaps with their rectangles for the bitmap codecs. The
// output type carries the codec's ASS header and the fonts the parser
// found attached to the file.
//
// Times: an event starts at its packet's time plus the decoder's start
// offset and stops at the packet's time plus its end offset, or the
// packet's duration; a subtitle that names no end (PGS, DVB) has no stop
// time and lasts until the next event, and a bitmap subtitle without
// rectangles is an event that clears the screen.
//
// Threads: the graph thread connects and changes state (FLock); the
// parser's delivery thread calls Receive, EndOfStream and NewSegment; the
// parser's control thread calls BeginFlush and EndFlush. FStreamLock
// (after FLock) guards the codec and is held while an event is delivered:
// the subtitle renderer's Receive only stores the event and never waits,
// so a flush on another thread gets the lock as soon as that returns, and
// no event decoded before a flush reaches the renderer after it. The
// counters are atomics.
//
// A text track that is not UTF-8 (a file's own SubRip track in Latin-1)
// goes through the program's converter when one is set
// (platform/dshow/subtitle_text_converter.h), for the codecs whose packets
// are plain text (not mov_text's binary boxes): each packet that is not
// UTF-8 is converted before libavcodec sees it, in the charset the first
// such packet of the track showed; the charset and the bytes replaced are
// kept under FStreamLock and reset when the codec opens.
#pragma once

#include <atomic>
#include <memory>

#include "platform/dshow/decoder_statistics.h"
#include "platform/dshow/subtitle_sample.h"
#include "platform/dshow/subtitle_text_converter.h"
#include "platform/ffmpeg/ffmpeg_ptr.h"
#include "platform/framework/base_filter.h"
#include "platform/framework/base_input_pin.h"
#include "platform/framework/base_output_pin.h"
#include "platform/rtl/sync.h"

// {2D8E5F61-94B3-4C7A-A1E2-6B0F3C9D8E47}
inline constexpr GUID CLSID_FFmpegSubtitleDecoder = {
    0x2D8E5F61, 0x94B3, 0x4C7A, {0xA1, 0xE2, 0x6B, 0x0F, 0x3C, 0x9D, 0x8E, 0x47}};

class TFFmpegSubtitleDecoder;

class TSubtitleDecoderInputPin final : public TBCBaseInputPin {
 public:
  TSubtitleDecoderInputPin(TFFmpegSubtitleDecoder* decoder, TBCCritSec* lock);
  // S_OK for a subtitle packet type whose codec libavcodec decodes.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  TFFmpegSubtitleDecoder* const FDecoder;
};

class TSubtitleDecoderOutputPin final : public TBCBaseOutputPin {
 public:
  TSubtitleDecoderOutputPin(TFFmpegSubtitleDecoder* decoder, TBCCritSec* lock);
  // VFW_E_NOT_CONNECTED while the input is not connected.
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;
  // Events are samples of their own memory: the allocator is a formality.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

 private:
  TFFmpegSubtitleDecoder* const FDecoder;
};

class TFFmpegSubtitleDecoder final : public TBCBaseFilter, public IDecoderStatistics, public ISubtitleDecoderText {
 public:
  TFFmpegSubtitleDecoder();
  ~TFFmpegSubtitleDecoder() override;

  FLUVORA_DECLARE_IUNKNOWN
  // Adds IDecoderStatistics (major type MEDIATYPE_Subtitle; frames are the
  // subtitles decoded, samples 0) and ISubtitleDecoderText.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT GetDecoderStatistics(GUID* majorType, LONGLONG* framesDecoded, LONGLONG* samplesDecoded,
                               LONGLONG* decodeErrors) override;
  HRESULT SetTextConverter(const ISubtitleTextConverter* converter) override;
  HRESULT GetTextReport(std::string* charset, std::size_t* replaced) override;

  int GetPinCount() override { return 2; }
  TBCBasePin* GetPin(int n) override;

 private:
  friend class TSubtitleDecoderInputPin;
  friend class TSubtitleDecoderOutputPin;

  HRESULT OpenCodec(const AM_MEDIA_TYPE& mt);
  void CloseCodec();
  HRESULT Decode(IMediaSample* sample);
  void FlushCodec();
  // The output type for the open codec; an empty type without one.
  TMediaType OutputType();

  TBCCritSec FStreamLock ACQUIRED_AFTER(FLock);
  TAVCodecContextPtr FCodec GUARDED_BY(FStreamLock);  // written with FLock too
  TSubtitleStreamInfo FInfo GUARDED_BY(FStreamLock);
  const ISubtitleTextConverter* FConverter GUARDED_BY(FStreamLock) = nullptr;
  bool FPlainText GUARDED_BY(FStreamLock) = false;  // the codec's packets are the text itself
  std::string FCharset GUARDED_BY(FStreamLock);     // the track's, once a packet needed one
  std::size_t FReplaced GUARDED_BY(FStreamLock) = 0;  // bytes shown as U+FFFD
  std::atomic<LONGLONG> FDecoded{0};
  std::atomic<LONGLONG> FErrors{0};
  // Last: the pins call back into the members above.
  std::unique_ptr<TSubtitleDecoderInputPin> FInput;
  std::unique_ptr<TSubtitleDecoderOutputPin> FOutput;
};

// Registers CLSID_FFmpegSubtitleDecoder for {MEDIATYPE_Subtitle,
// MEDIASUBTYPE_FFmpegPacket} at MERIT_NORMAL.
void RegisterFFmpegSubtitleDecoder();
