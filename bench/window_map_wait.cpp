// window_map_wait: the time from starting a program to its first top-level
// window mapped on the X display ($DISPLAY), for start-up benchmarks.
//
//   window_map_wait PROGRAM [ARG]...
//
// Selects SubstructureNotify on the root window before the program starts,
// starts it, waits (blocking on the X connection, no polling) for the first
// MapNotify of a window that is not override-redirect (a menu or tooltip),
// prints the milliseconds from the start to that event (three decimals),
// then ends the program with SIGTERM and waits for it. Without a window
// manager the top-level windows are the root's own children, so the event
// comes for them; a display with a window manager reparents them and is no
// place for this measure. The program's output goes to /dev/null. Exits 0
// once a window was seen, 1 otherwise (the program ended first, or no
// display).
//
// Threads: one; nothing is shared.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

extern char** environ;

namespace {

struct TFree {
  void operator()(void* p) const { std::free(p); }
};
using TEvent = std::unique_ptr<xcb_generic_event_t, TFree>;

struct TConnection {
  xcb_connection_t* Handle;
  ~TConnection() { xcb_disconnect(Handle); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_map_wait PROGRAM [ARG]...\n");
    return 2;
  }
  int screenNumber = 0;
  const TConnection x{xcb_connect(nullptr, &screenNumber)};
  if (xcb_connection_has_error(x.Handle)) {
    std::fprintf(stderr, "window_map_wait: cannot open the display\n");
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x.Handle));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  const xcb_window_t root = screens.data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // Checked, so that the selection is in force before the program starts.
  if (std::unique_ptr<xcb_generic_error_t, TFree> error{
          xcb_request_check(x.Handle, xcb_change_window_attributes_checked(x.Handle, root, XCB_CW_EVENT_MASK, &mask))}) {
    std::fprintf(stderr, "window_map_wait: cannot watch the root window\n");
    return 1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "window_map_wait: cannot start %s\n", argv[1]);
    return 1;
  }
  bool seen = false;
  // Blocks until an event or the connection's end; a program that dies
  // without a window leaves this waiting, which the caller's guard ends.
  while (TEvent event{xcb_wait_for_event(x.Handle)}) {
    if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
    const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
    if (map->override_redirect) continue;
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", elapsed.count());
    seen = true;
    break;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seen ? 0 : 1;
}
