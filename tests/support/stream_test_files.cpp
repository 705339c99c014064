/*
 * Builds the files, byte streams and locks that stream tests run against. Byte producers feed the
 * file writers, and the functions that change an existing file work through POSIX calls, so a
 * reader that already has it open sees the change or keeps the old file. Setup helpers throw when
 * they fail, while the ones that change a file record a test failure and return. The two stream
 * classes keep their own state and report or inject behaviour through objects the test holds.
 */
#include "tests/support/stream_test_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace test_streams {

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fluvora-streams-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in pattern, so the path is taken only after it
  // succeeds.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(FPath, ec);
}

// FTrace is a reference, so the test's TTrace has to outlive the stream.
TTracedBytes::~TTracedBytes() { FTrace.FinalPosition = FPosition; }

std::int32_t TTracedBytes::Read(void* buffer, std::int32_t count) {
  // Cuts the request to what is left: with 10 bytes, position 8 and count 5, n is 2.
  const auto n = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(FData.size()) - FPosition, 0, count));
  std::copy_n(FData.begin() + FPosition, n, static_cast<std::uint8_t*>(buffer));
  FPosition += n;
  FTrace.Taken += n;
  return n;
}

std::int32_t TTracedBytes::Write(const void*, std::int32_t) { throw EWriteError("read-only"); }

std::int64_t TTracedBytes::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                            : origin == TSeekOrigin::soCurrent ? FPosition
                                                               : static_cast<std::int64_t>(FData.size());
  if (base + offset < 0) throw EStreamError("before the start");
  return FPosition = base + offset;
}

std::int64_t TSeekFailingStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // FArmed is loaded on each such seek, so a test can arm the failure midway through a read.
  if (origin == TSeekOrigin::soBeginning && offset != 0 && (!FArmed || FArmed->load()))
    throw EStreamError("Injected seek failure");
  return FInner->Seek(offset, origin);
}

std::vector<std::uint8_t> ZlibUncompress(const std::vector<std::uint8_t>& compressed, std::size_t expectedSize) {
  std::vector<std::uint8_t> out(expectedSize + 1);
  // size goes in as the capacity and comes back as the bytes written. With expectedSize 100, a
  // stream of 101 bytes still inflates with Z_OK and the caller sees the wrong length.
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())), Z_OK);
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> PatternBytes(std::size_t count, std::uint32_t seed) {
  // Words drawn from a small vocabulary, with a running counter mixed in:
  // repetitive enough to compress, never periodic.
  static constexpr const char* kWords[] = {"moov", "trak", "mdat", "frame", "pts=", "dts=",
                                           "key ", "audio", "video", "\xBA\x01pack"};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(count);
  std::uint32_t state = seed * 2654435761u + 1;
  std::uint32_t counter = 0;
  while (bytes.size() < count) {
    state = state * 1664525u + 1013904223u;
    // The top byte of state picks the word: 0x17 is 23, and 23 % 10 gives "frame". Unsigned
    // wraparound keeps the sequence the same for a given seed.
    const char* word = kWords[(state >> 24) % 10];
    for (const char* p = word; *p && bytes.size() < count; ++p) bytes.push_back(static_cast<std::uint8_t>(*p));
    if (bytes.size() < count) bytes.push_back(static_cast<std::uint8_t>(counter++ ^ (state >> 16)));
  }
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// The file's modification time moved a second on from the one it had.
void MoveModificationTimeOn(int fd, const struct stat& before) {
  // UTIME_OMIT leaves the access time alone. before must be read ahead of the write, which itself
  // updates the modification time.
  timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  times[1].tv_sec += 1;
  if (::futimens(fd, times) != 0) ADD_FAILURE() << "futimens: " << std::strerror(errno);
}

}  // namespace

void TruncateFile(const std::string& path, std::int64_t size) {
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
    ADD_FAILURE() << "truncate " << path << ": " << std::strerror(errno);
}

void WriteOverInPlace(const std::string& path) {
  // The contents are read completely before the file is opened for writing; without O_TRUNC the
  // file never gets shorter.
  const std::vector<std::uint8_t> bytes = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  struct stat before {};
  // The order matters: fstat saves the old time before pwrite changes it. A short write counts as
  // a failure too.
  if (fd < 0 || ::fstat(fd, &before) != 0 ||
      ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "writing over " << path << ": " << std::strerror(errno);
  } else {
    MoveModificationTimeOn(fd, before);
  }
  if (fd >= 0) ::close(fd);
}

void AppendToFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  struct stat before {};
  if (fd < 0 || ::fstat(fd, &before) != 0 ||
      ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "appending to " << path << ": " << std::strerror(errno);
  } else {
    MoveModificationTimeOn(fd, before);
  }
  if (fd >= 0) ::close(fd);
}

void ReplaceByRename(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The replacement sits beside the target because rename cannot cross file systems. A reader with
  // the old file open keeps its contents.
  const std::string replacement = path + ".replacement";
  WriteFileBytes(replacement, bytes);
  if (::rename(replacement.c_str(), path.c_str()) != 0)
    ADD_FAILURE() << "renaming over " << path << ": " << std::strerror(errno);
}

void WriteIncompressibleFile(const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(7);
  // 65536 words of 8 bytes make 512 KiB, and 96 such blocks make 48 MiB. The fixed seed repeats
  // the same bytes on each run.
  std::vector<std::uint64_t> block(1 << 16);
  for (int i = 0; i < 96; ++i) {
    for (auto& word : block) word = random();
    file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  if (!file) throw std::runtime_error("cannot write " + path);
}

TOfdLock::TOfdLock(const std::string& path, TKind kind) {
  FHandle = ::open(path.c_str(), (kind == TKind::Write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (FHandle < 0) {
    FError = errno;
    return;
  }
  // Zeroed start and length, with SEEK_SET, cover the whole file however far it grows;
  // open-file-description locks also require l_pid to be 0.
  struct flock lock {};
  lock.l_type = kind == TKind::Write ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  // F_OFD_SETLK does not wait, so a conflicting lock shows at once as Held() false with errno
  // kept.
  FHeld = ::fcntl(FHandle, F_OFD_SETLK, &lock) == 0;
  if (!FHeld) FError = errno;
}

TOfdLock::~TOfdLock() {
  if (FHandle >= 0) ::close(FHandle);
}

}  // namespace test_streams
