// Builds the byte stream that the player hands to its source filter: the
// opened file itself, or a decompressing reader over a deflated in-memory
// copy of the whole file, or a file on an HTTP(S) server (THttpStream). The window and the headless player both call it,
// so the two build their sources alike.
//
// Threads: the caller's (the main thread); no locks. The copy is deflated
// by the compressing writer's own threads while the caller reads the file
// into it; the progress callback runs on the caller's thread between reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/streams.h"
#include "player/http_stream.h"

struct TSourceStream {
  std::unique_ptr<TStream> Stream;  // positioned at its first byte
  std::int64_t Length = 0;          // the file's size as stored, for every kind
  bool ForwardOnly = false;         // true for the compressed kind
};

// Told how far the compressed copy has got: copied of total bytes of the
// file taken so far. Called once before the first byte and then after every
// piece read (about 1 MiB), so a caller can repaint or check for a request
// to stop; false cancels the build.
using TCopyProgress = std::function<bool(std::int64_t copied, std::int64_t total)>;

// The build was cancelled by its progress callback. Not a failure: whatever
// was made is gone, the file is closed, and the caller usually says nothing.
class ECopyCancelled : public EStreamError {
 public:
  ECopyCancelled() : EStreamError("Making the compressed copy was cancelled") {}
};

// Takes over the opened file. Its size is read before anything else. With
// compressed, the whole file is deflated at the default level into memory
// (reading the file overlaps with deflating it), the copy is finished and
// wrapped, with the writer's restart points, in a TDecompressionStream, the
// reader is rewound, and the file is closed before this returns. Errors of
// the stream layer (memory, zlib; a file that changes while it is copied,
// cut short or written over, is EFileChangedError) are thrown,
// and ECopyCancelled when progress asks to stop; either way whatever was
// made is released, the writer's threads are joined and the file is closed.
// progress is only called for the compressed kind and may be empty.
TSourceStream BuildSourceStream(std::unique_ptr<TFileStream> file, bool compressed,
                                const TCopyProgress& progress = {});

// The length a URL's source declares when the server gave none: far past
// any real file, so that the parser reads on until a short read finds the
// real end (the stream itself reports what has arrived so far).
inline constexpr std::int64_t kUnknownUrlLength = std::int64_t{1} << 62;

// Opens the URL (http or https) as THttpStream: forward-only where the
// server refused a range or gave no length, with the server's length or
// kUnknownUrlLength. Throws what THttpStream's constructor throws
// (EFOpenError naming the URL and the status or libcurl's message).
TSourceStream BuildUrlSourceStream(const std::string& url, const THttpStreamOptions& options = {});
