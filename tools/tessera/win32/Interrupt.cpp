// What tessera puts right when it is interrupted on Windows (Ctrl+C,
// Ctrl+Break, the console closing): the console's echo and a pull's
// temporary file. Then the default handler ends the process.
#include <windows.h>

#include <atomic>
#include <cstring>

#include "Interrupt.h"

namespace tessera::cli {

namespace {

char g_removePath[4096];
std::atomic<bool> g_remove{false};
DWORD g_consoleMode = 0;
std::atomic<bool> g_restore{false};

BOOL WINAPI OnConsoleEvent(DWORD) {
  if (g_restore.load()) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), g_consoleMode);
  if (g_remove.load()) DeleteFileA(g_removePath);
  return FALSE;
}

}  // namespace

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void RemoveOnInterrupt(const char* path) {
  g_remove = false;
  if (!path || std::strlen(path) >= sizeof g_removePath) return;
  std::strcpy(g_removePath, path);
  g_remove = true;
}

EchoOff::EchoOff() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (!GetConsoleMode(in, &g_consoleMode)) return;
  g_restore = true;
  m_on = SetConsoleMode(in, g_consoleMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  if (!m_on) g_restore = false;
}

EchoOff::~EchoOff() {
  if (!m_on) return;
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), g_consoleMode);
  g_restore = false;
}

}  // namespace tessera::cli
