// The zlib stream pair: TCompressionStream deflates what is written to it
// into another stream; TDecompressionStream inflates a zlib stream back and
// can only move forward or restart from its first byte.
//
// The writer spreads the work over a pool of threads (TChunkDeflater) and
// records restart points, places where inflating can start afresh; handed
// to the reader with the copy, they let a forward skip start at the last
// restart point before its target instead of inflating everything between.
//
// Threads: neither class is thread-safe; one caller at a time (the player
// while it builds a source, later the reader engine under its stream lock).
// The writer's worker threads are its own: they write dest one at a time
// (and fault a memory dest in ahead of the writes) and are joined before
// the writer is gone. The reader's read-ahead threads only read the copy
// and are joined before the reader is gone.
//
// Large reads inflate straight into the caller's buffer, forward skips into
// a scratch buffer of the reader; a copy in memory is inflated in place, any
// other copy is read in 256 KiB pieces. A copy in memory that comes with its
// restart points is read from its first byte through a read-ahead window
// instead (TChunkInflater): a small pool inflates the chunks after the read
// position while the reader copies out the ones before; its threads belong
// to the reader and are joined before it is gone.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/chunk_deflater.h"
#include "platform/rtl/chunk_inflater.h"
#include "platform/rtl/streams.h"

enum class TCompressionLevel { clNone, clFastest, clDefault, clMax };

// Write-only: deflates everything written into dest as one zlib-format
// stream (header, deflate data, Adler-32 trailer) at the level given, on a
// pool of threads (see TChunkDeflater; options set the chunk size and the
// thread count). Only Finish (or the destructor) writes the rest and the
// trailer, so dest holds a complete stream only then. dest must outlive this
// object. Read and every seek but "0 from the current position" (which
// reports the bytes taken so far) throw. A failure (dest's error or zlib's)
// is thrown by the Write or Finish that reaches the chunk it hit, and leaves
// the stream unfinishable: later writes and Finish throw, and the destructor
// writes no trailer. The destructor joins the writer's threads.
class TCompressionStream final : public TStream {
 public:
  TCompressionStream(TCompressionLevel level, TStream& dest);
  TCompressionStream(TCompressionLevel level, TStream& dest, TChunkDeflater::TOptions options);
  // Finishes the stream if Finish has not run; a failure there is lost, so
  // a caller that must know calls Finish itself.
  ~TCompressionStream() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  // Takes count bytes of source, read straight into the writer's chunks
  // (a source that runs dry throws EReadError, as ReadBuffer does).
  void WriteFrom(TStream& source, std::int64_t count);
  // Writes the remaining compressed data and the trailer to dest; throws
  // ECompressionError or dest's error. Later writes throw.
  void Finish();
  // Gives the stream up unfinished (a cancelled copy): the threads are
  // joined and dest is not written again; later writes and Finish throw.
  void Abandon();
  // At most how many bytes the stream of inputSize bytes takes in dest with
  // the default options (for sizing dest up front).
  static std::int64_t OutputBound(std::int64_t inputSize);
  // The restart points of the finished stream (offsets in dest); empty
  // before Finish has succeeded.
  TRestartIndex RestartIndex() const;

 private:
  TChunkDeflater FDeflater;
};

// Read-only inflater over a compressed copy that it owns. Inflation starts
// at the copy's position when the reader is made; Seek(0, soBeginning)
// restarts it at the copy's first byte. The position is the number of bytes
// delivered since the last restart. Seeks, in this order:
// - 0 from the beginning: restart; position 0.
// - offset >= 0 from the current position, or an offset beyond the position
//   from the beginning: skip forward. If the data ends first,
//   EDecompressionError, and the reader stays at the end of the data.
// - anything else (from the end, backwards, to the current position from the
//   beginning): EDecompressionError, position unchanged.
// Damaged or truncated data makes Read or the skip throw EDecompressionError
// (again on every later read, until a restart). After the end of the data
// reads deliver 0 bytes.
// With a restart index (the writer's, for this copy) a skip to T starts
// inflating afresh at the last restart point at or before T when that lies
// ahead of the position, so a skip inflates at most one chunk span; from
// there on each chunk's Adler-32 is checked as its last byte is delivered.
// Without one (any other zlib stream) a skip inflates every byte up to T.
// The reader remembers where it stopped consuming the copy and moves the
// copy there before each refill, and on destruction moves the copy back by
// the input it read ahead and did not use.
// Read-ahead: with a restart index over a TMemoryStream copy, reading from
// a restart (or from a copy that stands at its first byte when the reader
// is made) goes through a TChunkInflater window: the answers to every read
// and seek stay as above, a skip only moves the position (the window is
// placed afresh at the next read), and a damaged chunk fails the read that
// reaches it (and every later one, until a restart) while the reads before
// it succeed. The copy's position then stays at 0. readAhead.Enabled false
// keeps every read on the caller's thread, inflating in order.
struct TReadAheadOptions {
  bool Enabled = true;
  TChunkInflater::TOptions Pool;
};

class TDecompressionStream final : public TStream {
 public:
  explicit TDecompressionStream(std::unique_ptr<TStream> source, TRestartIndex index = {},
                                const TReadAheadOptions& readAhead = {});
  ~TDecompressionStream() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  // Bytes the read-ahead window takes; 0 without one.
  std::size_t ReadAheadMemory() const;

 private:
  struct TState;
  // Inflates up to count bytes into out; returns the count, short only at
  // the end of the data.
  std::int64_t Inflate(void* out, std::int64_t count);
  void Restart();
  // Gives zlib the next input from the copy.
  void Refill();
  // Starts raw inflation at restart point `point` of the index.
  void JumpTo(std::size_t point);
  // Checks the bytes just delivered, from position `at`, against the
  // chunks' checksums (after a jump only).
  void CheckChunks(const std::uint8_t* data, std::int64_t count, std::int64_t at);
  // Reads through the read-ahead window.
  std::int64_t ReadAhead(void* out, std::int64_t count);

  std::unique_ptr<TStream> FSource;
  std::unique_ptr<TState> FState;  // declared after FSource: torn down first
  std::int64_t FPosition = 0;
};
