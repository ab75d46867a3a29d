// An application of the DLL, built twice: for the Microsoft ABI (clang for
// *-pc-windows-msvc, linked by lld-link against TesseraBackEndDLL.lib and
// nothing else of ours) and by MinGW-w64's g++ against
// libTesseraBackEndDLL.dll.a. It declares the exports through the public
// header, calls every one of them through its import against the virtual
// camera registered in the prefix, and checks each result and, after each
// call, that the stack pointer is where it was (the stdcall exports pop their
// own arguments). The header declares pullFile_opt to Microsoft's compiler
// only (its symbol is a Microsoft C++ name), so the MinGW build finds it by
// ordinal 1, as the header says. The Microsoft build carries no C runtime:
// the few system functions it needs are declared here, and it starts at
// ClientMain.
#include "TesseraBackEnd.h"

extern "C" {
typedef void* HANDLE;
typedef unsigned long DWORD;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD nStdHandle);
__declspec(dllimport) int __stdcall WriteFile(HANDLE hFile, const void* pBuffer, DWORD nBytes, DWORD* pWritten,
                                              void* pOverlapped);
__declspec(dllimport) int __stdcall ReadFile(HANDLE hFile, void* pBuffer, DWORD nBytes, DWORD* pRead,
                                             void* pOverlapped);
__declspec(dllimport) HANDLE __stdcall CreateFileA(const char* szName, DWORD dwAccess, DWORD dwShare, void* pSecurity,
                                                   DWORD dwDisposition, DWORD dwFlags, HANDLE hTemplate);
__declspec(dllimport) int __stdcall CloseHandle(HANDLE hObject);
__declspec(dllimport) void __stdcall ExitProcess(unsigned uExitCode);
__declspec(dllimport) long __stdcall CoInitializeEx(void* pReserved, DWORD dwCoInit);
#if !defined(_MSC_VER)
__declspec(dllimport) HANDLE __stdcall GetModuleHandleA(const char* szName);
__declspec(dllimport) void* __stdcall GetProcAddress(HANDLE hModule, const char* szName);
#endif
}

#if defined(_M_IX86) || defined(__i386__)
#define TESSERA_X86 1
#endif

namespace {

const DWORD kStdOutput = static_cast<DWORD>(-11);
const DWORD kGenericRead = 0x80000000, kGenericWrite = 0x40000000, kShareRead = 1;
const DWORD kCreateAlways = 2, kOpenExisting = 3, kAttributeNormal = 0x80;
HANDLE const kInvalidHandle = reinterpret_cast<HANDLE>(static_cast<long long>(-1));

int g_failures = 0;
char g_bytes[8192];
char g_back[8192];

unsigned Length(const char* s) {
  unsigned n = 0;
  while (s[n]) ++n;
  return n;
}

void Print(const char* s) {
  DWORD written = 0;
  WriteFile(GetStdHandle(kStdOutput), s, Length(s), &written, nullptr);
}

void PrintNumber(long value) {
  char text[16];
  int i = sizeof text - 1;
  text[i] = 0;
  bool negative = value < 0;
  unsigned long v = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    text[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (negative) text[--i] = '-';
  Print(text + i);
}

void Check(bool ok, const char* what, long got, long want) {
  if (ok) return;
  ++g_failures;
  Print("FAIL ");
  Print(what);
  Print(": ");
  PrintNumber(got);
  Print(", wanted ");
  PrintNumber(want);
  Print("\n");
}
void Expect(const char* what, long got, long want) { Check(got == want, what, got, want); }

// The stack pointer, read in the caller's own frame before and after a
// call. A callee that pops the wrong number of bytes moves it; putting it
// back lets the run report that instead of crashing on the way out.
#if defined(TESSERA_X86)
#define TESSERA_READ_SP(v) __asm__ volatile("movl %%esp, %0" : "=r"(v) : : "memory")
#define TESSERA_RESTORE_SP(v) __asm__ volatile("movl %0, %%esp" : : "r"(v) : "memory")
#else
#define TESSERA_READ_SP(v) __asm__ volatile("movq %%rsp, %0" : "=r"(v) : : "memory")
#define TESSERA_RESTORE_SP(v) __asm__ volatile("movq %0, %%rsp" : : "r"(v) : "memory")
#endif

// Calls `call` and checks that the stack is where it was; the result.
#define CALL(name, call)                                       \
  [&]() -> int {                                               \
    char* spBefore;                                            \
    char* spAfter;                                             \
    TESSERA_READ_SP(spBefore);                                 \
    int result = (call);                                       \
    TESSERA_READ_SP(spAfter);                                  \
    TESSERA_RESTORE_SP(spBefore);                              \
    Expect(name ": stack moved by", static_cast<long>(spAfter - spBefore), 0); \
    return result;                                             \
  }()

bool WriteBytes(const char* path, const char* bytes, unsigned n) {
  HANDLE h = CreateFileA(path, kGenericWrite, 0, nullptr, kCreateAlways, kAttributeNormal, nullptr);
  if (h == kInvalidHandle) return false;
  DWORD written = 0;
  bool ok = WriteFile(h, bytes, n, &written, nullptr) && written == n;
  CloseHandle(h);
  return ok;
}

// The file's bytes into g_back (zero-terminated); their count, or -1.
int ReadBack(const char* path) {
  HANDLE h = CreateFileA(path, kGenericRead, kShareRead, nullptr, kOpenExisting, kAttributeNormal, nullptr);
  if (h == kInvalidHandle) return -1;
  DWORD n = 0;
  bool ok = ReadFile(h, g_back, sizeof g_back - 1, &n, nullptr) != 0;
  CloseHandle(h);
  if (!ok) return -1;
  g_back[n] = 0;
  return static_cast<int>(n);
}

bool SameAsPushed(const char* path, unsigned n) {
  if (ReadBack(path) != static_cast<int>(n)) return false;
  for (unsigned i = 0; i < n; ++i) {
    if (g_back[i] != g_bytes[i]) return false;
  }
  return true;
}

bool Contains(const char* text, const char* part) {
  for (; *text; ++text) {
    unsigned i = 0;
    while (part[i] && text[i] == part[i]) ++i;
    if (!part[i]) return true;
  }
  return false;
}

#if defined(TESSERA_X86)
// The check itself, proven on a callee whose convention the caller
// mistakes: it pops 16 bytes the caller does not expect it to.
int TESSERA_STDCALL PopsSixteen(int* a, int* b, int* c, int* d) { return a == b && c == d; }
using MistakenCdecl = int(TESSERA_CDECL*)(int*, int*, int*, int*);

void CheckTheCheck() {
  volatile MistakenCdecl mistaken = reinterpret_cast<MistakenCdecl>(&PopsSixteen);
  char* spBefore;
  char* spAfter;
  TESSERA_READ_SP(spBefore);
  mistaken(nullptr, nullptr, nullptr, nullptr);
  TESSERA_READ_SP(spAfter);
  TESSERA_RESTORE_SP(spBefore);
  Expect("a callee of the wrong convention moves the stack by", static_cast<long>(spAfter - spBefore), 16);
}
#endif

#if defined(_MSC_VER)
const char* const kClient = "msvc client";
#else
const char* const kClient = "mingw client";
#if defined(TESSERA_X86)
const char* const kPullOptSymbol = "?pullFile_opt@@YAHPBDH0@Z";
#else
const char* const kPullOptSymbol = "?pullFile_opt@@YAHPEBDH0@Z";
#endif
// Ordinal 1, checked against the export's C++ symbol.
PFN_TESSERA_PULL_OPT pullFile_opt = nullptr;
void FindPullOpt() {
  HANDLE dll = GetModuleHandleA("TesseraBackEndDLL.dll");
  void* byOrdinal = dll ? GetProcAddress(dll, reinterpret_cast<const char*>(1)) : nullptr;
  void* byName = dll ? GetProcAddress(dll, kPullOptSymbol) : nullptr;
  Check(byOrdinal && byOrdinal == byName, "ordinal 1 is the C++ symbol of pullFile_opt", 0, 1);
  pullFile_opt = reinterpret_cast<PFN_TESSERA_PULL_OPT>(byOrdinal);
}
#endif

void Run() {
#if defined(TESSERA_X86)
  CheckTheCheck();
#endif
#if !defined(_MSC_VER)
  FindPullOpt();
  if (!pullFile_opt) return;
#endif
  Expect("getDeviceType", CALL("getDeviceType", getDeviceType()), 27922);

  int s = -5, p = -5, r = -5, m = -5;
  Expect("GetDeviceStatus", CALL("GetDeviceStatus", GetDeviceStatus(&s, &p, &r, &m)), 0);
  Expect("GetDeviceStatus status", s, 0);
  Expect("GetDeviceStatus percent", p, 0);
  Expect("GetDeviceStatus result", r, 0);
  Expect("GetDeviceStatus model", m, 1);

  // backendsimfile.txt holds "0 2 40 1": the first call opens it, the
  // second hands back the record, with the status plus one.
  s = p = r = m = -5;
  Check(CALL("GetDeviceStatus_sim", GetDeviceStatus_sim(&s, &p, &r, &m)) > 0, "GetDeviceStatus_sim opens", 0, 1);
  Expect("GetDeviceStatus_sim reads", CALL("GetDeviceStatus_sim", GetDeviceStatus_sim(&s, &p, &r, &m)), 0);
  Expect("GetDeviceStatus_sim status", s, 3);
  Expect("GetDeviceStatus_sim percent", p, 40);
  Expect("GetDeviceStatus_sim result", r, 1);
  Expect("GetDeviceStatus_sim model", m, 0);

  Expect("VerifyPassword", CALL("VerifyPassword", VerifyPassword("0000")), 0);
  Check(CALL("VerifyPassword", VerifyPassword("1234")) < 0, "VerifyPassword of a wrong code", 0, -1);
  Expect("SetPassword", CALL("SetPassword", SetPassword("new code")), 0);
  Expect("VerifyPassword of the new code", CALL("VerifyPassword", VerifyPassword("new code")), 0);
  Expect("SetDeviceTime", CALL("SetDeviceTime", SetDeviceTime("2026-12-22 18:00:00")), 0);
  Expect("ToggleSSL", CALL("ToggleSSL", ToggleSSL()), 0);
  Expect("WriteDebugLogs", CALL("WriteDebugLogs", WriteDebugLogs()), 0);

  const unsigned n = 100;
  for (unsigned i = 0; i < n; ++i) g_bytes[i] = static_cast<char>(i * 7 + 1);
  Check(WriteBytes("image.bin", g_bytes, n), "writing image.bin", 0, 1);
  Expect("pushFile", CALL("pushFile", pushFile("image.bin")), 0);
  Expect("pullFileArb", CALL("pullFileArb", pullFileArb("back-arb.bin", "image.bin")), 0);
  Check(SameAsPushed("back-arb.bin", n), "pullFileArb gives the pushed bytes", 0, 1);
  Expect("pullFile_opt", CALL("pullFile_opt", pullFile_opt("back-opt.bin", TESSERA_PULL_KIND_ARB, "image.bin")), 0);
  Check(SameAsPushed("back-opt.bin", n), "pullFile_opt gives the pushed bytes", 0, 1);
  Expect("pullFile_opt of a missing file", CALL("pullFile_opt", pullFile_opt("none.bin", 2, "missing.bin")), -2);

  Expect("pullFileSysInfo", CALL("pullFileSysInfo", pullFileSysInfo("sysinfo.txt")), 0);
  ReadBack("sysinfo.txt");
  Check(Contains(g_back, "ssl: on"), "the system information shows SSL on", 0, 1);
  Check(Contains(g_back, "clock: 2026-12-22 18:00:00"), "the system information shows the time set", 0, 1);
  Expect("pullFileDebug", CALL("pullFileDebug", pullFileDebug("debug.txt")), 0);
  ReadBack("debug.txt");
  Check(Contains(g_back, "generation 1"), "the debug file shows the logs written", 0, 1);

  // The update applies the pushed image over four status queries; the
  // firmware pulled afterwards is that image.
  Expect("StartSoftUpdate", CALL("StartSoftUpdate", StartSoftUpdate()), 0);
  for (int want = 25; want <= 100; want += 25) {
    Expect("GetDeviceStatus during the update", CALL("GetDeviceStatus", GetDeviceStatus(&s, &p, &r, &m)), 0);
    Expect("update percent", p, want);
  }
  Expect("pullFile", CALL("pullFile", pullFile("firmware.bin")), 0);
  Check(SameAsPushed("firmware.bin", n), "pullFile gives the applied image", 0, 1);
}

}  // namespace

extern "C" int ClientMain() {
  CoInitializeEx(nullptr, 2 /* COINIT_APARTMENTTHREADED */);
  Run();
  Print(kClient);
  Print(g_failures ? ": FAILED\n" : ": every export called, results and stack as expected\n");
  ExitProcess(g_failures ? 1 : 0);
  return 0;
}

#if !defined(_MSC_VER)
int main() { return ClientMain(); }
#endif
