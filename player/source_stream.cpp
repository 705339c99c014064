#include "player/source_stream.h"

#include "platform/rtl/zlib_streams.h"

TSourceStream BuildSourceStream(std::unique_ptr<TFileStream> file, bool compressed) {
  TSourceStream source;
  source.Length = file->GetSize();  // before anything else touches the file
  source.ForwardOnly = compressed;
  if (!compressed) {
    file->SetPosition(0);  // both kinds start at the first byte
    source.Stream = std::move(file);
    return source;
  }

  auto copy = std::make_unique<TMemoryStream>();
  {
    TCompressionStream writer(TCompressionLevel::clDefault, *copy);
    writer.CopyFrom(*file, 0);
    writer.Finish();  // the copy holds a complete zlib stream only from here on
  }
  auto reader = std::make_unique<TDecompressionStream>(std::move(copy));
  // The writer left the copy at its end; the reader must start at its first byte.
  reader->SetPosition(0);
  file.reset();  // closes the file and drops its lock
  source.Stream = std::move(reader);
  return source;
}
