// THttpEndCache: copies of a file's first and last kHttpEndBytes, kept for
// the whole life of a network stream as its transfers bring them. Demuxers
// come back to both ends on every seek (the TS demuxer's timestamp search
// reads the first timestamp at the file's start and the last near its
// end), while the stream's cache follows the play position; served from
// here, those reads neither cost a request each nor disturb the run the
// play reads from.
//
// Bytes are kept per block of kBlockSize (offsets aligned to the file's;
// a new range of the stream starts on such a boundary), each filled in
// order from its start: a transfer that passes a
// block from its first byte on fills it, one that starts inside it adds
// nothing, so only bytes the file really holds at their offsets are kept.
// At most kHttpEndCacheBound is held.
//
// Threads: none of its own and no lock: its owner (THttpStream) calls it
// under the owner's lock, from the transfer thread (Keep) and the reader's
// (Copy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

inline constexpr std::int64_t kHttpEndBytes = 1LL << 20;
// What an end cache holds at most: each end and a block of rounding.
inline constexpr std::int64_t kHttpEndCacheBound = 2 * kHttpEndBytes + 2 * 64 * 1024;

class THttpEndCache {
 public:
  // The file's length; nothing is kept before it is set (a file of unknown
  // length has no end to keep).
  explicit THttpEndCache(std::int64_t length = -1) : FLength(length) {}
  void SetLength(std::int64_t length) { FLength = length; }

  // The n bytes at offset, as a transfer brought them: whatever of them
  // continues a kept block of either end in order is copied.
  void Keep(std::int64_t offset, const std::byte* data, std::int64_t n);
  // Copies the held bytes from position on, at most count of them and
  // without a gap; 0 when the byte at position is not held.
  std::int32_t Copy(std::int64_t position, std::byte* out, std::int32_t count) const;
  // Bytes of memory held.
  std::int64_t HeldBytes() const;

 private:
  static constexpr std::int32_t kBlockSize = 64 * 1024;
  struct TBlock {
    std::unique_ptr<std::byte[]> Bytes;
    std::int32_t Filled = 0;  // bytes from the block's start
  };
  // Whether the block of index lies in one of the ends.
  bool AtAnEnd(std::int64_t index) const;

  std::int64_t FLength;
  std::map<std::int64_t, TBlock> FBlocks;  // by block index
};
