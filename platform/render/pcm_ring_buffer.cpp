/*
 * Keeps bytes in a circle described by a head index and a count; a transfer that crosses the
 * array's end takes two copies.
 */
#include "platform/render/pcm_ring_buffer.h"

#include <algorithm>
#include <cstring>

void TPcmRingBuffer::Resize(std::size_t capacity) {
  FData.assign(capacity, 0);
  Clear();
}

std::size_t TPcmRingBuffer::Write(const std::uint8_t* data, std::size_t n) {
  n = std::min(n, Free());
  std::size_t done = 0;
  // With zero capacity n is 0, so the modulo below never divides by zero.
  while (done < n) {
    // Capacity 8, head 6, size 1: tail is 7, so of 3 bytes one lands at 7 and two at 0.
    const std::size_t tail = (FHead + FSize) % FData.size();
    const std::size_t chunk = std::min(n - done, FData.size() - tail);
    if (data)
      std::memcpy(FData.data() + tail, data + done, chunk);
    else
      std::memset(FData.data() + tail, 0, chunk);
    FSize += chunk;
    done += chunk;
  }
  return n;
}

std::size_t TPcmRingBuffer::Read(std::uint8_t* out, std::size_t n) {
  n = std::min(n, FSize);
  std::size_t done = 0;
  while (done < n) {
    const std::size_t chunk = std::min(n - done, FData.size() - FHead);
    if (out) std::memcpy(out + done, FData.data() + FHead, chunk);
    FHead = (FHead + chunk) % FData.size();
    FSize -= chunk;
    done += chunk;
  }
  // Restarting at 0 lets the next write run in one piece.
  if (FSize == 0) FHead = 0;
  return n;
}
