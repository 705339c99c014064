/*
 * Runs local HTTP servers as child processes for tests. A child is forked with its standard output
 * on a pipe, and the two Python-based servers learn their port from the first line read there, so
 * an empty port means the start failed. The nginx server prints no port: its ports are picked
 * beforehand, its certificates and configuration are written to a temporary folder, and the
 * appearance of its pid file marks it ready. Destroying the owner terminates and reaps the child.
 */
#include "tests/player/http_test_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    // The pointers refer to the child's own copy of argv, which stays alive until execvp replaces
    // the process image.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process; the parent then sees the pipe end and ReadLine returns empty.
    _exit(127);
  }
  // While the parent held this write end, the pipe would never report end of file after the child
  // exits.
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
    // Reading one byte at a time leaves whatever follows the newline in the pipe for the next
    // call. Text without a closing newline is dropped when the pipe ends.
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

// The comma expression writes data.bin before the child is forked to serve it. This relies on the
// declaration order FDir, FBytes, FChild, FPort, which is the order of initialisation.
TFaultServer::TFaultServer()
    : FBytes(test_streams::PatternBytes(kFileSize, 7)),
      FChild((test_streams::WriteFileBytes(FDir.File("data.bin"), FBytes), FaultServerCommand(FDir.File("data.bin")))),
      FPort(FChild.ReadLine()) {}

TFaultServer::TFaultServer(const std::string& file) : FChild(FaultServerCommand(file)), FPort(FChild.ReadLine()) {}

// Binding port 0 lets the system choose, and the socket already listens when the port is printed.
// The flush matters because Python buffers output to a pipe, which would leave ReadLine waiting.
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

namespace http_test {

namespace {

// A port nothing listens on now, for a server that cannot pick its own.
std::string FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::string port;
  // The port is left at 0 in the address, so bind assigns a free one and getsockname reads it
  // back. If either fails, the result is empty.
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = std::to_string(ntohs(address.sin_port));
  close(s);
  return port;
}

// Waits (20 s at most) until path exists, watching its folder.
bool WaitForFile(const std::filesystem::path& path) {
  const int watch = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(watch, path.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
  // Checked after the watch is set, so a file created between the two steps is still noticed.
  bool found = std::filesystem::exists(path);
  for (int rounds = 0; !found && rounds < 100; ++rounds) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    // The events are read only to empty the queue, so that the next poll waits again; the file's
    // existence decides.
    std::array<char, 4096> events;
    (void)!read(watch, events.data(), events.size());
    found = std::filesystem::exists(path);
  }
  close(watch);
  return found;
}

// The parentheses make the redirection cover a whole chain of commands, not just its last one.
bool Shell(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

TNginxServer::TNginxServer(const std::string& dir) : FHttpPort(FreePort()), FHttpsPort(FreePort()) {
  const std::string d = FDir.Path().string();
  // A CA, and a certificate for "localhost" alone that it signs.
  if (!Shell("cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=fluvora-test-ca "
             "-keyout ca.key -out ca.pem && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost "
             "-keyout server.key -out server.csr && printf 'subjectAltName=DNS:localhost\\n' > san.ext && "
             "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
             "-extfile san.ext -out server.pem"))
    return;
  std::ofstream conf(FDir.File("nginx.conf"));
  // In the foreground and without a master process, the forked process is the server itself, so
  // TChild's SIGTERM and waitpid reach it.
  conf << "daemon off;\nmaster_process off;\npid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
       << "events {}\nhttp {\n  access_log off;\n"
       << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
       << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
       << "  scgi_temp_path " << d << "/scgi;\n"
       << "  server {\n    listen 127.0.0.1:" << FHttpPort << ";\n"
       << "    listen 127.0.0.1:" << FHttpsPort << " ssl http2;\n"
       << "    ssl_certificate " << d << "/server.pem;\n    ssl_certificate_key " << d << "/server.key;\n"
       << "    root " << dir << ";\n  }\n}\n";
  // Flushes the configuration to disk before nginx starts and reads it.
  conf.close();
  FChild = std::make_unique<TChild>(std::vector<std::string>{
      "/usr/sbin/nginx", "-p", d, "-c", FDir.File("nginx.conf"), "-e", FDir.File("error.log")});
  FStarted = WaitForFile(FDir.Path() / "nginx.pid");
}

}  // namespace http_test
