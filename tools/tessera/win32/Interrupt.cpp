// What tessera puts right when it is interrupted on Windows (Ctrl+C,
// Ctrl+Break, the console closing): the console's echo and a pull's
// temporary file; then it says so and ends with status 130, as on Linux.
#include <windows.h>
#include <io.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Interrupt.h"
#include "Results.h"

namespace tessera::cli {

namespace {

DWORD g_consoleMode = 0;
std::atomic<bool> g_restore{false};
char g_report[1024];
DWORD g_reportLength = 0;
std::atomic<HANDLE> g_reportTo{INVALID_HANDLE_VALUE};
HANDLE g_mainThread = nullptr;
std::atomic<UINT> g_outputCodePage{0};  // the console's, while tessera's is in force

void RestoreConsoleCodePage() {
  if (UINT cp = g_outputCodePage.exchange(0)) SetConsoleOutputCP(cp);
}

// The temporary file is still open in the library, which shares it for
// reading and writing but not for deletion: its handles are found by the
// file's identity and closed, so that it can go.
void CloseHandlesOf(const char* path) {
  HANDLE probe = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION want{};
  bool known = GetFileInformationByHandle(probe, &want) != 0;
  CloseHandle(probe);
  if (!known) return;
  for (ULONG_PTR h = 4; h < 0x10000; h += 4) {
    HANDLE handle = reinterpret_cast<HANDLE>(h);
    BY_HANDLE_FILE_INFORMATION got{};
    if (handle == probe || GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &got)) continue;
    if (got.dwVolumeSerialNumber == want.dwVolumeSerialNumber && got.nFileIndexHigh == want.nFileIndexHigh &&
        got.nFileIndexLow == want.nFileIndexLow)
      CloseHandle(handle);
  }
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  // The run stops here: nothing it would say after its file was taken away.
  if (g_mainThread) SuspendThread(g_mainThread);
  if (g_restore.load()) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), g_consoleMode);
  RestoreConsoleCodePage();
  if (const char* path = detail::PathToRemove()) {
    CloseHandlesOf(path);
    DeleteFileA(path);
  }
  HANDLE to = g_reportTo.load();
  DWORD written = 0;
  if (to != INVALID_HANDLE_VALUE && g_reportLength) WriteFile(to, g_report, g_reportLength, &written, nullptr);
  // Not ExitProcess: the stopped thread may hold locks the C runtime's exit would wait for.
  TerminateProcess(GetCurrentProcess(), exit_status::kInterrupted);
  return TRUE;
}

}  // namespace

// Called from the main thread, which a console event stops.
void InstallInterruptHandlers() {
  g_mainThread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetCurrentThreadId());
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void UseUtf8Console() {
  const UINT cp = GetConsoleOutputCP();  // 0 without a console
  if (cp == 0 || cp == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  g_outputCodePage = cp;
  std::atexit(RestoreConsoleCodePage);
}

void SetInterruptReport(const std::string& command, bool json, int outFd) {
  g_reportTo = INVALID_HANDLE_VALUE;
  std::string text = InterruptReport(command, json, false, "Ctrl+C", exit_status::kInterrupted);
  if (text.size() >= sizeof g_report) return;
  std::memcpy(g_report, text.data(), text.size());
  g_reportLength = static_cast<DWORD>(text.size());
  g_reportTo = json ? reinterpret_cast<HANDLE>(_get_osfhandle(outFd)) : GetStdHandle(STD_ERROR_HANDLE);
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
