// A fixed-capacity byte ring for PCM between the audio renderer's
// streaming thread (writer) and the output's callback thread (reader).
//
// Threads: none of its own and no lock; the audio renderer guards it with
// its audio lock. Writes and reads are partial: they move what fits or what
// is there and say how much, so the caller decides whether to wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TPcmRingBuffer {
 public:
  explicit TPcmRingBuffer(std::size_t capacity = 0) { Resize(capacity); }

  // Drops the content and sets a new capacity.
  void Resize(std::size_t capacity);
  void Clear() { FHead = FSize = 0; }

  std::size_t Capacity() const { return FData.size(); }
  std::size_t Size() const { return FSize; }
  std::size_t Free() const { return FData.size() - FSize; }
  bool Empty() const { return FSize == 0; }

  // Appends up to n bytes; a null data appends zero bytes (silence for
  // signed PCM). Returns the count appended.
  std::size_t Write(const std::uint8_t* data, std::size_t n);
  // Removes up to n bytes into out (null: discards them). Returns the count.
  std::size_t Read(std::uint8_t* out, std::size_t n);

 private:
  std::vector<std::uint8_t> FData;
  std::size_t FHead = 0;  // index of the oldest byte
  std::size_t FSize = 0;  // bytes held
};
