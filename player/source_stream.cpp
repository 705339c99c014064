#include "player/source_stream.h"

#include <algorithm>
#include <memory>

#include "platform/rtl/zlib_streams.h"

namespace {

// One read of the file per chunk of the writer: each read hands the pool
// about one chunk's work, and the progress callback comes often enough for
// a window to repaint smoothly.
constexpr std::int32_t kCopyPiece = 1 << 20;

// The stream's bytes, from the first to the last, into the writer: total
// of them, or with kLengthUnknown all up to the end (their count is
// returned). A stream that gives fewer than total throws; a file cut short
// or written over says so (EFileChangedError).
std::int64_t CopyStream(TStream& stream, std::int64_t total, TCompressionStream& writer,
                        const TCopyProgress& progress) {
  stream.SetPosition(0);
  if (progress && !progress(0, total)) throw ECopyCancelled();
  std::int64_t copied = 0;
  if (total == kLengthUnknown) {
    // Only a short read tells where the end is: read into a piece of our
    // own and hand the writer what came.
    const auto piece = std::make_unique_for_overwrite<std::byte[]>(kCopyPiece);
    for (;;) {
      const std::int32_t count = stream.Read(piece.get(), kCopyPiece);
      if (count <= 0) break;
      writer.WriteBuffer(piece.get(), count);
      copied += count;
      if (progress && !progress(copied, total)) throw ECopyCancelled();
    }
    return copied;
  }
  while (copied < total) {
    const std::int64_t count = std::min<std::int64_t>(total - copied, kCopyPiece);
    writer.WriteFrom(stream, count);  // read straight into the writer's chunks
    copied += count;
    if (progress && !progress(copied, total)) throw ECopyCancelled();
  }
  return copied;
}

}  // namespace

TSourceStream BuildSourceStream(std::unique_ptr<TStream> stream, bool compressed, const TCopyProgress& progress,
                                std::int64_t length) {
  TSourceStream source;
  // Before anything else touches the stream.
  source.Length = length == kLengthOfStream ? stream->GetSize() : length;
  source.ForwardOnly = compressed;
  if (!compressed) {
    stream->SetPosition(0);  // both kinds start at the first byte
    source.Stream = std::move(stream);
    return source;
  }

  auto copy = std::make_unique<TMemoryStream>();
  // Room for the whole copy at once when its size is known: it never moves
  // while it grows.
  if (source.Length >= 0) copy->SetCapacity(TCompressionStream::OutputBound(source.Length));
  TRestartIndex index;
  {
    TCompressionStream writer(TCompressionLevel::clDefault, *copy);
    try {
      try {
        source.Length = CopyStream(*stream, source.Length, writer, progress);
      } catch (const EFileChangedError&) {
        const auto* opened = dynamic_cast<const TFileStream*>(stream.get());
        if (!opened) throw;
        throw EFileChangedError(opened->FileName(), "while it was being copied");
      }
      writer.Finish();  // the copy holds a complete zlib stream only from here on
    } catch (...) {
      // Nothing more to deflate: the writer's threads go without finishing.
      writer.Abandon();
      throw;
    }
    index = writer.RestartIndex();
  }
  auto reader = std::make_unique<TDecompressionStream>(std::move(copy), std::move(index));
  // The writer left the copy at its end; the reader must start at its first byte.
  reader->SetPosition(0);
  stream.reset();  // closes the file (and drops its lock) or the connection
  source.Stream = std::move(reader);
  return source;
}

TSourceStream BuildUrlSourceStream(const std::string& url, bool compressed, const TCopyProgress& progress,
                                   const THttpStreamOptions& options) {
  return BuildUrlSourceStream(std::make_unique<THttpStream>(url, options), compressed, progress);
}

TSourceStream BuildUrlSourceStream(std::unique_ptr<THttpStream> stream, bool compressed,
                                   const TCopyProgress& progress) {
  if (compressed) {
    const std::int64_t length = stream->Length() >= 0 ? stream->Length() : kLengthUnknown;
    return BuildSourceStream(std::move(stream), true, progress, length);
  }
  TSourceStream source;
  source.Length = stream->Length() >= 0 ? stream->Length() : kUnknownUrlLength;
  source.ForwardOnly = stream->ForwardOnly();
  source.Stream = std::move(stream);
  return source;
}
