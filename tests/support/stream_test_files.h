// Test helpers for the stream classes: a temporary directory removed with
// its contents, files written from byte vectors, reproducible byte
// patterns, and open-file-description locks taken the way another program
// would take them.
//
// Threads: the test's own; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
