// The zlib stream pair: TCompressionStream deflates what is written to it
// into another stream; TDecompressionStream inflates a zlib stream back and
// can only move forward or restart from its first byte.
//
// Threads: not thread-safe, no locks; one caller at a time (the player while
// it builds a source, later the reader engine under its stream lock).
//
// Both work in 256 KiB chunks. Large reads inflate straight into the
// caller's buffer; forward skips inflate into a scratch buffer of the reader.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/streams.h"

enum class TCompressionLevel { clNone, clFastest, clDefault, clMax };

// Write-only: deflates everything written into dest as one zlib-format
// stream (header, deflate data, Adler-32 trailer). Only Finish (or the
// destructor) writes the trailer, so dest holds a complete stream only then.
// dest must outlive this object. Read and every seek but "0 from the
// current position" (which reports the bytes taken so far) throw. A write
// that fails (dest's error or zlib's) leaves the stream unfinishable: later
// writes and Finish throw, and the destructor writes no trailer.
class TCompressionStream final : public TStream {
 public:
  TCompressionStream(TCompressionLevel level, TStream& dest);
  // Finishes the stream if Finish has not run; a failure there is lost, so
  // a caller that must know calls Finish itself.
  ~TCompressionStream() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  // Writes the remaining compressed data and the trailer to dest; throws
  // ECompressionError or dest's error. Later writes throw.
  void Finish();

 private:
  struct TState;
  void FlushOutput();

  TStream& FDest;
  std::unique_ptr<TState> FState;
  bool FFinished = false;
  bool FBroken = false;  // a write or Finish failed part-way
};

// Read-only inflater over a compressed copy that it owns. Inflation starts
// at the copy's position when the reader is made; Seek(0, soBeginning)
// restarts it at the copy's first byte. The position is the number of bytes
// delivered since the last restart. Seeks, in this order:
// - 0 from the beginning: restart; position 0.
// - offset >= 0 from the current position, or an offset beyond the position
//   from the beginning: skip forward by inflating and discarding. If the data
//   ends first, EDecompressionError, and the reader stays at the end of the
//   data.
// - anything else (from the end, backwards, to the current position from the
//   beginning): EDecompressionError, position unchanged.
// Damaged or truncated data makes Read or the skip throw EDecompressionError
// (again on every later read, until a restart). After the end of the data
// reads deliver 0 bytes.
// The reader remembers where it stopped consuming the copy and moves the
// copy there before each refill, and on destruction moves the copy back by
// the input it read ahead and did not use.
class TDecompressionStream final : public TStream {
 public:
  explicit TDecompressionStream(std::unique_ptr<TStream> source);
  ~TDecompressionStream() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

 private:
  struct TState;
  // Inflates up to count bytes into out; returns the count, short only at
  // the end of the data.
  std::int64_t Inflate(void* out, std::int64_t count);
  void Restart();

  std::unique_ptr<TStream> FSource;
  std::unique_ptr<TState> FState;  // declared after FSource: torn down first
  std::int64_t FPosition = 0;
};
