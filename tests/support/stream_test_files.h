// Test helpers for the stream classes: a temporary directory removed with
// its contents, files written from byte vectors, reproducible byte
// patterns, zlib's own inflater, a byte stream that traces its reader,
// changes that other programs make to a file under an open reader, and
// open-file-description locks taken the way another program would take
// them.
//
// Threads: the test's own; nothing is shared.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/streams.h"

namespace test_streams {

// A fresh directory under the system's temporary directory; removed, with
// everything in it, when the object goes.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

// Bytes with no short period, so that an offset error shows in a compare,
// and with enough repetition that zlib has something to compress.
std::vector<std::uint8_t> PatternBytes(std::size_t count, std::uint32_t seed = 1);

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// 48 MiB of random bytes that deflate cannot shrink: making a compressed
// copy of them takes a while, and no parser takes the file.
void WriteIncompressibleFile(const std::string& path);

// zlib's one-shot inflater over a whole zlib stream, as another program
// would read a compressed copy; a failure is a test failure. The result is
// at most expectedSize + 1 bytes, so that a stream holding more shows.
std::vector<std::uint8_t> ZlibUncompress(const std::vector<std::uint8_t>& compressed, std::size_t expectedSize);

// A read-only stream over bytes that tells what its reader did: how many
// bytes it took, and where it was left when it went. Seeking before the
// first byte throws; writes throw.
class TTracedBytes final : public TStream {
 public:
  struct TTrace {
    std::int64_t Taken = 0;           // bytes delivered by Read
    std::int64_t FinalPosition = -1;  // the position when the stream went
  };
  TTracedBytes(std::vector<std::uint8_t> data, TTrace& trace) : FData(std::move(data)), FTrace(trace) {}
  ~TTracedBytes() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

 private:
  const std::vector<std::uint8_t> FData;
  TTrace& FTrace;
  std::int64_t FPosition = 0;
};

// Passes every call to the stream it wraps, except that once armed (at
// once when armed is null) a move from the start to a non-zero position
// throws EStreamError, as a seek on a failing medium does. Restarts (0 from
// the start) and moves from the current position or the end go through.
class TSeekFailingStream final : public TStream {
 public:
  TSeekFailingStream(std::unique_ptr<TStream> inner, std::shared_ptr<const std::atomic<bool>> armed = nullptr)
      : FInner(std::move(inner)), FArmed(std::move(armed)) {}

  std::int32_t Read(void* buffer, std::int32_t count) override { return FInner->Read(buffer, count); }
  std::int32_t Write(const void* buffer, std::int32_t count) override { return FInner->Write(buffer, count); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return FInner->GetSize(); }

 private:
  const std::unique_ptr<TStream> FInner;
  const std::shared_ptr<const std::atomic<bool>> FArmed;
};

// What other programs do to a file while a reader has it open. Each fails
// the current test when the system refuses.
// - Cut to size bytes.
void TruncateFile(const std::string& path, std::int64_t size);
// - Its own bytes written over it again, in place, and its modification time
//   set a second after the one it had, so that the change shows even where
//   the clock is coarser than the write.
void WriteOverInPlace(const std::string& path);
// - bytes appended, as a recording grows, with the modification time moved
//   on as for WriteOverInPlace.
void AppendToFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
// - Another file, holding bytes, renamed over its name.
void ReplaceByRename(const std::string& path, const std::vector<std::uint8_t>& bytes);

// An open file description of its own on path holding a whole-file lock,
// as another process would hold it. Released with the object.
class TOfdLock {
 public:
  enum class TKind { Read, Write };
  TOfdLock(const std::string& path, TKind kind);
  ~TOfdLock();
  TOfdLock(const TOfdLock&) = delete;
  TOfdLock& operator=(const TOfdLock&) = delete;

  bool Held() const { return FHeld; }
  int Error() const { return FError; }  // errno of the failed attempt, else 0

 private:
  int FHandle = -1;
  bool FHeld = false;
  int FError = 0;
};

}  // namespace test_streams
