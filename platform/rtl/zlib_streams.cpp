#include "platform/rtl/zlib_streams.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

namespace {

// Big enough that zlib, not the bookkeeping around it, sets the pace of the
// reader.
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

std::string ZlibText(const z_stream& z, int code, const char* what) { return ZlibErrorText(what, z.msg, code); }

}  // namespace

// ------------------------------------------------------ TCompressionStream

namespace {

TChunkDeflater::TOptions WithLevel(TChunkDeflater::TOptions options, TCompressionLevel level) {
  options.Level = ZlibLevel(level);
  return options;
}

}  // namespace

TCompressionStream::TCompressionStream(TCompressionLevel level, TStream& dest)
    : TCompressionStream(level, dest, TChunkDeflater::TOptions{}) {}

TCompressionStream::TCompressionStream(TCompressionLevel level, TStream& dest, TChunkDeflater::TOptions options)
    : FDeflater(WithLevel(options, level), dest) {}

TCompressionStream::~TCompressionStream() {
  try {
    if (!FDeflater.Finished() && !FDeflater.Broken()) FDeflater.Finish();
  } catch (...) {
    // A destructor cannot report it; callers that care call Finish.
  }
}

std::int32_t TCompressionStream::Read(void*, std::int32_t) {
  throw ECompressionError("Invalid stream operation");
}

std::int32_t TCompressionStream::Write(const void* buffer, std::int32_t count) {
  if (FDeflater.Finished() || FDeflater.Broken()) throw ECompressionError("Invalid stream operation");
  if (count <= 0) return 0;
  FDeflater.Write(buffer, static_cast<std::size_t>(count));
  return count;
}

void TCompressionStream::WriteFrom(TStream& source, std::int64_t count) {
  if (FDeflater.Finished() || FDeflater.Broken()) throw ECompressionError("Invalid stream operation");
  if (count > 0) FDeflater.ReadFrom(source, static_cast<std::size_t>(count));
}

std::int64_t TCompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == TSeekOrigin::soCurrent) return FDeflater.TotalIn();
  throw ECompressionError("Invalid stream operation");
}

void TCompressionStream::Finish() { FDeflater.Finish(); }

void TCompressionStream::Abandon() { FDeflater.Abandon(); }

std::int64_t TCompressionStream::OutputBound(std::int64_t inputSize) {
  return TChunkDeflater::OutputBound(inputSize, TChunkDeflater::TOptions{});
}

TRestartIndex TCompressionStream::RestartIndex() const {
  return FDeflater.Finished() ? FDeflater.Index() : TRestartIndex{};
}

// ---------------------------------------------------- TDecompressionStream

struct TDecompressionStream::TState {
  z_stream Z{};
  // A copy in memory is inflated in place; any other is read into In.
  TMemoryStream* Memory = nullptr;
  std::unique_ptr<Bytef[]> In;
  std::unique_ptr<Bytef[]> Scratch;  // for forward skips; made on the first one
  std::int64_t SourcePosition = 0;   // where the copy is to be read next
  bool SourceDry = false;            // the copy gave 0 bytes since the last restart
  bool Ended = false;                // inflate reached the end of the deflate data
  bool Damaged = false;              // a chunk failed its check; until a restart
  bool Initialized = false;
  TRestartIndex Index;
  // After a jump: raw inflation, checked chunk by chunk. Chunk is the one
  // whose bytes are being delivered, ChunkAdler the checksum of its bytes
  // delivered so far, ChunkEnd the offset one past it.
  bool Raw = false;
  std::size_t Chunk = 0;
  uLong ChunkAdler = 1;
  std::int64_t ChunkEnd = 0;
  // The read-ahead window over a copy in memory with restart points, and
  // whether reads go through it (from a restart on) or inflate in order
  // (a reader that started where the copy stood). EndChecked: a read at the
  // end has found the last chunk good since the last restart.
  std::unique_ptr<TChunkInflater> Window;
  bool Windowed = false;
  bool EndChecked = false;
  ~TState() {
    if (Initialized) inflateEnd(&Z);
  }
};

TDecompressionStream::TDecompressionStream(std::unique_ptr<TStream> source, TRestartIndex index,
                                           const TReadAheadOptions& readAhead)
    : FSource(std::move(source)), FState(std::make_unique<TState>()) {
  if (!FSource) throw EDecompressionError("No compressed stream");
  z_stream& z = FState->Z;
  if (const int code = inflateInit(&z); code != Z_OK)
    throw EDecompressionError(ZlibText(z, code, "Cannot start decompression"));
  FState->Initialized = true;
  FState->SourcePosition = FSource->GetPosition();
  FState->Index = std::move(index);
  FState->Memory = dynamic_cast<TMemoryStream*>(FSource.get());
  if (!FState->Memory) FState->In.reset(new Bytef[kChunk]);
  if (readAhead.Enabled && FState->Memory && !FState->Index.Empty()) {
    // Nobody writes the copy while the reader lives: the block stays put.
    FState->Window = std::make_unique<TChunkInflater>(static_cast<const std::uint8_t*>(FState->Memory->Memory()),
                                                      FState->Memory->GetSize(), FState->Index, readAhead.Pool);
    FState->Windowed = FState->SourcePosition == 0;
  }
}

std::size_t TDecompressionStream::ReadAheadMemory() const { return FState->Window ? FState->Window->Memory() : 0; }

std::int64_t TDecompressionStream::ReadAhead(void* out, std::int64_t count) {
  TState& s = *FState;
  if (s.Damaged) throw EDecompressionError("The compressed data is damaged: incorrect chunk check");
  const std::int64_t n = std::min(count, s.Index.Length - FPosition);
  try {
    if (n > 0) {
      s.Window->Read(FPosition, out, n);
    } else if (!s.EndChecked) {
      // At the end: the last chunk (with the trailer) is checked once, as
      // inflating in order would have checked it on the way here.
      s.Window->Read(s.Index.Length, nullptr, 0);
      s.EndChecked = true;
    }
  } catch (const EDecompressionError&) {
    s.Damaged = true;
    throw;
  }
  FPosition += std::max<std::int64_t>(n, 0);
  return std::max<std::int64_t>(n, 0);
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
  if (s.Damaged) throw EDecompressionError("The compressed data is damaged: incorrect chunk check");
  std::int64_t done = 0;
  while (done < count && !s.Ended) {
    if (z.avail_in == 0 && !s.SourceDry) Refill();
    const auto room = static_cast<uInt>(std::min<std::int64_t>(count - done, 1 << 30));
    auto* const into = static_cast<Bytef*>(out) + done;
    z.next_out = into;
    z.avail_out = room;
    const int code = inflate(&z, Z_NO_FLUSH);
    const uInt produced = room - z.avail_out;
    const std::int64_t at = FPosition;
    done += produced;
    FPosition += produced;
    if (s.Raw) CheckChunks(into, produced, at);
    switch (code) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        s.Ended = true;
        if (s.Raw) {
          // Raw inflation stops at the end of the deflate data; the trailer
          // after it repeats what the chunk checks have covered. Consume it
          // so that the copy is handed back past the whole stream.
          if (FPosition != s.Index.Length) {
            s.Damaged = true;
            throw EDecompressionError("The compressed data is damaged: it ends early");
          }
          z.avail_in = 0;
          z.next_in = nullptr;
          s.SourcePosition = s.Index.TrailerAt + 4;
        }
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

void TDecompressionStream::Refill() {
  TState& s = *FState;
  z_stream& z = s.Z;
  if (s.Memory) {
    // Inflate straight from the block: the copy is moved past what is
    // handed to zlib, as a read would have moved it.
    const std::int64_t left = std::max<std::int64_t>(s.Memory->GetSize() - s.SourcePosition, 0);
    const auto got = static_cast<uInt>(std::min<std::int64_t>(left, 1 << 30));
    z.next_in = got > 0 ? static_cast<Bytef*>(s.Memory->Memory()) + s.SourcePosition : nullptr;
    z.avail_in = got;
    s.SourcePosition += got;
    s.SourceDry = got == 0;
    s.Memory->SetPosition(s.SourcePosition);
    return;
  }
  FSource->SetPosition(s.SourcePosition);
  const std::int32_t got = FSource->Read(s.In.get(), static_cast<std::int32_t>(kChunk));
  s.SourcePosition += got;
  s.SourceDry = got == 0;
  z.next_in = s.In.get();
  z.avail_in = static_cast<uInt>(got);
}

void TDecompressionStream::CheckChunks(const std::uint8_t* data, std::int64_t count, std::int64_t at) {
  TState& s = *FState;
  const std::vector<TRestartPoint>& points = s.Index.Points;
  while (count > 0) {
    if (s.Chunk >= points.size() || at >= s.Index.Length) {
      s.Damaged = true;
      throw EDecompressionError("The compressed data is damaged: more data than was written");
    }
    const auto take = static_cast<uInt>(std::min<std::int64_t>(count, s.ChunkEnd - at));
    s.ChunkAdler = adler32(s.ChunkAdler, data, take);
    data += take;
    count -= take;
    at += take;
    if (at < s.ChunkEnd) continue;
    if (s.ChunkAdler != points[s.Chunk].Adler) {
      s.Damaged = true;
      throw EDecompressionError("The compressed data is damaged: incorrect chunk check");
    }
    ++s.Chunk;
    s.ChunkAdler = 1;
    s.ChunkEnd = s.Chunk + 1 < points.size() ? points[s.Chunk + 1].Uncompressed : s.Index.Length;
  }
}

void TDecompressionStream::JumpTo(std::size_t point) {
  TState& s = *FState;
  const TRestartPoint& p = s.Index.Points[point];
  // The chunk carries no zlib header: inflate it raw.
  if (const int code = inflateReset2(&s.Z, -MAX_WBITS); code != Z_OK)
    throw EDecompressionError(ZlibText(s.Z, code, "Cannot restart decompression"));
  s.Z.next_in = nullptr;
  s.Z.avail_in = 0;
  s.SourcePosition = p.Compressed;
  s.SourceDry = false;
  s.Ended = false;
  s.Damaged = false;
  s.Raw = true;
  s.Chunk = point;
  s.ChunkAdler = 1;
  s.ChunkEnd = point + 1 < s.Index.Points.size() ? s.Index.Points[point + 1].Uncompressed : s.Index.Length;
  FPosition = p.Uncompressed;
}

void TDecompressionStream::Restart() {
  TState& s = *FState;
  if (const int code = inflateReset2(&s.Z, MAX_WBITS); code != Z_OK)
    throw EDecompressionError(ZlibText(s.Z, code, "Cannot restart decompression"));
  s.Z.next_in = nullptr;
  s.Z.avail_in = 0;
  s.SourcePosition = 0;
  s.SourceDry = false;
  s.Ended = false;
  s.Damaged = false;
  s.Raw = false;
  s.Windowed = s.Window != nullptr;
  s.EndChecked = false;
  FPosition = 0;
  FSource->SetPosition(0);
}

std::int32_t TDecompressionStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  if (FState->Windowed) return static_cast<std::int32_t>(ReadAhead(buffer, count));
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
  if (s.Windowed) {
    // The window is placed at the next read: a skip inflates nothing.
    if (distance == 0) return FPosition;
    if (s.Damaged) throw EDecompressionError("The compressed data is damaged: incorrect chunk check");
    if (distance > s.Index.Length - FPosition) {
      FPosition = s.Index.Length;
      throw EDecompressionError("Seek past the end of the compressed data");
    }
    FPosition += distance;
    return FPosition;
  }
  const std::vector<TRestartPoint>& points = s.Index.Points;
  if (distance > 0 && !points.empty()) {
    std::int64_t target = 0;
    if (__builtin_add_overflow(FPosition, distance, &target)) target = std::numeric_limits<std::int64_t>::max();
    // The last restart point at or before the target; worth a jump only
    // when it lies ahead.
    const auto after = std::upper_bound(points.begin(), points.end(), target,
                                        [](std::int64_t t, const TRestartPoint& p) { return t < p.Uncompressed; });
    if (after != points.begin() && std::prev(after)->Uncompressed > FPosition) {
      JumpTo(static_cast<std::size_t>(std::prev(after) - points.begin()));
      distance = target - FPosition;
    }
  }
  if (distance > 0 && !s.Scratch) s.Scratch.reset(new Bytef[kChunk]);
  while (distance > 0) {
    const std::int64_t chunk = std::min<std::int64_t>(distance, kChunk);
    const std::int64_t got = Inflate(s.Scratch.get(), chunk);
    distance -= got;
    if (got < chunk) throw EDecompressionError("Seek past the end of the compressed data");
  }
  return FPosition;
}
