// Servers on 127.0.0.1 for the HTTP tests, each a child process that the
// test starts and stops: the fault-injecting http_fault_server.py over a
// file of pattern bytes (or a given file), and Python's own http.server
// over a directory. Both pick a free port themselves and print it; the
// constructor reads that line (with a failure timeout), so a server is
// listening once it returns. Started() is false when it never said.
//
// Threads: the test's; a server object is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/stream_test_files.h"

namespace http_test {

// A child process whose standard output the test reads line by line; it is
// sent SIGTERM and reaped when the object goes.
class TChild {
 public:
  explicit TChild(std::vector<std::string> argv);
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild();

  // The next line it prints (without the newline); empty when it printed
  // none within 20 s or ended.
  std::string ReadLine();

 private:
  pid_t FPid = -1;
  int FOut = -1;
};

inline constexpr std::size_t kFileSize = 3 * 1024 * 1024 + 4321;  // blocks and a tail

// The fault server over kFileSize pattern bytes, or over a file of ours;
// Url(path) names one of its paths (http_fault_server.py lists them).
class TFaultServer {
 public:
  TFaultServer();
  explicit TFaultServer(const std::string& file);

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + FPort + path; }
  const std::vector<std::uint8_t>& Bytes() const { return FBytes; }
  TChild& Child() { return FChild; }
  bool Started() const { return !FPort.empty(); }

 private:
  test_streams::TTempDir FDir;
  std::vector<std::uint8_t> FBytes;
  TChild FChild;
  std::string FPort;
};

// nginx over a directory, on 127.0.0.1: plain HTTP on HttpUrl, and HTTPS
// (HTTP/2 where offered) on HttpsUrl with a certificate made at start-up by
// openssl for the name "localhost" only, signed by a CA of its own whose
// certificate is CaFile. Ready when the constructor returns (nginx writes
// its pid file after it listens); stopped with SIGTERM.
class TNginxServer {
 public:
  explicit TNginxServer(const std::string& dir);

  std::string HttpUrl(const std::string& name) const { return "http://127.0.0.1:" + FHttpPort + "/" + name; }
  std::string HttpsUrl(const std::string& host, const std::string& name) const {
    return "https://" + host + ":" + FHttpsPort + "/" + name;
  }
  std::string CaFile() const { return FDir.File("ca.pem"); }
  bool Started() const { return FStarted; }

 private:
  test_streams::TTempDir FDir;
  std::string FHttpPort, FHttpsPort;
  std::unique_ptr<TChild> FChild;
  bool FStarted = false;
};

// Python's http.server over a directory.
class TPythonServer {
 public:
  explicit TPythonServer(const std::string& dir);

  std::string Url(const std::string& name) const { return "http://127.0.0.1:" + FPort + "/" + name; }
  bool Started() const { return !FPort.empty(); }

 private:
  TChild FChild;
  std::string FPort;
};

}  // namespace http_test
