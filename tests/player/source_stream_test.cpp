// BuildSourceStream over real files: both kinds serve the file's bytes from
// the first, report the stored size, and the compressed kind lets the file
// go before it returns.

#include "player/source_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/stream_test_files.h"

namespace {

using test_streams::PatternBytes;
using test_streams::TOfdLock;
using test_streams::TTempDir;
using test_streams::WriteFileBytes;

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

}  // namespace
