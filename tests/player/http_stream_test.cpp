// THttpStream against real servers on 127.0.0.1, each started and stopped
// by the test: Python's own http.server (which ignores ranges: a real
// forward-only server) and a small server of ours with faults on purpose
// (http_fault_server.py). The stream serves the file's bytes with its
// length, seeks by ranges where the server grants them and is forward-only
// where it does not, retries a dropped connection at the same offset, and
// every fault fails the read (an exception) instead of giving short or
// mixed data: statuses, redirects out of bounds, encodings other than
// identity, headers without end, malformed URLs, ports that refuse, and a
// connection that never completes. Jumps back into bytes the cache had cost
// no request. Abort ends a read blocked on a stalled server, and the stream
// reads again after ResumeAfterAbort.
#include "player/http_stream.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/player/http_test_servers.h"
#include "tests/support/stream_test_files.h"

namespace {

using http_test::kFileSize;
using http_test::TFaultServer;
using http_test::TPythonServer;
using test_streams::PatternBytes;
using test_streams::TTempDir;
using test_streams::WriteFileBytes;

// Small windows and short timeouts so that the tests cross them quickly.
THttpStreamOptions TestOptions() {
  THttpStreamOptions o;
  o.Ahead = 512 * 1024;
  o.Behind = 256 * 1024;
  o.StallTimeout = std::chrono::milliseconds(1500);
  o.ConnectTimeout = std::chrono::milliseconds(2000);
  o.Retries = 3;
  o.RetryTime = std::chrono::milliseconds(2000);
  return o;
}

// Reads count bytes at offset (count -1: to the end) in pieces of 100000.
std::vector<std::uint8_t> ReadAt(TStream& stream, std::int64_t offset, std::int64_t count) {
  stream.SetPosition(offset);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> piece(100000);
  while (count < 0 || static_cast<std::int64_t>(out.size()) < count) {
    const auto want = static_cast<std::int32_t>(
        count < 0 ? piece.size() : std::min<std::int64_t>(piece.size(), count - static_cast<std::int64_t>(out.size())));
    const std::int32_t n = stream.Read(piece.data(), want);
    out.insert(out.end(), piece.begin(), piece.begin() + n);
    if (n < want) break;
  }
  return out;
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
          bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + count))};
}

class HttpStreamTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FServer.Started()) << "the fault server did not start"; }
  TFaultServer FServer;
};

// Every kind of server that gives the whole file: the length, the bytes
// from the first to the last, and the bytes after jumps back and forward
// (a forward-only stream serves those by starting again and skipping).
TEST_F(HttpStreamTest, EveryServerKindServesTheFilesBytesAndJumps) {
  struct TRow {
    const char* Path;
    bool ForwardOnly;
    std::int64_t Length;
  };
  const auto size = static_cast<std::int64_t>(kFileSize);
  const TRow rows[] = {
      {"/file", false, size},      {"/redirect", false, size}, {"/noranges", true, size},
      {"/range200", true, size},   {"/nolength", true, -1},    {"/modified", false, size},
      {"/long", true, size - 1000},
      // Asked for identity encoding, the server sends the bytes as they are.
      {"/identity", false, size},  {"/encoding/identity", false, size},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Path);
    THttpStream stream(FServer.Url(row.Path), TestOptions());
    EXPECT_EQ(stream.ForwardOnly(), row.ForwardOnly);
    EXPECT_EQ(stream.Length(), row.Length);
    const std::vector<std::uint8_t> expected = Slice(FServer.Bytes(), 0, row.Length < 0 ? kFileSize : row.Length);
    if (row.Path == std::string("/modified")) {
      // Only the first response has this Last-Modified: one pass, no seek.
      EXPECT_EQ(ReadAt(stream, 0, -1), expected);
      continue;
    }
    EXPECT_EQ(ReadAt(stream, 0, -1), expected);
    EXPECT_EQ(stream.GetSize(), static_cast<std::int64_t>(expected.size()));
    // Back to the start, far ahead, back a little, and past the end.
    EXPECT_EQ(ReadAt(stream, 0, 70000), Slice(expected, 0, 70000));
    EXPECT_EQ(ReadAt(stream, 2500000, 300000), Slice(expected, 2500000, 300000));
    EXPECT_EQ(ReadAt(stream, 2400000, 1000), Slice(expected, 2400000, 1000));
    EXPECT_EQ(ReadAt(stream, 1234567, 100), Slice(expected, 1234567, 100));
    EXPECT_TRUE(ReadAt(stream, static_cast<std::int64_t>(expected.size()) + 5, 10).empty());
    EXPECT_LE(stream.CachedBytes(), THttpStream::CacheBound(TestOptions()));
  }
}

// The request log has one record a GET, in order: where it started, the
// bytes it brought (for a forward-only server the body from its first byte,
// read through to the jump) and its times.
TEST_F(HttpStreamTest, TheRequestLogRecordsEveryRequestWithItsBytesAndTimes) {
  struct TRow {
    const char* Path;
    std::vector<std::int64_t> Offsets;  // of the requests, in order
    std::int64_t LastBytes;             // the last request brought at least these
  };
  // A jump far past the cache's reach is a range of its own (from the
  // block 256 KiB before it), or, without ranges, read through by the first
  // request.
  const std::int64_t range = (2500000 - 256 * 1024) / kHttpBlockSize * kHttpBlockSize;
  for (const TRow& row : {TRow{"/file", {0, range}, 1000}, TRow{"/noranges", {0}, 2501000}}) {
    SCOPED_TRACE(row.Path);
    THttpRequestLog log;
    {
      THttpStreamOptions options = TestOptions();
      options.RequestLog = &log;
      THttpStream stream(FServer.Url(row.Path), options);
      EXPECT_EQ(ReadAt(stream, 0, 1000), Slice(FServer.Bytes(), 0, 1000));
      EXPECT_EQ(ReadAt(stream, 2500000, 1000), Slice(FServer.Bytes(), 2500000, 1000));
    }
    const std::vector<THttpRequestLog::TRequest> requests = log.Requests();
    std::vector<std::int64_t> offsets;
    for (const THttpRequestLog::TRequest& r : requests) {
      offsets.push_back(r.Offset);
      EXPECT_GE(r.FirstByteSeconds, 0);
      EXPECT_GE(r.Seconds, r.FirstByteSeconds);
      EXPECT_GT(r.Bytes, 0);
    }
    EXPECT_EQ(offsets, row.Offsets);
    ASSERT_FALSE(requests.empty());
    EXPECT_GE(requests.back().Bytes, row.LastBytes);
  }
  // A request that has not ended is listed while the stream lives (as
  // fluvora-play --stats reads the log then), and gets its figures when it
  // is given up.
  THttpRequestLog log;
  {
    THttpStreamOptions options = TestOptions();
    options.RequestLog = &log;
    THttpStream stream(FServer.Url("/stall?at=2000000"), options);
    EXPECT_EQ(ReadAt(stream, 0, 1000), Slice(FServer.Bytes(), 0, 1000));
    const std::vector<THttpRequestLog::TRequest> running = log.Requests();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_TRUE(running[0].Running);
    EXPECT_EQ(running[0].Offset, 0);
  }
  const std::vector<THttpRequestLog::TRequest> ended = log.Requests();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_FALSE(ended[0].Running);
  EXPECT_GE(ended[0].Bytes, 1000);
}

// What a demuxer does when it opens or seeks a file costs a request only
// for bytes the cache never had: it probes the end and comes back to the
// start (the bytes there are still parked; only the bytes past them are
// fetched, from where they end), or looks for the last timestamp in
// growing steps back from the end (the range for the end starts early
// enough to cover them).
TEST_F(HttpStreamTest, JumpsBackIntoBytesTheCacheHadMakeNoRequestForThem) {
  const auto size = static_cast<std::int64_t>(kFileSize);
  // Where a request started: from First to Last. A range for a jump starts
  // up to 256 KiB and a block before it. Back at the start, the run goes on
  // from where the bytes kept end (the parked run, the file's first MiB),
  // which depends on how far the first request had come: past the first
  // read's 1000 bytes; and if it had come past what the reads back there
  // want, there is no such request at all (Optional).
  struct TStart {
    std::int64_t First, Last;
    bool Optional = false;
  };
  struct TRow {
    const char* Name;
    std::vector<std::pair<std::int64_t, std::int64_t>> Reads;  // offset, count
    std::vector<TStart> Requests;
  };
  const std::int64_t behind = TestOptions().Behind;
  const std::int64_t early = 256 * 1024 + kHttpBlockSize;
  // Past both the run's reach from the start and the file's first MiB,
  // before its last one.
  const std::int64_t middle = size - kHttpEndBytes - 100 * 1024;
  const TRow rows[] = {
      {"to the end and back",
       {{0, 1000}, {size - 2000, 2000}, {1000, 2 * behind}},
       {{0, 0}, {size - 2000 - early, size - 2000}, {1001, 2 * behind, true}}},
      {"to the end, back, and to the end again",
       {{0, 1000}, {size - 2000, 2000}, {1000, 2 * behind}, {size - 1000, 1000}},
       {{0, 0}, {size - 2000 - early, size - 2000}, {1001, 2 * behind, true}}},
      {"steps back from the end",
       {{0, 1000}, {size - 1000, 1000}, {size - 3000, 1000}, {size - 7000, 1000}, {size - 15000, 1000},
        {size - 31000, 1000}, {size - 63000, 1000}, {size - 127000, 1000}},
       {{0, 0}, {size - 1000 - early, size - 127000}}},
      // Back at the start, then a seek to the middle, then the first and
      // the last timestamps (the TS demuxer's search): the file's ends are
      // still there, and the run at the target stays for the play.
      {"a seek, then both ends",
       {{0, 1000}, {size - 2000, 2000}, {1000, 1000}, {middle, 1000}, {0, 1000}, {size - 2000, 2000},
        {middle + 1000, 1000}},
       {{0, 0}, {size - 2000 - early, size - 2000}, {1001, 2000, true}, {middle - early, middle}}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    THttpRequestLog log;
    {
      THttpStreamOptions options = TestOptions();
      options.RequestLog = &log;
      THttpStream stream(FServer.Url("/file"), options);
      for (const auto& [offset, count] : row.Reads) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(ReadAt(stream, offset, count), Slice(FServer.Bytes(), offset, count));
      }
      EXPECT_LE(stream.CachedBytes(), THttpStream::CacheBound(options));
    }
    // Each request in order where the next expected one starts, an
    // optional one skipped when it was not made; every other one made.
    const std::vector<THttpRequestLog::TRequest> requests = log.Requests();
    std::size_t next = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const auto fits = [&](const TStart& s) { return requests[i].Offset >= s.First && requests[i].Offset <= s.Last; };
      while (next < row.Requests.size() && row.Requests[next].Optional && !fits(row.Requests[next])) ++next;
      ASSERT_LT(next, row.Requests.size()) << "request " << i << " from " << requests[i].Offset << " was not expected";
      EXPECT_TRUE(fits(row.Requests[next])) << "request " << i << " from " << requests[i].Offset;
      ++next;
    }
    while (next < row.Requests.size() && row.Requests[next].Optional) ++next;
    EXPECT_EQ(next, row.Requests.size()) << requests.size() << " requests";
  }
}

// A dropped connection comes back at the same offset: the bytes are whole.
TEST_F(HttpStreamTest, ADroppedConnectionIsTakenUpAgainAtTheSameOffset) {
  THttpStream stream(FServer.Url("/drop?at=1000000&times=2"), TestOptions());
  EXPECT_EQ(ReadAt(stream, 0, -1), FServer.Bytes());
}

// Each fault fails: at the open with EFOpenError naming the URL and the
// status or libcurl's message, or at a read with EReadError; never an end.
TEST_F(HttpStreamTest, EveryFaultFailsTheOpenOrTheRead) {
  struct TRow {
    std::string Url;
    bool AtOpen;
    const char* Says;  // part of the message
  };
  const TRow rows[] = {
      {FServer.Url("/status/404"), true, "HTTP 404 Not Found"},
      {FServer.Url("/status/500"), true, "HTTP 500"},
      {FServer.Url("/loop"), true, "redirects"},
      {FServer.Url("/tofile"), true, "file"},
      {FServer.Url("/gzip"), true, "Content-Encoding"},
      {FServer.Url("/encoding/br"), true, "refused Content-Encoding \"br\""},
      {FServer.Url("/encoding/deflate"), true, "refused Content-Encoding \"deflate\""},
      {FServer.Url("/encoding/zstd"), true, "refused Content-Encoding \"zstd\""},
      {FServer.Url("/headers?size=1048576&line=1024"), true, "headers are larger than 256 KiB"},
      {FServer.Url("/headers?size=1048576&line=1048576"), true, ""},
      {FServer.Url("/silent"), true, "No data"},
      {FServer.Url("/stall?at=1000000"), false, "No data"},
      {FServer.Url("/drop?at=1000000&times=1000"), false, "closed"},
      {FServer.Url("/short"), false, "closed"},
      {"file:///etc/passwd", true, "Only http and https"},
      {"ftp://127.0.0.1/x", true, "Only http and https"},
      {"http://", true, "Not a valid URL"},
      {"http://127.0.0.1:99999/x", true, "Not a valid URL"},
      {"http://127.0.0.1:8a/x", true, "Not a valid URL"},
      {"http://[::1/x", true, "Not a valid URL"},
      {"http:// 127.0.0.1/x", true, "Not a valid URL"},
      {"http://127.0.0.1/a b", true, "Not a valid URL"},
      {"http://127.0.0.1:1/x", true, "127.0.0.1"},  // nothing listens on port 1
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Url);
    try {
      THttpStream stream(row.Url, TestOptions());
      EXPECT_FALSE(row.AtOpen) << "opened";
      std::vector<std::uint8_t> buffer(kFileSize);
      std::int64_t got = 0;
      EXPECT_THROW(
          {
            for (std::int32_t n = 1; n > 0; got += n) n = stream.Read(buffer.data(), 100000);
          },
          EReadError);
      EXPECT_LT(got, static_cast<std::int64_t>(kFileSize));
      try {
        stream.Read(buffer.data(), 1);
        ADD_FAILURE() << "a failed stream read again";
      } catch (const EReadError& e) {
        EXPECT_NE(std::string(e.what()).find(row.Url), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(row.Says), std::string::npos) << e.what();
      }
    } catch (const EFOpenError& e) {
      EXPECT_TRUE(row.AtOpen) << e.what();
      EXPECT_NE(std::string(e.what()).find(row.Url), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(row.Says), std::string::npos) << e.what();
    }
  }
}

// A file that changes between two requests fails the second one: no byte
// of the other version reaches the reader.
TEST_F(HttpStreamTest, AFileThatChangedOnTheServerFailsTheNextRequest) {
  for (const char* path : {"/etag", "/modified"}) {
    SCOPED_TRACE(path);
    THttpStream stream(FServer.Url(path), TestOptions());
    EXPECT_EQ(ReadAt(stream, 0, 1000), Slice(FServer.Bytes(), 0, 1000));
    stream.SetPosition(3000000);  // beyond the window: a new range request
    std::vector<std::uint8_t> buffer(1000);
    try {
      stream.Read(buffer.data(), 1000);
      ADD_FAILURE() << "read another version";
    } catch (const EReadError& e) {
      EXPECT_NE(std::string(e.what()).find("changed"), std::string::npos) << e.what();
    }
  }
}

// A body without end on a stream of unknown length: memory stays within
// the window while many times the window goes through.
TEST_F(HttpStreamTest, AnEndlessBodyStaysWithinTheCacheBound) {
  const THttpStreamOptions options = TestOptions();
  THttpStream stream(FServer.Url("/endless"), options);
  EXPECT_TRUE(stream.ForwardOnly());
  EXPECT_EQ(stream.Length(), -1);
  std::vector<std::uint8_t> buffer(100000);
  const std::int64_t bound = THttpStream::CacheBound(options);
  for (std::int64_t read = 0; read < 20 * bound; read += buffer.size()) {
    ASSERT_EQ(stream.Read(buffer.data(), static_cast<std::int32_t>(buffer.size())),
              static_cast<std::int32_t>(buffer.size()));
    ASSERT_LE(stream.CachedBytes(), bound);
  }
  EXPECT_GE(stream.GetSize(), 20 * bound);  // what has arrived so far
}

// Abort from another thread ends a read that waits on a stalled server,
// and the destructor of a stalled stream does not wait for the network.
TEST_F(HttpStreamTest, AbortEndsAReadBlockedOnAStalledServer) {
  THttpStreamOptions options = TestOptions();
  options.StallTimeout = std::chrono::minutes(10);  // only Abort can end the wait
  {
    THttpStream stream(FServer.Url("/stall?at=200000"), options);
    std::vector<std::uint8_t> buffer(300000);
    std::string message;
    std::thread reader([&] {
      try {
        stream.Read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
      } catch (const EReadError& e) {
        message = e.what();
      }
    });
    EXPECT_EQ(FServer.Child().ReadLine(), "stalled");
    stream.Abort();
    reader.join();
    EXPECT_NE(message.find("Aborted"), std::string::npos) << message;
  }
  THttpStream stream(FServer.Url("/stall?at=200000"), options);
  EXPECT_EQ(FServer.Child().ReadLine(), "stalled");
  // Leaving the scope destroys the stream with its transfer waiting.
}

// An abort lasts until ResumeAfterAbort (a flush of the reader engine):
// a read blocked at the stall fails as aborted (no other failure), and so
// does every read until the resume, while positioning stays usable; after
// it the stream serves its bytes again, those that came before the stall
// and, on a healthy server, the whole file, since the transfer went on.
TEST_F(HttpStreamTest, AnAbortedStreamReadsAgainAfterResume) {
  THttpStreamOptions options = TestOptions();
  options.StallTimeout = std::chrono::minutes(10);  // only Abort can end the wait
  {
    THttpStream stream(FServer.Url("/stall?at=200000"), options);
    std::vector<std::uint8_t> buffer(300000);
    bool aborted = false;
    std::thread reader([&] {
      try {
        stream.Read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
      } catch (const EAbortError&) {
        aborted = true;
      }
    });
    EXPECT_EQ(FServer.Child().ReadLine(), "stalled");
    stream.Abort();
    reader.join();
    EXPECT_TRUE(aborted);
    stream.ResumeAfterAbort();
    EXPECT_EQ(ReadAt(stream, 1000, 150000), Slice(FServer.Bytes(), 1000, 150000));
  }
  THttpStream stream(FServer.Url("/file"), TestOptions());
  stream.Abort();
  std::uint8_t byte = 0;
  EXPECT_THROW(stream.Read(&byte, 1), EAbortError);
  EXPECT_EQ(stream.Seek(5, TSeekOrigin::soBeginning), 5);
  EXPECT_THROW(stream.Read(&byte, 1), EAbortError);
  stream.ResumeAfterAbort();
  EXPECT_EQ(ReadAt(stream, 0, -1), FServer.Bytes());
}

// A watch reaches an open that still waits for its first response: its
// abort fails the open at once, whether it comes before the stream attaches
// or while it waits, and a stream opened through an aborted watch fails
// too. A watch with nothing attached (or nothing waiting) says so.
TEST_F(HttpStreamTest, AWatchAbortsAnOpenThatWaitsForItsFirstResponse) {
  THttpStreamOptions options = TestOptions();
  options.StallTimeout = std::chrono::minutes(10);  // only the abort can end the wait
  for (const bool abortFirst : {true, false}) {
    SCOPED_TRACE(abortFirst);
    options.Watch = std::make_shared<THttpWatch>();
    EXPECT_FALSE(options.Watch->Waiting());
    if (abortFirst) options.Watch->Abort();
    std::string message;
    std::thread opener([&] {
      try {
        THttpStream stream(FServer.Url("/silent"), options);
      } catch (const EFOpenError& e) {
        message = e.what();
      }
    });
    options.Watch->Abort();
    opener.join();
    EXPECT_NE(message.find("\"" + FServer.Url("/silent") + "\". Aborted"), std::string::npos) << message;
    EXPECT_FALSE(options.Watch->Waiting());  // the failed stream let go of it
    EXPECT_THROW(THttpStream(FServer.Url("/file"), options), EFOpenError);
  }
  options.Watch = std::make_shared<THttpWatch>();
  THttpStream stream(FServer.Url("/file"), options);
  EXPECT_FALSE(options.Watch->Waiting());  // opened, and no read waits
  EXPECT_EQ(ReadAt(stream, 0, -1), FServer.Bytes());
}

// A socket, closed on every way out.
class TSocket {
 public:
  TSocket() : FFd(socket(AF_INET, SOCK_STREAM, 0)) {}
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  ~TSocket() {
    if (FFd >= 0) close(FFd);
  }
  int Fd() const { return FFd; }

 private:
  const int FFd;
};

// A server whose connection never completes: a listening socket that never
// accepts, its queue (backlog 0) already taken by a connection, so that the
// kernel drops every further attempt. The open fails once the connect
// time-out has passed, naming the URL and saying so; it does not wait for
// the much longer stall time-out or hang.
TEST(HttpStreamConnect, AConnectionThatNeverCompletesFailsTheOpenAtTheConnectTimeout) {
  TSocket listener;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener.Fd(), 0), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener.Fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  TSocket queued;
  ASSERT_EQ(connect(queued.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  TSocket pending;
  ASSERT_EQ(fcntl(pending.Fd(), F_SETFL, O_NONBLOCK), 0);
  (void)connect(pending.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);

  THttpStreamOptions options = TestOptions();
  options.ConnectTimeout = std::chrono::milliseconds(300);
  options.StallTimeout = std::chrono::minutes(10);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/file";
  try {
    THttpStream stream(url, options);
    ADD_FAILURE() << "opened";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find(url), std::string::npos) << e.what();
    // libcurl says "Timeout was reached" or "Connection timeout after ...".
    std::string what = e.what();
    std::transform(what.begin(), what.end(), what.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(what.find("timeout"), std::string::npos) << e.what();
  }
}

TEST(HttpStreamPythonServer, PythonsServerIsForwardOnlyAndServesTheFile) {
  TTempDir dir;
  const std::vector<std::uint8_t> bytes = PatternBytes(kFileSize, 3);
  WriteFileBytes(dir.File("data.bin"), bytes);
  TPythonServer server(dir.Path().string());
  ASSERT_TRUE(server.Started());
  THttpStream stream(server.Url("data.bin"), TestOptions());
  EXPECT_TRUE(stream.ForwardOnly());
  EXPECT_EQ(stream.Length(), static_cast<std::int64_t>(kFileSize));
  EXPECT_EQ(ReadAt(stream, 0, -1), bytes);
  EXPECT_EQ(ReadAt(stream, 1000000, 5000), Slice(bytes, 1000000, 5000));
  EXPECT_THROW(THttpStream(server.Url("missing.bin"), TestOptions()), EFOpenError);
}

// nginx grants ranges: the stream seeks, over HTTP and over HTTPS with the
// test's CA; without that CA, or under a name the certificate does not
// carry, the open fails on the certificate.
TEST(HttpStreamNginx, RangesOverHttpAndVerifiedHttps) {
  TTempDir dir;
  const std::vector<std::uint8_t> bytes = PatternBytes(kFileSize, 5);
  WriteFileBytes(dir.File("data.bin"), bytes);
  http_test::TNginxServer server(dir.Path().string());
  ASSERT_TRUE(server.Started());
  THttpStreamOptions trusted = TestOptions();
  trusted.CaFile = server.CaFile();
  for (const std::string& url : {server.HttpUrl("data.bin"), server.HttpsUrl("localhost", "data.bin")}) {
    SCOPED_TRACE(url);
    THttpStream stream(url, trusted);
    EXPECT_FALSE(stream.ForwardOnly());
    EXPECT_EQ(stream.Length(), static_cast<std::int64_t>(kFileSize));
    EXPECT_EQ(ReadAt(stream, 3000000, 10000), Slice(bytes, 3000000, 10000));
    EXPECT_EQ(ReadAt(stream, 100, 1000000), Slice(bytes, 100, 1000000));
    EXPECT_EQ(ReadAt(stream, 0, -1), bytes);
  }
  struct TRow {
    std::string Url;
    THttpStreamOptions Options;
  };
  const TRow refused[] = {
      {server.HttpsUrl("localhost", "data.bin"), TestOptions()},  // the system's store only
      {server.HttpsUrl("127.0.0.1", "data.bin"), trusted},        // not the certificate's name
  };
  for (const TRow& row : refused) {
    SCOPED_TRACE(row.Url);
    try {
      THttpStream stream(row.Url, row.Options);
      ADD_FAILURE() << "opened";
    } catch (const EFOpenError& e) {
      EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    }
  }
}

TEST(HttpStreamUrl, OnlyHttpAndHttpsArgumentsAreUrls) {
  EXPECT_TRUE(IsHttpUrl("http://127.0.0.1/a"));
  EXPECT_TRUE(IsHttpUrl("HTTPS://localhost/a"));
  EXPECT_FALSE(IsHttpUrl("http:/a"));
  EXPECT_FALSE(IsHttpUrl("file:///etc/passwd"));
  EXPECT_FALSE(IsHttpUrl("./http://127.0.0.1/a"));
  EXPECT_FALSE(IsHttpUrl(""));
}

}  // namespace
