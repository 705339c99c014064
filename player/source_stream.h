// Builds the byte stream that the player hands to its source filter: the
// opened file or a file on an HTTP(S) server (THttpStream) itself, or a
// decompressing reader over a deflated in-memory copy of the whole of
// either. The window and the headless player both call it, so the two
// build their sources alike.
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
// file taken so far (total -1 while the length is unknown: a server that
// did not say). Called once before the first byte and then after every
// piece read (about 1 MiB), so a caller can repaint or check for a request
// to stop; false cancels the build.
using TCopyProgress = std::function<bool(std::int64_t copied, std::int64_t total)>;

// The build was cancelled by its progress callback. Not a failure: whatever
// was made is gone, the file is closed, and the caller usually says nothing.
class ECopyCancelled : public EStreamError {
 public:
  ECopyCancelled() : EStreamError("Making the compressed copy was cancelled") {}
};

// The length argument of BuildSourceStream for a stream whose end is known
// only once it has been read to it.
inline constexpr std::int64_t kLengthUnknown = -1;
// The length argument that has BuildSourceStream ask the stream (GetSize).
inline constexpr std::int64_t kLengthOfStream = -2;

// Takes over the opened stream (a file, or a URL's). Its length (length, or
// with kLengthOfStream its GetSize) is read before anything else. With
// compressed, the whole stream is deflated at the default level into memory
// (reading it overlaps with deflating it): the bytes of the length given,
// or with kLengthUnknown every byte up to the end, whose count then becomes
// the source's length. The copy is finished and wrapped, with the writer's
// restart points, in a TDecompressionStream, the reader is rewound, and the
// stream is closed before this returns. Errors of the stream layer (memory,
// zlib, the stream's own read errors; a file that changes while it is
// copied, cut short or written over, is EFileChangedError naming it) are
// thrown, and ECopyCancelled when progress asks to stop; either way
// whatever was made is released, the writer's threads are joined and the
// stream is closed. Without compressed, kLengthUnknown is returned as it
// is. progress is only called for the compressed kind and may be empty.
TSourceStream BuildSourceStream(std::unique_ptr<TStream> stream, bool compressed,
                                const TCopyProgress& progress = {}, std::int64_t length = kLengthOfStream);

// The length a URL's source declares when the server gave none: far past
// any real file, so that the parser reads on until a short read finds the
// real end (the stream itself reports what has arrived so far).
inline constexpr std::int64_t kUnknownUrlLength = std::int64_t{1} << 62;

// Opens the URL (http or https) as THttpStream: forward-only where the
// server refused a range or gave no length, with the server's length or
// kUnknownUrlLength. With compressed, the whole body is downloaded into the
// compressed copy as BuildSourceStream makes it (progress as there), with
// the server's length or, when it gave none, the count of bytes that came;
// the copy is then played from memory whatever the server allowed. Throws
// what THttpStream's constructor throws (EFOpenError naming the URL and the
// status or libcurl's message), what its reads throw (EReadError, same),
// and what BuildSourceStream throws.
TSourceStream BuildUrlSourceStream(const std::string& url, bool compressed = false,
                                   const TCopyProgress& progress = {}, const THttpStreamOptions& options = {});
// The same for a URL already opened (the window opens it on a thread of its
// own); throws what its reads and BuildSourceStream throw.
TSourceStream BuildUrlSourceStream(std::unique_ptr<THttpStream> stream, bool compressed = false,
                                   const TCopyProgress& progress = {});
