// TPrefetchedStream: a stream with some of its byte ranges held in memory
// in front of it. The window's URL open reads the first bytes of a file
// (and, where the server grants ranges, its last ones) off the window's
// thread before the render, and the render's probing, which reads exactly
// there on the window's thread, is served from memory rather than from the
// network. Reads inside a held range come from memory; the rest go to the
// inner stream at the same offsets. The position is this stream's own: the
// inner one is moved to it only when a read goes there.
//
// Threads: one at a time, as for any stream (the reader engine, under its
// stream lock); Abort and ResumeAfterAbort go straight to the inner stream
// from any thread. No lock of its own: the held ranges never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/streams.h"

class TPrefetchedStream final : public TStream {
 public:
  struct TRange {
    std::int64_t Offset = 0;
    std::vector<std::byte> Bytes;  // the inner stream's bytes from Offset on
  };

  // ranges must not overlap; their order does not matter. Positioned at 0.
  TPrefetchedStream(std::unique_ptr<TStream> inner, std::vector<TRange> ranges);

  // The held bytes and the inner stream's, as the inner stream would read
  // them; throws what the inner stream throws.
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // Throws EWriteError.
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  // Only moves the position; before 0 throws EReadError. From the end
  // counts from the inner stream's size.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return FInner->GetSize(); }

  void Abort() noexcept override { FInner->Abort(); }
  void ResumeAfterAbort() noexcept override { FInner->ResumeAfterAbort(); }

 private:
  const std::unique_ptr<TStream> FInner;
  std::vector<TRange> FRanges;  // by offset
  std::int64_t FPosition = 0;
};
