#include "Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace tessera::cli {

namespace {

// Only what a signal handler may touch: fixed storage and flags.
char g_removePath[4096];
std::atomic<bool> g_remove{false};
termios g_terminal;
std::atomic<bool> g_restore{false};

void OnSignal(int sig) {
  if (g_restore.load()) tcsetattr(0, TCSANOW, &g_terminal);
  if (g_remove.load()) unlink(g_removePath);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored at start (a background job) stays ignored.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

void RemoveOnInterrupt(const char* path) {
  g_remove = false;
  if (!path || std::strlen(path) >= sizeof g_removePath) return;
  std::strcpy(g_removePath, path);
  g_remove = true;
}

void RestoreOnInterrupt(const termios* settings) {
  g_restore = false;
  if (!settings) return;
  g_terminal = *settings;
  g_restore = true;
}

}  // namespace tessera::cli
