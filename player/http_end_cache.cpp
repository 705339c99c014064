/*
 * Stores both ends of a file in a map of fixed-size blocks, which Keep fills and Copy reads.
 * Filled marks how far a block is valid: Keep extends it without a gap, and Copy stops there. The
 * length must be set before Keep, as it decides which blocks belong to the tail.
 */
#include "player/http_end_cache.h"

#include <algorithm>
#include <cstring>

bool THttpEndCache::AtAnEnd(std::int64_t index) const {
  const std::int64_t start = index * kBlockSize;
  // A block partly inside the tail counts whole: for a length of 3,000,000 the tail begins at
  // 1,951,424, within block 29 (from 1,900,544), so that block is kept from its start.
  return start < FLength && (start < kHttpEndBytes || start + kBlockSize > FLength - kHttpEndBytes);
}

void THttpEndCache::Keep(std::int64_t offset, const std::byte* data, std::int64_t n) {
  if (FLength <= 0 || n <= 0 || offset < 0) return;
  // Only the blocks of the two ends can be touched: skip what lies between.
  const std::int64_t end = std::min(offset + n, FLength);
  std::int64_t at = offset;
  while (at < end) {
    const std::int64_t index = at / kBlockSize;
    const std::int64_t blockStart = index * kBlockSize;
    if (!AtAnEnd(index)) {
      // On to the tail's first block (or past the data).
      const std::int64_t tail = std::max<std::int64_t>(0, FLength - kHttpEndBytes) / kBlockSize * kBlockSize;
      at = tail > at ? tail : blockStart + kBlockSize;
      continue;
    }
    const std::int64_t blockEnd = std::min(blockStart + kBlockSize, FLength);
    TBlock& block = FBlocks[index];
    const std::int64_t filledTo = blockStart + block.Filled;
    // Bytes continue the block only from where it is filled to.
    if (at <= filledTo && end > filledTo) {
      if (!block.Bytes) block.Bytes = std::make_unique_for_overwrite<std::byte[]>(kBlockSize);
      // Bytes already held are skipped: with 100 filled in block 0, 100 bytes at offset 60 add 60,
      // read from data + 40.
      const std::int64_t piece = std::min(end, blockEnd) - filledTo;
      std::memcpy(block.Bytes.get() + block.Filled, data + (filledTo - offset), static_cast<std::size_t>(piece));
      block.Filled += static_cast<std::int32_t>(piece);
    } else if (!block.Bytes) {
      // The lookup above created an entry; left without a buffer, it would be counted by
      // HeldBytes.
      FBlocks.erase(index);
    }
    at = blockEnd;
  }
}

std::int32_t THttpEndCache::Copy(std::int64_t position, std::byte* out, std::int32_t count) const {
  std::int32_t done = 0;
  while (done < count && position < FLength) {
    const auto found = FBlocks.find(position / kBlockSize);
    if (found == FBlocks.end()) break;
    const std::int64_t at = position % kBlockSize;
    if (at >= found->second.Filled) break;
    const auto piece = static_cast<std::int32_t>(std::min<std::int64_t>(count - done, found->second.Filled - at));
    std::memcpy(out + done, found->second.Bytes.get() + at, static_cast<std::size_t>(piece));
    done += piece;
    position += piece;
  }
  return done;
}

std::int64_t THttpEndCache::HeldBytes() const { return static_cast<std::int64_t>(FBlocks.size()) * kBlockSize; }
