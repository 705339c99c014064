#include "platform/rtl/zlib_streams.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace {

// Big enough that zlib, not the bookkeeping around it, sets the pace.
constexpr uInt kChunk = 256 * 1024;

int ZlibLevel(TCompressionLevel level) {
  switch (level) {
    case TCompressionLevel::clNone: return Z_NO_COMPRESSION;
    case TCompressionLevel::clFastest: return Z_BEST_SPEED;
    case TCompressionLevel::clDefault: return Z_DEFAULT_COMPRESSION;
    case TCompressionLevel::clMax: return Z_BEST_COMPRESSION;
  }
  return Z_DEFAULT_COMPRESSION;
}

std::string ZlibText(const z_stream& z, int code, const char* what) {
  std::string text = what;
  text += ": ";
  text += z.msg ? z.msg : zError(code);
  return text;
}

}  // namespace

// ------------------------------------------------------ TCompressionStream

struct TCompressionStream::TState {
  z_stream Z{};
  std::unique_ptr<Bytef[]> Out{new Bytef[kChunk]};
  bool Initialized = false;
  ~TState() {
    if (Initialized) deflateEnd(&Z);
  }
};

TCompressionStream::TCompressionStream(TCompressionLevel level, TStream& dest)
    : FDest(dest), FState(std::make_unique<TState>()) {
  z_stream& z = FState->Z;
  if (const int code = deflateInit(&z, ZlibLevel(level)); code != Z_OK)
    throw ECompressionError(ZlibText(z, code, "Cannot start compression"));
  FState->Initialized = true;
  z.next_out = FState->Out.get();
  z.avail_out = kChunk;
}

TCompressionStream::~TCompressionStream() {
  try {
    if (!FFinished && !FBroken) Finish();
  } catch (...) {
    // A destructor cannot report it; callers that care call Finish.
  }
}

void TCompressionStream::FlushOutput() {
  z_stream& z = FState->Z;
  const auto pending = static_cast<std::int32_t>(kChunk - z.avail_out);
  // Reset first: a dest that throws must not see the same bytes twice.
  z.next_out = FState->Out.get();
  z.avail_out = kChunk;
  FDest.WriteBuffer(FState->Out.get(), pending);
}

std::int32_t TCompressionStream::Read(void*, std::int32_t) {
  throw ECompressionError("Invalid stream operation");
}

std::int32_t TCompressionStream::Write(const void* buffer, std::int32_t count) {
  if (FFinished || FBroken) throw ECompressionError("Invalid stream operation");
  if (count <= 0) return 0;
  z_stream& z = FState->Z;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));  // zlib never writes through it
  z.avail_in = static_cast<uInt>(count);
  try {
    while (z.avail_in > 0) {
      if (z.avail_out == 0) FlushOutput();
      if (const int code = deflate(&z, Z_NO_FLUSH); code != Z_OK)
        throw ECompressionError(ZlibText(z, code, "Compression failed"));
    }
  } catch (...) {
    // The caller's buffer is not ours beyond this call, and a stream with a
    // hole in it must not be finished as if it were whole.
    z.next_in = nullptr;
    z.avail_in = 0;
    FBroken = true;
    throw;
  }
  z.next_in = nullptr;
  return count;
}

std::int64_t TCompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == TSeekOrigin::soCurrent) return static_cast<std::int64_t>(FState->Z.total_in);
  throw ECompressionError("Invalid stream operation");
}

void TCompressionStream::Finish() {
  if (FBroken) throw ECompressionError("The compressed stream is incomplete");
  if (FFinished) return;
  FBroken = true;  // until the trailer is out: a failure below must not be resumed
  z_stream& z = FState->Z;
  for (;;) {
    const int code = deflate(&z, Z_FINISH);
    if (code == Z_STREAM_END) break;
    if (code != Z_OK && code != Z_BUF_ERROR) throw ECompressionError(ZlibText(z, code, "Compression failed"));
    FlushOutput();  // Z_OK / Z_BUF_ERROR under Z_FINISH: the output buffer is full
  }
  FlushOutput();
  FBroken = false;
  FFinished = true;
}

// ---------------------------------------------------- TDecompressionStream

struct TDecompressionStream::TState {
  z_stream Z{};
  std::unique_ptr<Bytef[]> In{new Bytef[kChunk]};
  std::unique_ptr<Bytef[]> Scratch;  // for forward skips; made on the first one
  std::int64_t SourcePosition = 0;   // where the copy is to be read next
  bool SourceDry = false;            // the copy gave 0 bytes since the last restart
  bool Ended = false;                // inflate reached the end of the zlib stream
  bool Initialized = false;
  ~TState() {
    if (Initialized) inflateEnd(&Z);
  }
};

TDecompressionStream::TDecompressionStream(std::unique_ptr<TStream> source)
    : FSource(std::move(source)), FState(std::make_unique<TState>()) {
  if (!FSource) throw EDecompressionError("No compressed stream");
  z_stream& z = FState->Z;
  if (const int code = inflateInit(&z); code != Z_OK)
    throw EDecompressionError(ZlibText(z, code, "Cannot start decompression"));
  FState->Initialized = true;
  FState->SourcePosition = FSource->GetPosition();
}

TDecompressionStream::~TDecompressionStream() {
  // Hand back the read-ahead input, so the copy stands where consumption
  // stopped; the inflate state ends with FState right after.
  if (const uInt unused = FState->Z.avail_in; unused > 0) {
    try {
      FSource->SetPosition(FState->SourcePosition - unused);
    } catch (...) {
      // The copy is going away with us; nothing is lost.
    }
  }
}

std::int64_t TDecompressionStream::Inflate(void* out, std::int64_t count) {
  TState& s = *FState;
  z_stream& z = s.Z;
  std::int64_t done = 0;
  while (done < count && !s.Ended) {
    if (z.avail_in == 0 && !s.SourceDry) {
      FSource->SetPosition(s.SourcePosition);
      const std::int32_t got = FSource->Read(s.In.get(), static_cast<std::int32_t>(kChunk));
      s.SourcePosition += got;
      s.SourceDry = got == 0;
      z.next_in = s.In.get();
      z.avail_in = static_cast<uInt>(got);
    }
    const auto room = static_cast<uInt>(std::min<std::int64_t>(count - done, 1 << 30));
    z.next_out = static_cast<Bytef*>(out) + done;
    z.avail_out = room;
    const int code = inflate(&z, Z_NO_FLUSH);
    const uInt produced = room - z.avail_out;
    done += produced;
    FPosition += produced;
    switch (code) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        s.Ended = true;
        break;
      case Z_BUF_ERROR:
        // No progress was possible. With input left that cannot happen while
        // there is room for output; with the copy exhausted the data is cut
        // short. Either way retrying would spin.
        if (z.avail_in == 0 && !s.SourceDry) break;
        throw EDecompressionError("The compressed data is truncated");
      default:
        throw EDecompressionError(ZlibText(z, code, "The compressed data is damaged"));
    }
  }
  return done;
}

void TDecompressionStream::Restart() {
  TState& s = *FState;
  inflateReset(&s.Z);
  s.Z.next_in = nullptr;
  s.Z.avail_in = 0;
  s.SourcePosition = 0;
  s.SourceDry = false;
  s.Ended = false;
  FPosition = 0;
  FSource->SetPosition(0);
}

std::int32_t TDecompressionStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  return static_cast<std::int32_t>(Inflate(buffer, count));
}

std::int32_t TDecompressionStream::Write(const void*, std::int32_t) {
  throw EDecompressionError("Invalid stream operation");
}

std::int64_t TDecompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (origin == TSeekOrigin::soBeginning && offset == 0) {
    Restart();
    return 0;
  }
  std::int64_t distance = -1;
  if (origin == TSeekOrigin::soCurrent && offset >= 0)
    distance = offset;
  else if (origin == TSeekOrigin::soBeginning && offset > FPosition)
    distance = offset - FPosition;
  if (distance < 0) throw EDecompressionError("Invalid stream operation");

  TState& s = *FState;
  if (distance > 0 && !s.Scratch) s.Scratch.reset(new Bytef[kChunk]);
  while (distance > 0) {
    const std::int64_t chunk = std::min<std::int64_t>(distance, kChunk);
    const std::int64_t got = Inflate(s.Scratch.get(), chunk);
    distance -= got;
    if (got < chunk) throw EDecompressionError("Seek past the end of the compressed data");
  }
  return FPosition;
}
