// Builds the byte stream that the player hands to its source filter: the
// opened file itself, or a decompressing reader over a deflated in-memory
// copy of the whole file. The window and the headless player both call it,
// so the two build their sources alike.
//
// Threads: the caller's (the main thread); no locks.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/streams.h"

struct TSourceStream {
  std::unique_ptr<TStream> Stream;  // positioned at its first byte
  std::int64_t Length = 0;          // the file's size as stored, for both kinds
  bool ForwardOnly = false;         // true for the compressed kind
};

// Takes over the opened file. Its size is read before anything else. With
// compressed, the whole file is deflated at the default level into memory,
// the copy is finished and wrapped in a TDecompressionStream, the reader is
// rewound, and the file is closed before this returns. Errors of the stream
// layer (memory, a file shorter than its size, zlib) are thrown; whatever
// was made is released.
TSourceStream BuildSourceStream(std::unique_ptr<TFileStream> file, bool compressed);
