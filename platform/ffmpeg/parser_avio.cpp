/*
 * Lets FFmpeg's C callbacks drive the pull reader, whose address travels as the opaque pointer.
 * Open starts the reader before building the context over it; reads and seeks then share the
 * reader's one position. After an interrupt, Resume clears the stopped state on both sides, reader
 * first.
 */
#include "platform/ffmpeg/parser_avio.h"

#include <cstdio>

#include "platform/ffmpeg/ffmpeg_error.h"

namespace {

// FFmpeg's read callback over the pull reader (opaque).
int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
  if (size <= 0) return AVERROR(EINVAL);
  LONG count = 0;
  const HRESULT hr = static_cast<TPullReader*>(opaque)->Read(buffer, size, count);
  if (hr == S_OK) return count;
  if (hr == S_FALSE) return AVERROR_EOF;
  return AVErrorFromHResult(hr);  // E_ABORT, an interrupt: AVERROR_EXIT
}

std::int64_t SeekPacket(void* opaque, std::int64_t offset, int whence) {
  auto* reader = static_cast<TPullReader*>(opaque);
  // A size query, not a move: it answers before the position is touched.
  if (whence & AVSEEK_SIZE) return reader->Length();
  LONGLONG target = 0;
  // AVSEEK_FORCE may be or-ed into whence and would match no case, so it is masked off.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      // From position 1000, an offset of -200 gives 800; -1200 gives -200, refused below with the
      // position unchanged.
      target = reader->Position() + offset;
      break;
    case SEEK_END:
      target = reader->Length() + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  reader->SetPosition(target);
  return target;
}

int CheckInterrupt(void* opaque) { return static_cast<const TPullReader*>(opaque)->Interrupted() ? 1 : 0; }

}  // namespace

TParserAVIO::TParserAVIO(IAsyncReader* reader, const TOptions& options, TPullReader::TClock clock)
    : FReader(reader, options.Reader, std::move(clock)), FIOBufferSize(options.IOBufferSize) {}

TParserAVIO::TParserAVIO(IAsyncReader* reader, const TOptions& options)
    : FReader(reader, options.Reader), FIOBufferSize(options.IOBufferSize) {}

HRESULT TParserAVIO::Open() {
  const HRESULT hr = FReader.Open();
  if (FAILED(hr)) return hr;
  TAVBufferPtr buffer(static_cast<unsigned char*>(av_malloc(static_cast<std::size_t>(FIOBufferSize))));
  if (!buffer) return E_OUTOFMEMORY;
  // The buffer stays with its pointer until the context exists, so a failure here still frees it.
  FContext.reset(avio_alloc_context(buffer.get(), FIOBufferSize, 0, &FReader, &ReadPacket, nullptr, &SeekPacket));
  if (!FContext) return E_OUTOFMEMORY;
  (void)buffer.release();  // the context owns it now
  return S_OK;
}

AVIOInterruptCB TParserAVIO::InterruptCallback() { return AVIOInterruptCB{&CheckInterrupt, &FReader}; }

void TParserAVIO::Resume() {
  FReader.Resume();
  if (FContext) {
    // The interrupted read left FFmpeg's context marked as failed.
    FContext->error = 0;
    // While this is set, FFmpeg reports the end without calling ReadPacket again.
    FContext->eof_reached = 0;
  }
}
