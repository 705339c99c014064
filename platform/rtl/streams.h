// Byte streams: the abstract TStream with its helpers, the read-only file
// stream the player opens, and the growable in-memory stream that holds a
// compressed copy. The zlib pair lives in zlib_streams.h, the IStream face
// in stream_adapter.h.
//
// Threads: none of these classes is thread-safe and none takes a lock. The
// player builds a stream on the main thread; afterwards only the reader
// engine touches it, one call at a time under its own stream lock; only
// TStream::Abort and ResumeAfterAbort may come from any thread (they do
// nothing here).
//
// Errors are thrown (EStreamError and its descendants), never returned; the
// adapter turns them into status codes at the COM edge. Offsets, positions
// and sizes are 64-bit throughout, so every byte of a file of any size is
// reachable; one read or write moves at most 2^31 - 1 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class EStreamError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};
// The file could not be opened: "Cannot open file "<full path>". <reason>".
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// The file under an open TFileStream is no longer the one that was opened:
// it became shorter than it was then, or was written over in place. The
// text is "Cannot read file "<name>". The file changed <when>"; the file
// stream says "while playing", the compressed copy's builder "while it was
// being copied". The stream adapter answers it with FLUVORA_E_FILE_CHANGED.
class EFileChangedError : public EReadError {
 public:
  EFileChangedError(const std::string& fileName, const std::string& when);
};
// A read given up because the stream was told to (TStream::Abort), not
// because the medium failed; the stream adapter answers it with E_ABORT.
class EAbortError : public EReadError {
 public:
  using EReadError::EReadError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class ECompressionError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EDecompressionError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A byte sequence with a current position.
class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream();

  // Reads up to count bytes at the position and advances past them. Returns
  // the number read: fewer than count only at the end of the data, 0 at or
  // past the end and for count <= 0. Throws on a failure of the medium.
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  // Writes count bytes at the position and returns the number written;
  // throws where the stream cannot take them.
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  // Moves the position and returns the new one. A stream that cannot make
  // the move throws and leaves its position where it was, unless the
  // stream's own rules say otherwise (see TDecompressionStream).
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t GetPosition();
  void SetPosition(std::int64_t position);
  // Size in bytes; the position is where it was afterwards. The default
  // seeks to the end and back, so it throws on a stream that cannot.
  virtual std::int64_t GetSize();

  // For a stream whose reads can wait for long (on a network): Abort makes
  // a Read waiting now, on another thread, and every Read after it throw
  // EAbortError at once, until ResumeAfterAbort; a Read in progress when
  // Abort came fails even if ResumeAfterAbort follows before it wakes.
  // Positioning stays usable. Both may be called from any thread at any
  // time and never throw. A stream whose reads never wait for long ignores
  // both: the default, which every stream here but THttpStream keeps.
  virtual void Abort() noexcept {}
  virtual void ResumeAfterAbort() noexcept {}

  // How far ahead a consumer that reads this stream in order should keep
  // reads queued: blocks of BlockSize bytes, BlockCount of them; zeros (the
  // default, which every stream here but THttpStream keeps) for no
  // preference. A constant of the stream: any thread, any time.
  struct TReadAhead {
    std::int32_t BlockSize = 0;
    std::int32_t BlockCount = 0;
  };
  virtual TReadAhead ReadAhead() const noexcept { return {}; }

  // Read or write exactly count bytes or throw EReadError / EWriteError.
  void ReadBuffer(void* buffer, std::int32_t count);
  void WriteBuffer(const void* buffer, std::int32_t count);
  // Copies count bytes from source's position into this stream and returns
  // the count. With count 0 the whole source is copied: it is set to
  // position 0 and its size taken first. A source that runs dry early
  // raises EReadError.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// Open modes of TFileStream. Only reading is supported; fmShareDenyWrite
// keeps writers out while the stream is open.
inline constexpr std::uint32_t fmOpenRead = 0x0000;
inline constexpr std::uint32_t fmShareDenyWrite = 0x0020;

// A file opened for reading. With fmShareDenyWrite (the default) the stream
// holds a shared read lock on the whole file (an open-file-description lock)
// while it is open: a program that holds a write lock on the file makes the
// open fail, and while we hold ours nobody obtains a write lock. The locks
// are advisory: they keep out writers that ask for a lock, as editors and
// downloaders that share files do. On a file system without lock support
// the file is opened without the lock rather than not at all.
// Seeking before the first byte throws; seeking past the end is allowed and
// reads there deliver 0 bytes. A failure of the operating system's read
// throws EReadError.
// A regular file keeps its position in the stream: reads go to that offset
// (pread) and asking for the position costs no system call, which the reader
// engine does before every read. Moves still go through lseek so that the
// system judges them. A block device uses the system's position. Anything
// else (a directory, named pipe, socket, character device) is refused at
// once with EFOpenError; opening never blocks, not even on a named pipe
// that has no writer.
// A regular file is the file as it was opened: its size is the size it had
// then (GetSize, and seeks from the end count from it), and it must stay
// that file while the stream reads it. Once it is seen to have changed,
// the read that sees it and every read after it throw EFileChangedError
// ("... The file changed while playing"):
// - a read that ends before the size at open (the file was cut short);
// - a look at the file (fstat, far cheaper than the reads between two
//   looks) that finds it shorter than at open, or of the same size with
//   another modification time (written over in place). The stream looks at
//   the read that reaches the size at open and after every kCheckInterval
//   bytes read.
// A file that grew is no change: a recording still being written grows, and
// its new bytes can be read past the size at open (readers that keep to
// that size, as the reader engine does, never ask for them). Whether such a
// file was also written over below its old size cannot be told cheaply.
// A file replaced by a rename is no change either: the stream keeps the
// file it opened.
class TFileStream final : public TStream {
 public:
  explicit TFileStream(const std::string& fileName, std::uint32_t mode = fmOpenRead | fmShareDenyWrite);
  ~TFileStream() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override;

  // The name as given to the constructor.
  const std::string& FileName() const { return FFileName; }

  // Bytes read between two looks at a regular file.
  static constexpr std::int64_t kCheckInterval = 8 << 20;

 private:
  std::int64_t SystemSeek(std::int64_t offset, int whence);
  // Throws EFileChangedError when the file is shorter than at open, or of
  // that size with another modification time.
  void CheckUnchanged();
  [[noreturn]] void RaiseChanged();

  std::string FFileName;
  int FHandle = -1;  // closing it drops the lock with it
  // Regular file: FPosition is the position and the handle's own offset is
  // unused. Otherwise the handle's offset is the position.
  bool FPositional = false;
  std::int64_t FPosition = 0;
  // Regular file: what it was at open, bytes read since the last look, and
  // whether it was seen to have changed (then every read throws).
  std::int64_t FOpenSize = 0;
  std::int64_t FOpenMTimeSeconds = 0;
  long FOpenMTimeNanoseconds = 0;
  std::int64_t FUnchecked = 0;
  bool FChanged = false;
};

// One growable block of memory. The position may lie past the size; a write
// there fills the gap with zeros. Growth that memory cannot satisfy throws
// EStreamError.
class TMemoryStream final : public TStream {
 public:
  TMemoryStream() = default;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return FSize; }

  // The block; valid until the next write, SetSize or Clear.
  void* Memory() { return FMemory.get(); }
  const void* Memory() const { return FMemory.get(); }
  // Cuts or extends (with zeros) the data; the position is clamped to it.
  void SetSize(std::int64_t size);
  // Frees the block: size and position 0.
  void Clear();
  // Makes room for capacity bytes at once, so that a stream whose final size
  // is known grows without moving. Only the pages written to take memory;
  // a large block asks the system for huge pages.
  void SetCapacity(std::int64_t capacity);
  // Bytes the block holds room for; writes below it never move the block.
  std::int64_t Capacity() const { return FCapacity; }
  // Has the system back the pages of [offset, offset + count) of the block,
  // clipped to the capacity, without changing a byte of them, so that the
  // writes that come later find them in place. The one call that may come
  // from another thread while the owner writes: it never touches the
  // bytes, only the page tables, so it may overlap with writes anywhere in
  // the block, but not with a call that moves or frees the block (a write
  // past the capacity, SetCapacity, SetSize past it, Clear). False when the
  // system cannot do it (the pages then come in as they are written).
  bool Prefault(std::int64_t offset, std::int64_t count) const noexcept;

 private:
  void Reserve(std::int64_t capacity);
  void AdviseHugePages();

  struct TFree {
    void operator()(void* p) const;
  };
  std::unique_ptr<std::byte, TFree> FMemory;
  std::int64_t FSize = 0;
  std::int64_t FCapacity = 0;
  std::int64_t FPosition = 0;
};
