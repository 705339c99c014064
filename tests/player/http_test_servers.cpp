#include "tests/player/http_test_servers.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace http_test {

TChild::TChild(std::vector<std::string> argv) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  FPid = fork();
  if (FPid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  FOut = fds[0];
}

TChild::~TChild() {
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  close(FOut);
}

std::string TChild::ReadLine() {
  std::string line;
  for (;;) {
    pollfd p{FOut, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return {};
    char c = 0;
    if (read(FOut, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
}

namespace {

std::vector<std::string> FaultServerCommand(const std::string& file) {
  return {"python3", FLUVORA_HTTP_FAULT_SERVER, file};
}

}  // namespace

TFaultServer::TFaultServer()
    : FBytes(test_streams::PatternBytes(kFileSize, 7)),
      FChild((test_streams::WriteFileBytes(FDir.File("data.bin"), FBytes), FaultServerCommand(FDir.File("data.bin")))),
      FPort(FChild.ReadLine()) {}

TFaultServer::TFaultServer(const std::string& file) : FChild(FaultServerCommand(file)), FPort(FChild.ReadLine()) {}

TPythonServer::TPythonServer(const std::string& dir)
    : FChild({"python3", "-c",
              "import functools, http.server, sys\n"
              "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
              "h.func.log_message = lambda *a: None\n"
              "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
              "print(s.server_address[1], flush=True)\n"
              "s.serve_forever()\n",
              dir}),
      FPort(FChild.ReadLine()) {}

}  // namespace http_test
