// TFileStream: open failures and their messages, the sharing rule as
// open-file-description locks, files beyond 4 GiB, the position a regular
// file keeps itself and the system's one a pipe keeps, a failing read, and
// a file that another program changes under the open stream.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <filesystem>
#include <vector>

#include "platform/rtl/stream_adapter.h"
#include "platform/rtl/streams.h"
#include "tests/support/stream_test_files.h"

namespace {

using test_streams::AppendToFile;
using test_streams::PatternBytes;
using test_streams::ReplaceByRename;
using test_streams::TOfdLock;
using test_streams::TruncateFile;
using test_streams::TTempDir;
using test_streams::WriteFileBytes;
using test_streams::WriteOverInPlace;

std::string OpenErrorOf(const std::string& path) {
  try {
    TFileStream stream(path);
  } catch (const EFOpenError& e) {
    return e.what();
  }
  return "(opened)";
}

TEST(FileStreamOpen, FailuresNameTheFullPathAndTheReason) {
  TTempDir dir;
  const std::filesystem::path real = std::filesystem::canonical(dir.Path());
  WriteFileBytes(dir.File("locked.bin"), PatternBytes(100));
  std::filesystem::create_directory(dir.Path() / "folder");
  TOfdLock writer(dir.File("locked.bin"), TOfdLock::TKind::Write);
  ASSERT_TRUE(writer.Held());

  struct TCase {
    const char* Name;
    std::string Given;   // as the caller passes it
    std::string Shown;   // the full path in the message
    std::string Reason;
  };
  const std::string relativeMissing = std::filesystem::relative(dir.Path() / "missing.bin").string();
  ASSERT_FALSE(relativeMissing.empty() || relativeMissing[0] == '/');
  const std::vector<TCase> cases = {
      {"missing, given relative", relativeMissing, (real / "missing.bin").string(), std::strerror(ENOENT)},
      {"a directory", dir.File("folder"), (real / "folder").string(), std::strerror(EISDIR)},
      {"write-locked by another opener", dir.File("locked.bin"), (real / "locked.bin").string(),
       "The file is locked for writing by another process"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(OpenErrorOf(c.Given), "Cannot open file \"" + c.Shown + "\". " + c.Reason);
  }
}

TEST(FileStreamOpen, ReadersShareTheFileWritersWaitUntilTheAdapterGoes) {
  TTempDir dir;
  const std::string path = dir.File("shared.bin");
  WriteFileBytes(path, PatternBytes(1000));
  {
    TOfdLock before(path, TOfdLock::TKind::Write);
    ASSERT_TRUE(before.Held()) << "nothing holds the file yet";
  }

  TComPtr<IStream> stream(new TStreamAdapter(std::make_unique<TFileStream>(path)));
  {
    TOfdLock writer(path, TOfdLock::TKind::Write);
    EXPECT_FALSE(writer.Held());
    EXPECT_EQ(writer.Error(), EAGAIN);
    TOfdLock reader(path, TOfdLock::TKind::Read);
    EXPECT_TRUE(reader.Held());
    EXPECT_NO_THROW(TFileStream second(path));
  }
  stream.Reset();  // the last reference: the file closes and its lock goes

  TOfdLock after(path, TOfdLock::TKind::Write);
  EXPECT_TRUE(after.Held());
}

TEST(FileStreamLargeFile, EveryByteBeyond4GiBIsReachableThroughTheAdapter) {
  TTempDir dir;
  const std::string path = dir.File("sparse.bin");
  const std::int64_t markerAt = (1LL << 32) + 12345;
  const std::int64_t size = (1LL << 32) + (1 << 20);
  const char marker[] = "MARKER-4G";
  {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const bool written = ::ftruncate(fd, size) == 0 && ::pwrite(fd, marker, 9, markerAt) == 9 &&
                         ::pwrite(fd, marker, 9, (1LL << 31) + 7) == 9;
    ::close(fd);
    if (!written) GTEST_SKIP() << "the file system cannot hold a sparse file of 4 GiB";
  }

  TComPtr<IStream> stream(new TStreamAdapter(std::make_unique<TFileStream>(path)));
  ULONGLONG position = 0;
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, static_cast<ULONGLONG>(size));

  struct TProbe {
    LONGLONG Offset;
    DWORD Origin;
    std::int64_t Expect;
  };
  // Truncated offsets would land on zeros at 12345 and 7.
  const std::vector<TProbe> probes = {
      {markerAt, STREAM_SEEK_SET, markerAt},
      {(1LL << 31) + 7, STREAM_SEEK_SET, (1LL << 31) + 7},
      {markerAt - ((1LL << 31) + 7) - 9, STREAM_SEEK_CUR, markerAt},  // from just after the previous marker
      {markerAt - size, STREAM_SEEK_END, markerAt},
  };
  for (const TProbe& probe : probes) {
    SCOPED_TRACE(probe.Expect);
    ASSERT_EQ(stream->Seek(probe.Offset, probe.Origin, &position), S_OK);
    EXPECT_EQ(position, static_cast<ULONGLONG>(probe.Expect));
    char got[9] = {};
    ULONG count = 0;
    ASSERT_EQ(stream->Read(got, 9, &count), S_OK);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(std::string(got, 9), "MARKER-4G");
  }
}

// A regular file keeps its own position: reads go on from where the last
// ended, relative moves count from there, and a refused move changes
// nothing.
TEST(FileStreamPosition, ReadsAndRelativeSeeksGoOnFromThePositionReached) {
  TTempDir dir;
  const auto bytes = PatternBytes(5000);
  WriteFileBytes(dir.File("f.bin"), bytes);
  TFileStream file(dir.File("f.bin"));
  const auto readAt = [&](std::int64_t expectedAt, std::int32_t count) {
    SCOPED_TRACE(expectedAt);
    EXPECT_EQ(file.Seek(0, TSeekOrigin::soCurrent), expectedAt);
    std::vector<std::uint8_t> got(static_cast<std::size_t>(count));
    ASSERT_EQ(file.Read(got.data(), count), count);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + expectedAt));
  };
  readAt(0, 100);
  readAt(100, 100);
  EXPECT_EQ(file.Seek(50, TSeekOrigin::soCurrent), 250);
  readAt(250, 10);
  EXPECT_EQ(file.Seek(-60, TSeekOrigin::soCurrent), 200);
  readAt(200, 10);
  EXPECT_THROW(file.Seek(-211, TSeekOrigin::soCurrent), EStreamError);
  EXPECT_THROW(file.Seek(INT64_MAX, TSeekOrigin::soCurrent), EStreamError);
  EXPECT_THROW(file.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  readAt(210, 10);
  EXPECT_EQ(file.Seek(-30, TSeekOrigin::soEnd), 4970);
  readAt(4970, 20);
  char tail[100];
  EXPECT_EQ(file.Read(tail, 100), 10);
  EXPECT_EQ(file.Seek(0, TSeekOrigin::soCurrent), 5000);
  EXPECT_EQ(file.Seek(100, TSeekOrigin::soCurrent), 5100);
  EXPECT_EQ(file.Read(tail, 100), 0);
  EXPECT_EQ(file.Seek(0, TSeekOrigin::soCurrent), 5100);
}

// Only files open. A pipe (named, with no writer: opening it for reading
// would wait for one for good; or one with data in it) and a character
// device are refused at once, and no descriptor stays open.
TEST(FileStreamOpen, AnythingButAFileIsRefusedAtOnce) {
  TTempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "data", 4), 4);
  const auto openDescriptors = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const int before = openDescriptors();
  const std::string reason = "It is not a regular file or a block device";
  struct TCase {
    const char* Name;
    std::string Path;
  } cases[] = {
      {"named pipe without a writer", fifo},
      {"pipe with data", "/proc/self/fd/" + std::to_string(fds[0])},
      {"character device", "/dev/null"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string message = OpenErrorOf(c.Path);
    EXPECT_EQ(message.rfind("Cannot open file \"", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with("\". " + reason)) << message;
    EXPECT_EQ(openDescriptors(), before);
  }
  EXPECT_EQ(OpenErrorOf(fifo), "Cannot open file \"" + std::filesystem::canonical(fifo).string() + "\". " + reason);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A failing read of the system is reported as a failure, not as an empty
// success. /proc/self/mem fails every read at address 0 with EIO.
TEST(FileStreamRead, FailureOfTheSystemsReadIsAnError) {
  TFileStream file("/proc/self/mem");
  char buffer[16];
  EXPECT_THROW(file.Read(buffer, sizeof buffer), EReadError);

  TComPtr<IStream> stream(new TStreamAdapter(std::make_unique<TFileStream>("/proc/self/mem")));
  ULONG count = 0xDEADBEEFu;
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, &count), STG_E_READFAULT);
  EXPECT_EQ(count, 0u);
}

// Another program changes the file after the stream has read its first
// part; the stream then reads on to the size the file had at open. A file
// cut short or written over in place is an error from the read that sees it
// on, never a shorter file; one that grew (a recording: its new bytes can be
// read past the old end) or that a rename replaced reads as the file that
// was opened.
TEST(FileStreamChange, AFileCutShortOrWrittenOverIsAnErrorAGrownOrReplacedOneIsNot) {
  constexpr std::int32_t kSize = 100000;
  constexpr std::int32_t kFirst = 10000;
  constexpr std::int32_t kPiece = 4096;
  struct TRow {
    const char* Name;
    std::function<void(const std::string& path)> Change;
    std::int64_t ErrorFrom;  // the read that takes this offset throws; -1: none does
    std::int32_t PastOpenSize;  // without an error: what a read of 16 at the size at open gets
  };
  const TRow rows[] = {
      {"cut to half", [](const std::string& path) { TruncateFile(path, kSize / 2); }, kSize / 2, 0},
      {"cut to before the position", [](const std::string& path) { TruncateFile(path, kFirst / 2); }, kFirst, 0},
      {"emptied", [](const std::string& path) { TruncateFile(path, 0); }, kFirst, 0},
      {"written over in place: same size, new time", WriteOverInPlace, kSize - 1, 0},
      {"grown, new time", [](const std::string& path) { AppendToFile(path, PatternBytes(5000, 9)); }, -1, 16},
      {"replaced by a rename", [](const std::string& path) { ReplaceByRename(path, PatternBytes(kSize, 9)); }, -1,
       0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTempDir dir;
    const std::string path = dir.File("changing.bin");
    const auto bytes = PatternBytes(kSize);
    WriteFileBytes(path, bytes);
    TFileStream file(path);
    std::vector<std::uint8_t> got(kSize);
    ASSERT_EQ(file.Read(got.data(), kFirst), kFirst);
    row.Change(path);

    std::int64_t at = kFirst;
    std::string error;
    while (at < kSize) {
      const std::int32_t count = std::min<std::int32_t>(kPiece, kSize - static_cast<std::int32_t>(at));
      try {
        const std::int32_t n = file.Read(got.data() + at, count);
        ASSERT_EQ(n, count) << "a short read at " << at << " passed for the end";
        at += n;
      } catch (const EFileChangedError& e) {
        error = e.what();
        break;
      }
    }
    if (row.ErrorFrom < 0) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(got, bytes) << "not the file that was opened";
      char past[16];
      EXPECT_EQ(file.Read(past, sizeof past), row.PastOpenSize);
    } else {
      EXPECT_EQ(error, "Cannot read file \"" + path + "\". The file changed while playing");
      EXPECT_LE(at, row.ErrorFrom);
      EXPECT_GT(at + kPiece, row.ErrorFrom) << "seen late, at " << at;
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + at, bytes.begin()));
      // Every later read fails too, wherever it is.
      char again[16];
      file.SetPosition(0);
      EXPECT_THROW(file.Read(again, sizeof again), EFileChangedError);
    }
    // The size is the one at open, whatever the file is now.
    EXPECT_EQ(file.GetSize(), kSize);
    EXPECT_EQ(file.Seek(0, TSeekOrigin::soEnd), kSize);
  }
}

// Written over in place somewhere in a long file: the stream looks at the
// file every kCheckInterval bytes, so it sees the change long before the
// end; through the adapter the read fails with the code of its own.
TEST(FileStreamChange, AFileWrittenOverIsSeenWithinTheCheckIntervalAndTheAdapterSaysSo) {
  TTempDir dir;
  const std::string path = dir.File("long.bin");
  constexpr std::int64_t kSize = 3 * TFileStream::kCheckInterval;
  WriteFileBytes(path, PatternBytes(static_cast<std::size_t>(kSize)));
  TComPtr<IStream> stream(new TStreamAdapter(std::make_unique<TFileStream>(path)));
  std::vector<char> buffer(64 * 1024);
  ULONG count = 0;
  ASSERT_EQ(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &count), S_OK);
  WriteOverInPlace(path);

  std::int64_t at = static_cast<std::int64_t>(count);
  HRESULT hr = S_OK;
  while (at < kSize && (hr = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &count)) == S_OK)
    at += count;
  EXPECT_EQ(hr, FLUVORA_E_FILE_CHANGED);
  EXPECT_LE(at, TFileStream::kCheckInterval);
  EXPECT_EQ(stream->Read(buffer.data(), 16, &count), FLUVORA_E_FILE_CHANGED);
}

}  // namespace
