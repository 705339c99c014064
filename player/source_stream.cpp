#include "player/source_stream.h"

#include <algorithm>

#include "platform/rtl/zlib_streams.h"

namespace {

// One read of the file per chunk of the writer: each read hands the pool
// about one chunk's work, and the progress callback comes often enough for
// a window to repaint smoothly.
constexpr std::int32_t kCopyPiece = 1 << 20;

// The file's bytes, from the first to the last, into the writer. A file that
// gives fewer bytes than its size, or is written over, while it is copied
// raises EFileChangedError, saying so.
void CopyFile(TFileStream& file, TCompressionStream& writer, const TCopyProgress& progress) {
  file.SetPosition(0);
  const std::int64_t total = file.GetSize();
  if (progress && !progress(0, total)) throw ECopyCancelled();
  try {
    for (std::int64_t copied = 0; copied < total;) {
      const std::int64_t count = std::min<std::int64_t>(total - copied, kCopyPiece);
      writer.WriteFrom(file, count);  // read straight into the writer's chunks
      copied += count;
      if (progress && !progress(copied, total)) throw ECopyCancelled();
    }
  } catch (const EFileChangedError&) {
    throw EFileChangedError(file.FileName(), "while it was being copied");
  }
}

}  // namespace

TSourceStream BuildSourceStream(std::unique_ptr<TFileStream> file, bool compressed, const TCopyProgress& progress) {
  TSourceStream source;
  source.Length = file->GetSize();  // before anything else touches the file
  source.ForwardOnly = compressed;
  if (!compressed) {
    file->SetPosition(0);  // both kinds start at the first byte
    source.Stream = std::move(file);
    return source;
  }

  auto copy = std::make_unique<TMemoryStream>();
  // Room for the whole copy at once: it never moves while it grows.
  copy->SetCapacity(TCompressionStream::OutputBound(source.Length));
  TRestartIndex index;
  {
    TCompressionStream writer(TCompressionLevel::clDefault, *copy);
    try {
      CopyFile(*file, writer, progress);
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
  file.reset();  // closes the file and drops its lock
  source.Stream = std::move(reader);
  return source;
}

TSourceStream BuildUrlSourceStream(const std::string& url, const THttpStreamOptions& options) {
  auto stream = std::make_unique<THttpStream>(url, options);
  TSourceStream source;
  source.Length = stream->Length() >= 0 ? stream->Length() : kUnknownUrlLength;
  source.ForwardOnly = stream->ForwardOnly();
  source.Stream = std::move(stream);
  return source;
}
