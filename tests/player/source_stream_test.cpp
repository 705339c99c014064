// BuildSourceStream over real files: both kinds serve the file's bytes from
// the first, report the stored size, and the compressed kind lets the file
// go before it returns; its progress runs from 0 to the file's size, and a
// cancel leaves nothing behind (no file, no thread, no source); a file that
// changes while it is copied fails the build and says so; any other
// stream, of a length known or not, goes into the copy as well.

#include "player/source_stream.h"

#include "platform/rtl/zlib_streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "tests/support/stream_test_files.h"

namespace {

using test_streams::PatternBytes;
using test_streams::TOfdLock;
using test_streams::TTempDir;
using test_streams::WriteFileBytes;
using test_streams::WriteOverInPlace;

TEST(BuildSourceStream, BothKindsServeTheFilesBytesWithItsStoredLength) {
  TTempDir dir;
  for (const bool compressed : {false, true}) {
    // Sizes around the 256 KiB chunks of the copy and of the reader.
    for (const std::size_t size : {std::size_t{0}, std::size_t{40000}, std::size_t{3 * 256 * 1024 + 17}}) {
      SCOPED_TRACE(testing::Message() << (compressed ? "compressed " : "plain ") << size);
      const std::string path = dir.File("media.bin");
      const std::vector<std::uint8_t> bytes = PatternBytes(size, static_cast<std::uint32_t>(size));
      WriteFileBytes(path, bytes);

      auto file = std::make_unique<TFileStream>(path);
      file->SetPosition(size / 2);  // the builder must not depend on where the file stands
      TSourceStream source = BuildSourceStream(std::move(file), compressed);
      EXPECT_EQ(source.Length, static_cast<std::int64_t>(size));
      EXPECT_EQ(source.ForwardOnly, compressed);
      ASSERT_TRUE(source.Stream);
      {
        TOfdLock writer(path, TOfdLock::TKind::Write);
        EXPECT_EQ(writer.Held(), compressed) << "only the compressed kind has closed the file";
      }

      EXPECT_EQ(source.Stream->GetPosition(), 0);
      std::vector<std::uint8_t> served(size + 100);
      const std::int32_t got = source.Stream->Read(served.data(), static_cast<std::int32_t>(served.size()));
      ASSERT_EQ(got, static_cast<std::int32_t>(size));
      served.resize(static_cast<std::size_t>(got));
      EXPECT_EQ(served, bytes);

      source.Stream.reset();
      TOfdLock writer(path, TOfdLock::TKind::Write);
      EXPECT_TRUE(writer.Held());
    }
  }
}

// The copy is read back in order, inflated inside each read, unless the
// caller asks for the read-ahead window; both serve the same bytes.
TEST(BuildSourceStream, TheCopyIsInflatedAheadOnlyWhenAskedFor) {
  TTempDir dir;
  const std::string path = dir.File("media.bin");
  const std::vector<std::uint8_t> bytes = PatternBytes(5 * 256 * 1024 + 3, 7);
  WriteFileBytes(path, bytes);
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead);
    TCompression compression(true);
    compression.InflateAhead = ahead;
    TSourceStream source = BuildSourceStream(std::make_unique<TFileStream>(path), compression);
    std::vector<std::uint8_t> served(bytes.size() + 1);
    ASSERT_EQ(source.Stream->Read(served.data(), static_cast<std::int32_t>(served.size())),
              static_cast<std::int32_t>(bytes.size()));
    served.resize(bytes.size());
    EXPECT_EQ(served, bytes);
    const auto* reader = dynamic_cast<const TDecompressionStream*>(source.Stream.get());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->ReadAheadMemory() > 0, ahead);
  }
}

// Threads of this process, from the kernel's list.
std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(BuildSourceStream, CompressedProgressRunsFromZeroToTheSizeAndACancelLeavesNothing) {
  TTempDir dir;
  const std::string path = dir.File("media.bin");
  const std::size_t size = (9 << 20) / 2 + 5;  // several pieces and chunks
  const std::vector<std::uint8_t> bytes = PatternBytes(size, 3);
  WriteFileBytes(path, bytes);

  std::vector<std::int64_t> seen;
  TSourceStream source = BuildSourceStream(std::make_unique<TFileStream>(path), true,
                                           [&](std::int64_t copied, std::int64_t total) {
                                             EXPECT_EQ(total, static_cast<std::int64_t>(size));
                                             seen.push_back(copied);
                                             return true;
                                           });
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), static_cast<std::int64_t>(size));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  std::vector<std::uint8_t> served(size);
  ASSERT_EQ(source.Stream->Read(served.data(), static_cast<std::int32_t>(size)), static_cast<std::int32_t>(size));
  EXPECT_EQ(served, bytes);
  source.Stream.reset();

  // Cancelled before the first byte, halfway, and once everything was read.
  for (const std::size_t cancelAt : {std::size_t{0}, std::size_t{2}, seen.size() - 1}) {
    SCOPED_TRACE(testing::Message() << "cancelled at call " << cancelAt);
    const std::size_t threads = ThreadCount();
    std::size_t calls = 0;
    EXPECT_THROW(BuildSourceStream(std::make_unique<TFileStream>(path), true,
                                   [&](std::int64_t, std::int64_t) { return calls++ < cancelAt; }),
                 ECopyCancelled);
    EXPECT_EQ(calls, cancelAt + 1) << "no call after the one that cancelled";
    EXPECT_EQ(ThreadCount(), threads) << "the writer's threads are joined";
    TOfdLock writer(path, TOfdLock::TKind::Write);
    EXPECT_TRUE(writer.Held()) << "the file is closed";
  }
}

// Another program changes the file while its compressed copy is made (at
// the second progress call: one piece is in): cut short or written over,
// the file no longer is the one whose size the copy was made for, and the
// build fails with the error that says so; grown, it is copied as it was.
TEST(BuildSourceStream, AFileCutShortOrWrittenOverWhileCopiedFailsTheBuild) {
  struct TRow {
    const char* Name;
    std::function<void(const std::string& path)> Change;
    bool Fails;
  };
  constexpr std::size_t kSize = (5 << 20) + 7;
  const TRow rows[] = {
      {"cut to half", [](const std::string& path) { test_streams::TruncateFile(path, kSize / 2); }, true},
      {"written over in place", WriteOverInPlace, true},
      {"grown", [](const std::string& path) { test_streams::AppendToFile(path, PatternBytes(1000, 5)); }, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTempDir dir;
    const std::string path = dir.File("media.bin");
    const std::vector<std::uint8_t> bytes = PatternBytes(kSize, 4);
    WriteFileBytes(path, bytes);
    int calls = 0;
    const auto progress = [&](std::int64_t, std::int64_t) {
      if (++calls == 2) row.Change(path);
      return true;
    };
    std::string error;
    try {
      TSourceStream source = BuildSourceStream(std::make_unique<TFileStream>(path), true, progress);
      EXPECT_EQ(source.Length, static_cast<std::int64_t>(kSize));
      std::vector<std::uint8_t> served(kSize + 1);
      served.resize(static_cast<std::size_t>(
          source.Stream->Read(served.data(), static_cast<std::int32_t>(served.size()))));
      EXPECT_EQ(served, bytes);
    } catch (const EFileChangedError& e) {
      error = e.what();
    }
    EXPECT_GE(calls, 2);
    EXPECT_EQ(error, row.Fails ? "Cannot read file \"" + path + "\". The file changed while it was being copied" : "");
    TOfdLock writer(path, TOfdLock::TKind::Write);
    EXPECT_TRUE(writer.Held()) << "the file is closed";
  }
}

}  // namespace

namespace {

// A network-like stream: its size is what has been read so far, as for a
// server that gave no length, and with FailAt set it throws at that offset
// as a broken transfer does.
class TTrickleStream final : public TStream {
 public:
  TTrickleStream(std::vector<std::uint8_t> bytes, std::int64_t failAt = -1)
      : FBytes(std::move(bytes)), FFailAt(failAt) {}
  std::int32_t Read(void* buffer, std::int32_t count) override {
    if (FFailAt >= 0 && FPosition >= FFailAt) throw EReadError("Cannot read URL \"http://127.0.0.1/x\": dropped");
    const auto left = static_cast<std::int64_t>(FBytes.size()) - FPosition;
    const auto n = static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(count, left)));
    std::copy_n(FBytes.data() + FPosition, n, static_cast<std::uint8_t*>(buffer));
    FPosition += n;
    return n;
  }
  std::int32_t Write(const void*, std::int32_t) override { throw EWriteError("read only"); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    if (origin == TSeekOrigin::soCurrent) offset += FPosition;
    if (origin == TSeekOrigin::soEnd) offset += static_cast<std::int64_t>(FBytes.size());
    return FPosition = offset;
  }
  std::int64_t GetSize() override { return FPosition; }

 private:
  const std::vector<std::uint8_t> FBytes;
  const std::int64_t FFailAt;
  std::int64_t FPosition = 0;
};

}  // namespace

// Any stream goes into the copy, of a length given or unknown (then all up
// to its end, whose count becomes the length); the progress reports -1 as
// the total while it is unknown. A stream that fails,
// or ends before the length given, fails the build: never a shorter copy.
TEST(BuildSourceStream, AnyStreamOfKnownOrUnknownLengthGoesIntoTheCopy) {
  const std::size_t size = 3 * 1024 * 1024 + 321;  // several pieces of the copy
  const std::vector<std::uint8_t> bytes = PatternBytes(size, 7);
  for (const std::int64_t length : {static_cast<std::int64_t>(size), kLengthUnknown}) {
    SCOPED_TRACE(length);
    std::vector<std::int64_t> totals;
    std::int64_t last = -1;
    TSourceStream source =
        BuildSourceStream(std::make_unique<TTrickleStream>(bytes), true,
                          [&](std::int64_t copied, std::int64_t total) {
                            totals.push_back(total);
                            last = copied;
                            return true;
                          },
                          length);
    EXPECT_EQ(source.Length, static_cast<std::int64_t>(size));
    EXPECT_TRUE(source.ForwardOnly);
    EXPECT_EQ(last, static_cast<std::int64_t>(size));
    ASSERT_FALSE(totals.empty());
    for (const std::int64_t total : totals) EXPECT_EQ(total, length);
    std::vector<std::uint8_t> served(size + 1);
    source.Stream->ReadBuffer(served.data(), static_cast<std::int32_t>(size));
    EXPECT_EQ(source.Stream->Read(served.data() + size, 1), 0);
    served.resize(size);
    EXPECT_EQ(served, bytes);
  }
  EXPECT_THROW(BuildSourceStream(std::make_unique<TTrickleStream>(bytes, 2'000'000), true, {}, kLengthUnknown),
               EReadError);
  EXPECT_THROW(BuildSourceStream(std::make_unique<TTrickleStream>(bytes), true, {}, static_cast<std::int64_t>(size) + 1),
               EReadError);
  // Plain, the stream is handed on with the length as given.
  const TSourceStream plain = BuildSourceStream(std::make_unique<TTrickleStream>(bytes), false, {}, kLengthUnknown);
  EXPECT_EQ(plain.Length, kLengthUnknown);
  EXPECT_FALSE(plain.ForwardOnly);
}
