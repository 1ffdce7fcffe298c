// The display-mode guardian for X11: a small process started before the
// first mode change that records the screen's RandR setup and puts it back
// if the player goes away (crash, SIGKILL) while it holds a changed mode.
// A clean exit gives the mode back itself and tells the guardian so.
//
// The guardian is this same executable started anew with
// VEXO_DISPLAY_GUARDIAN_FD set: a static object below notices that before
// main and runs the guardian instead of the program. It runs in a session
// of its own, so the terminal's Ctrl-C does not take it along.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/display_device.h"

#ifdef VEXO_DISPLAY_XRANDR
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#endif

extern char** environ;

namespace {

constexpr char kFdVariable[] = "VEXO_DISPLAY_GUARDIAN_FD";
constexpr char kNoteVariable[] = "VEXO_DISPLAY_GUARDIAN_NOTE";
constexpr char kRecorded = 'R', kHeld = 'H', kFree = 'F';

int guardianSocket = -1;
bool guardianFailed = false;

#ifdef VEXO_DISPLAY_XRANDR
struct CrtcSetup {
  RRCrtc crtc;
  RRMode mode;
  int x, y;
  Rotation rotation;
  std::vector<RROutput> outputs;
};

// Puts the recorded screen size and CRTC configurations back.
void RestoreSetup(Display* display, Window root, int width, int height, int widthMm, int heightMm,
                  std::vector<CrtcSetup>& setup) {
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  if (!resources) return;
  XGrabServer(display);
  bool resize = DisplayWidth(display, DefaultScreen(display)) != width ||
                DisplayHeight(display, DefaultScreen(display)) != height;
  if (resize) {
    // CRTCs that would not fit the recorded size are switched off first.
    for (const CrtcSetup& c : setup) {
      XRRSetCrtcConfig(display, resources, c.crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    }
    XRRSetScreenSize(display, root, width, height, widthMm, heightMm);
  }
  for (CrtcSetup& c : setup) {
    XRRSetCrtcConfig(display, resources, c.crtc, CurrentTime, c.x, c.y, c.mode, c.rotation,
                     c.outputs.empty() ? nullptr : c.outputs.data(), static_cast<int>(c.outputs.size()));
  }
  XUngrabServer(display);
  XSync(display, False);
  XRRFreeScreenResources(resources);
}
#endif

void Note(const char* text) {
  const char* path = std::getenv(kNoteVariable);
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs(text, f);
    std::fclose(f);
  }
}

// The guardian's life: record, report, wait for the player's socket to
// close, restore when a mode was held. Returns the exit status.
int GuardianRun(int fd) {
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
#ifdef VEXO_DISPLAY_XRANDR
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  Window root = DefaultRootWindow(display);
  int screen = DefaultScreen(display);
  int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  int widthMm = DisplayWidthMM(display, screen), heightMm = DisplayHeightMM(display, screen);
  std::vector<CrtcSetup> setup;
  if (XRRScreenResources* resources = XRRGetScreenResources(display, root)) {
    for (int i = 0; i < resources->ncrtc; ++i) {
      XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
      if (!info) continue;
      setup.push_back({resources->crtcs[i], info->mode, info->x, info->y, info->rotation,
                       std::vector<RROutput>(info->outputs, info->outputs + info->noutput)});
      XRRFreeCrtcInfo(info);
    }
    XRRFreeScreenResources(resources);
  }
#endif
  if (write(fd, &kRecorded, 1) != 1) return 1;
  Note("recorded\n");
  bool held = false;
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      held = c == kHeld ? true : c == kFree ? false : held;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // the player is gone
  }
  if (held) {
#ifdef VEXO_DISPLAY_XRANDR
    RestoreSetup(display, root, width, height, widthMm, heightMm, setup);
#endif
    Note("restored\n");
  }
  Note("done\n");
  return 0;
}

struct GuardianEntry {
  GuardianEntry() {
    const char* fd = std::getenv(kFdVariable);
    if (fd) _exit(GuardianRun(std::atoi(fd)));
  }
} guardianEntry;

}  // namespace

int DisplayGuardianStart() {
  if (guardianSocket >= 0) return 1;
  if (guardianFailed) return 0;
  guardianFailed = true;  // one try per process
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> variables;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, kFdVariable, sizeof kFdVariable - 1) != 0) variables.emplace_back(*e);
  }
  variables.push_back(std::string(kFdVariable) + "=3");
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  char name[] = "vexo-display-guardian";
  char* argv[] = {name, nullptr};
  pid_t pid = fork();
  if (pid < 0) {
    close(pair[0]);
    close(pair[1]);
    return 0;
  }
  if (pid == 0) {
    setsid();
    // The guardian's end becomes fd 3 (kept across exec); nothing else of
    // the player's stays open in it.
    if (pair[1] == 3) {
      fcntl(3, F_SETFD, 0);
    } else if (dup2(pair[1], 3) < 0) {
      _exit(1);
    }
    close_range(4, ~0u, 0);
    execve("/proc/self/exe", argv, envp.data());
    _exit(1);
  }
  close(pair[1]);
  // Wait (briefly) until the setup is recorded: only then may it change.
  pollfd p = {pair[0], POLLIN, 0};
  char c = 0;
  if (poll(&p, 1, 3000) != 1 || read(pair[0], &c, 1) != 1 || c != kRecorded) {
    close(pair[0]);
    return 0;
  }
  guardianSocket = pair[0];
  guardianFailed = false;
  return 1;
}

void DisplayGuardianHold(int32_t held) {
  if (guardianSocket < 0) return;
  const char c = held ? kHeld : kFree;
  ssize_t written = send(guardianSocket, &c, 1, MSG_NOSIGNAL);
  (void)written;
}
