// What tessera puts right when it is interrupted on Linux: the terminal's
// echo and a pull's temporary file; then the signal ends the process.
#include "Interrupt.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "Results.h"

namespace tessera::cli {

namespace {

// Only what a signal handler may touch: fixed storage and flags.
termios g_terminal;
std::atomic<bool> g_restore{false};

// The report of each signal, made ready before any signal can come.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
char g_report[3][1024];
size_t g_reportLength[3];
std::atomic<int> g_reportFd{-1};

void OnSignal(int sig) {
  if (g_restore.load()) tcsetattr(0, TCSANOW, &g_terminal);
  if (const char* path = detail::PathToRemove()) unlink(path);
  int fd = g_reportFd.load();
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] == sig && fd >= 0 && write(fd, g_report[i], g_reportLength[i]) < 0) break;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void InstallInterruptHandlers() {
  // Past a file-size limit a write fails (EFBIG) and the pull cleans up, as
  // on a full disk, instead of the process dying with its temporary file.
  signal(SIGXFSZ, SIG_IGN);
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

void SetInterruptReport(const std::string& command, bool json, int outFd) {
  g_reportFd = -1;
  for (int i = 0; i < 3; ++i) {
    const int sig = kSignals[i];
    std::string text = InterruptReport(command, json, isatty(2) != 0, sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP",
                                       128 + sig);
    if (text.size() >= sizeof g_report[i]) return;
    std::memcpy(g_report[i], text.data(), text.size());
    g_reportLength[i] = text.size();
  }
  g_reportFd = json ? outFd : 2;
}

EchoOff::EchoOff() {
  termios quiet{};
  if (tcgetattr(0, &g_terminal) != 0) return;
  quiet = g_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  g_restore = true;
  m_on = tcsetattr(0, TCSANOW, &quiet) == 0;
  if (!m_on) g_restore = false;
}

EchoOff::~EchoOff() {
  if (!m_on) return;
  tcsetattr(0, TCSANOW, &g_terminal);
  g_restore = false;
}

}  // namespace tessera::cli
