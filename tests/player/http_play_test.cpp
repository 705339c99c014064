// fluvora-play over HTTP on 127.0.0.1: a clip of the corpus (made with the
// ffmpeg tool) plays to its end from Python's http.server, a 404 fails with
// exit 1 naming the URL and the status, a connection that keeps dropping
// fails (never an end) with the URL in the message, and --compressed is
// refused for a URL.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/player/http_test_servers.h"

namespace {

struct TRun {
  int ExitCode = -1;
  std::string Output;  // stdout and stderr together
};

TRun RunPlayer(const std::string& args) {
  const std::string command = std::string(FLUVORA_PLAY_BINARY) + " " + args + " 2>&1";
  TRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.Output.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string MediaDir() {
  const char* dir = std::getenv("FLUVORA_TEST_MEDIA");
  return dir ? dir : ".";
}

bool Has(const TRun& run, const std::string& text) { return run.Output.find(text) != std::string::npos; }

TEST(HttpPlayTest, AClipPlaysToItsEndOverPythonsHttpServer) {
  http_test::TPythonServer server(MediaDir());
  ASSERT_TRUE(server.Started());
  for (const char* clip : {"clip.mp4", "clip.ts", "clip.mkv"}) {
    SCOPED_TRACE(clip);
    const TRun run = RunPlayer("--no-clock " + server.Url(clip));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(Has(run, "EC_COMPLETE")) << run.Output;
    EXPECT_TRUE(Has(run, "Duration: 00:00:03")) << run.Output;
  }
  const TRun missing = RunPlayer("--no-clock " + server.Url("missing.mp4"));
  EXPECT_EQ(missing.ExitCode, 1) << missing.Output;
  EXPECT_TRUE(Has(missing, "\"" + server.Url("missing.mp4") + "\"")) << missing.Output;
  EXPECT_TRUE(Has(missing, "HTTP 404")) << missing.Output;

  const TRun compressed = RunPlayer("--compressed " + server.Url("clip.mp4"));
  EXPECT_EQ(compressed.ExitCode, 1) << compressed.Output;
  EXPECT_TRUE(Has(compressed, "--compressed")) << compressed.Output;
}

TEST(HttpPlayTest, AConnectionThatKeepsDroppingFailsThePlayback) {
  http_test::TFaultServer server(MediaDir() + "/long.mpg");
  ASSERT_TRUE(server.Started());
  const std::string url = server.Url("/drop?at=2000000&times=1000");
  const TRun run = RunPlayer("--no-clock '" + url + "'");
  // Whether the failure comes while the graph is built (1) or while it
  // plays (2) depends on how far the stream has read ahead.
  EXPECT_TRUE(run.ExitCode == 1 || run.ExitCode == 2) << run.Output;
  EXPECT_FALSE(Has(run, "EC_COMPLETE")) << run.Output;
  EXPECT_TRUE(Has(run, "Cannot read URL \"" + url + "\"")) << run.Output;
}

}  // namespace
