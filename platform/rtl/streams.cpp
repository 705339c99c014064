#include "platform/rtl/streams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

namespace {

constexpr std::int32_t kCopyChunk = 256 * 1024;

// The path as the user should see it in an error: resolved when the file
// exists, otherwise made absolute from the working directory.
std::string FullPath(const std::string& fileName) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free below.
  if (char* resolved = ::realpath(fileName.c_str(), nullptr)) {
    std::string path(resolved);
    std::free(resolved);
    return path;
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(fileName, ec);
  // Normalising is purely textual: "../b.avi" seen from /home/a becomes /home/b.avi. If even the
  // working directory cannot be had, the name is shown as given.
  return ec ? fileName : absolute.lexically_normal().string();
}

std::string SystemText(int error) { return std::strerror(error); }

constexpr const char* kNotAFile = "It is not a regular file or a block device";

// Does not return. The constructor must close its descriptor before calling this, because a
// constructor that throws never gets its destructor run.
[[noreturn]] void RaiseOpenError(const std::string& fileName, const std::string& reason) {
  throw EFOpenError("Cannot open file \"" + FullPath(fileName) + "\". " + reason);
}

int Whence(TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: return SEEK_SET;
    case TSeekOrigin::soCurrent: return SEEK_CUR;
    case TSeekOrigin::soEnd: return SEEK_END;
  }
  // Reached only by a value outside the enumeration, which a cast can produce.
  throw EStreamError("Invalid seek origin");
}

}  // namespace

EFileChangedError::EFileChangedError(const std::string& fileName, const std::string& when)
    : EReadError("Cannot read file \"" + fileName + "\". The file changed " + when) {}

// ---------------------------------------------------------------- TStream

TStream::~TStream() = default;

std::int64_t TStream::GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }

void TStream::SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

std::int64_t TStream::GetSize() {
  const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int32_t count) {
  // A short read has still advanced the position by what it delivered; the throw does not rewind
  // it.
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    // GetSize puts the position back to 0, where the copy starts. An empty source leaves count at
    // 0 and ends at the next check.
    count = source.GetSize();
  }
  if (count <= 0) return 0;
  // The buffer is no larger than the copy needs: 600,000 bytes pass through 262,144 bytes in
  // pieces of 262,144, 262,144 and 75,712.
  std::vector<std::byte> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyChunk)));
  for (std::int64_t left = count; left > 0;) {
    const auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(left, kCopyChunk));
    source.ReadBuffer(buffer.data(), chunk);
    WriteBuffer(buffer.data(), chunk);
    left -= chunk;
  }
  return count;
}

// ------------------------------------------------------------ TFileStream

TFileStream::TFileStream(const std::string& fileName, std::uint32_t mode) : FFileName(fileName) {
  if ((mode & 0x3) != fmOpenRead) RaiseOpenError(fileName, "Only reading is supported");
  // Opened without blocking: a named pipe with no writer (or a device that
  // waits for its peer) would otherwise hold open() for good. What it is
  // decides next; only then do reads become blocking again.
  int fd;
  do {
    fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseOpenError(fileName, SystemText(errno));

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    RaiseOpenError(fileName, SystemText(error));
  }
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    ::close(fd);
    RaiseOpenError(fileName, S_ISDIR(info.st_mode) ? SystemText(EISDIR) : kNotAFile);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    RaiseOpenError(fileName, SystemText(error));
  }

  if (mode & fmShareDenyWrite) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however it grows
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int error = errno;
      // EAGAIN/EACCES: a conflicting write lock; the system's "Resource
      // temporarily unavailable" would not tell the user that. Without lock
      // support on the file system the file opens unlocked.
      if (error == EAGAIN || error == EACCES) {
        ::close(fd);
        RaiseOpenError(fileName, "The file is locked for writing by another process");
      }
      if (error != ENOLCK && error != EINVAL && error != EOPNOTSUPP) {
        ::close(fd);
        RaiseOpenError(fileName, SystemText(error));
      }
    }
  }
  FHandle = fd;
  FPositional = S_ISREG(info.st_mode);
  FOpenSize = info.st_size;
  FOpenMTimeSeconds = info.st_mtim.tv_sec;
  FOpenMTimeNanoseconds = info.st_mtim.tv_nsec;
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
  if (FChanged) RaiseChanged();
  std::int32_t done = 0;
  while (done < count) {
    char* const into = static_cast<char*>(buffer) + done;
    const auto want = static_cast<std::size_t>(count - done);
    const ssize_t got = FPositional ? ::pread(FHandle, into, want, static_cast<off_t>(FPosition + done))
                                    : ::read(FHandle, into, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EReadError("Cannot read file \"" + FFileName + "\". " + SystemText(errno));
    }
    if (got == 0) break;
    done += static_cast<std::int32_t>(got);
  }
  if (!FPositional) return done;
  const std::int64_t start = FPosition;
  const std::int64_t end = start + done;
  // The data ended before the size the file had at open: it was cut short.
  if (done < count && end < FOpenSize) {
    FChanged = true;
    RaiseChanged();
  }
  FPosition = end;
  FUnchecked += done;
  if ((start < FOpenSize && end >= FOpenSize) || FUnchecked >= kCheckInterval) CheckUnchanged();
  return done;
}

void TFileStream::CheckUnchanged() {
  FUnchecked = 0;
  struct stat info {};
  if (::fstat(FHandle, &info) != 0)
    throw EReadError("Cannot read file \"" + FFileName + "\". " + SystemText(errno));
  const bool shorter = info.st_size < FOpenSize;
  const bool writtenOver = info.st_size == FOpenSize && (info.st_mtim.tv_sec != FOpenMTimeSeconds ||
                                                         info.st_mtim.tv_nsec != FOpenMTimeNanoseconds);
  if (shorter || writtenOver) {
    FChanged = true;
    RaiseChanged();
  }
}

void TFileStream::RaiseChanged() { throw EFileChangedError(FFileName, "while playing"); }

std::int32_t TFileStream::Write(const void*, std::int32_t count) {
  if (count <= 0) return 0;
  throw EWriteError("Cannot write file \"" + FFileName + "\". It is open for reading only");
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = Whence(origin);
  if (!FPositional) return SystemSeek(offset, whence);
  if (whence == SEEK_SET) {
    FPosition = SystemSeek(offset, SEEK_SET);
    return FPosition;
  }
  if (whence == SEEK_CUR && offset == 0) return FPosition;
  // From the end means from the size at open, whatever the file has grown to.
  const std::int64_t base = whence == SEEK_CUR ? FPosition : FOpenSize;
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target))
    throw EStreamError("Cannot seek in file \"" + FFileName + "\". " + SystemText(EINVAL));
  FPosition = SystemSeek(target, SEEK_SET);
  return FPosition;
}

std::int64_t TFileStream::SystemSeek(std::int64_t offset, int whence) {
  const off_t position = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (position < 0) throw EStreamError("Cannot seek in file \"" + FFileName + "\". " + SystemText(errno));
  return position;
}

std::int64_t TFileStream::GetSize() {
  if (FPositional) return FOpenSize;
  struct stat info {};
  if (::fstat(FHandle, &info) != 0)
    throw EStreamError("Cannot get the size of file \"" + FFileName + "\". " + SystemText(errno));
  return info.st_size;
}

// ---------------------------------------------------------- TMemoryStream

void TMemoryStream::TFree::operator()(void* p) const { std::free(p); }

// Never shrinks the block. A first request for 100 bytes allocates 65,536; a later one for 70,000
// doubles that to 131,072.
void TMemoryStream::Reserve(std::int64_t capacity) {
  if (capacity <= FCapacity) return;
  // Doubling keeps a copy built by many small writes linear in its size.
  std::int64_t grown = std::max<std::int64_t>({capacity, FCapacity * 2, 64 * 1024});
  if (static_cast<std::uint64_t>(grown) > std::numeric_limits<std::size_t>::max())
    throw EStreamError("Out of memory while expanding memory stream");
  void* block = std::realloc(FMemory.get(), static_cast<std::size_t>(grown));
  // When the generous size is refused, the exact one may still fit.
  if (!block && grown > capacity) {
    grown = capacity;
    block = std::realloc(FMemory.get(), static_cast<std::size_t>(grown));
  }
  // A failed realloc leaves the old block intact and FMemory still owns it, so the data survives
  // the throw.
  if (!block) throw EStreamError("Out of memory while expanding memory stream");
  (void)FMemory.release();  // realloc took over the old block
  FMemory.reset(static_cast<std::byte*>(block));
  FCapacity = grown;
  AdviseHugePages();
}

void TMemoryStream::SetCapacity(std::int64_t capacity) { Reserve(capacity); }

void TMemoryStream::AdviseHugePages() {
  // A block this large holds a compressed copy of a whole file: in huge
  // pages it takes a few hundred page faults to fill instead of a hundred
  // thousand, and as little to give back when the source goes. Only the
  // aligned interior can be advised; the advice is a hint, and failing it
  // costs nothing but the speed.
  constexpr std::uintptr_t kHugePage = 2u << 20;
  if (FCapacity < static_cast<std::int64_t>(8 * kHugePage)) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(FMemory.get());
  // Start rounds up and end rounds down to 2 MiB. A 16 MiB block at 0x10001000 yields 0x10200000
  // to 0x11000000, 14 MiB advised.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + static_cast<std::uintptr_t>(FCapacity)) & ~(kHugePage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

bool TMemoryStream::Prefault(std::int64_t offset, std::int64_t count) const noexcept {
  offset = std::max<std::int64_t>(offset, 0);
  const std::int64_t end = std::min(FCapacity, offset + std::max<std::int64_t>(count, 0));
  if (end <= offset) return true;
  // madvise wants a page-aligned start: the start is rounded up, so that
  // only the block's own pages are named; a partial page at either edge is
  // left to the writes.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(FMemory.get());
  const std::uintptr_t first = (base + static_cast<std::uintptr_t>(offset) + page - 1) & ~(page - 1);
  const std::uintptr_t last = (base + static_cast<std::uintptr_t>(end)) & ~(page - 1);
  if (last <= first) return true;
  return ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0;
}

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
  // A position past the size must stop here, or the difference below would be negative.
  if (count <= 0 || FPosition >= FSize) return 0;
  const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, FSize - FPosition));
  std::memcpy(buffer, FMemory.get() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  // Checked before adding, as signed overflow is undefined.
  if (FPosition > std::numeric_limits<std::int64_t>::max() - count)
    throw EStreamError("Invalid memory stream position");
  const std::int64_t end = FPosition + count;
  if (end > FSize) {
    Reserve(end);
    // realloc does not clear new memory. With size 10 and position 15, a write of 4 zeroes bytes
    // 10 to 14 and makes the size 19.
    if (FPosition > FSize) std::memset(FMemory.get() + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory.get() + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = FPosition; break;
    case TSeekOrigin::soEnd: base = FSize; break;
  }
  // Both tests come before FPosition changes. With size 100, an offset of -100 from the end gives
  // 0, while -101 throws and leaves the position alone.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
    throw EStreamError("Invalid memory stream position");
  FPosition = base + offset;
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Invalid memory stream size");
  if (size > FSize) {
    Reserve(size);
    // Also wipes leftovers of an earlier cut: going from 100 to 40 and back to 100 zeroes bytes 40
    // to 99.
    std::memset(FMemory.get() + FSize, 0, static_cast<std::size_t>(size - FSize));
  }
  FSize = size;
  FPosition = std::min(FPosition, FSize);
}

void TMemoryStream::Clear() {
  FMemory.reset();
  // The capacity must drop with the block, or Reserve would skip the next allocation.
  FSize = FCapacity = FPosition = 0;
}
