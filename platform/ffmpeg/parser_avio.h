// TParserAVIO: libavformat's byte input for the parser, an AVIOContext
// whose reads and seeks go to a TPullReader over the upstream IAsyncReader.
// The read policy (read-ahead window, direct reads, the end of the data)
// is TPullReader's; this unit only builds the context with its buffer,
// turns FFmpeg's callbacks into the pull reader's calls and maps their
// HRESULTs to AVERROR codes, in one place: bytes as a count, the end of
// the data AVERROR_EOF, an interrupt AVERROR_EXIT, a failed read the mapped
// reader failure (kept for LastError); never 0.
//
// Threads: as TPullReader's. Open, the AVIO callbacks, Resume and the
// destructor run on whichever thread drives FFmpeg, one at a time; Interrupt
// and the interrupt callback may run on any thread.
//
// Ownership: owns the pull reader and the AVIOContext, whose callbacks
// reach the pull reader; a format context opened over the context must be
// closed before this object goes.
#pragma once

#include <functional>
#include <utility>

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"
#include "platform/ffmpeg/ffmpeg_ptr.h"
#include "platform/framework/pull_reader.h"

class TParserAVIO {
 public:
  struct TOptions {
    TPullReader::TOptions Reader;
    int IOBufferSize = 32 * 1024;  // FFmpeg's own buffer in front of the reader
  };

  TParserAVIO(IAsyncReader* reader, const TOptions& options, TPullReader::TClock clock);
  TParserAVIO(IAsyncReader* reader, const TOptions& options);
  explicit TParserAVIO(IAsyncReader* reader) : TParserAVIO(reader, TOptions{}) {}
  TParserAVIO(const TParserAVIO&) = delete;
  TParserAVIO& operator=(const TParserAVIO&) = delete;

  // Opens the pull reader (its failures) and builds the AVIOContext
  // (E_OUTOFMEMORY).
  [[nodiscard]] HRESULT Open();

  AVIOContext* Context() const { return FContext.get(); }
  // For AVFormatContext::interrupt_callback: ends FFmpeg's loops once
  // Interrupt was called.
  AVIOInterruptCB InterruptCallback();
  LONGLONG Length() const { return FReader.Length(); }
  bool Interrupted() const { return FReader.Interrupted(); }
  HRESULT LastError() const { return FReader.LastError(); }
  void Interrupt() { FReader.Interrupt(); }
  void SetBeforeWait(std::function<void()> beforeWait) { FReader.SetBeforeWait(std::move(beforeWait)); }
  // The pull reader's Resume, and FFmpeg's context no longer marked as
  // failed by the interrupted read.
  void Resume();

 private:
  // Declared first: the context's callbacks reach it, so it goes last.
  TPullReader FReader;
  const int FIOBufferSize;
  TAVIOContextPtr FContext;
};
