// The DLL against a camera under Wine: the virtual camera filter is
// registered in the prefix, the system device enumerator of the prefix finds
// it, and the DLL, loaded with LoadLibrary and called by ordinal as the
// application calls it, talks to the emulator behind it. After every call no
// COM object of the filter is left alive and the process holds no more
// handles than before.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>
#include <ks.h>
#include <ksproxy.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Capture.h"
#include "support/Files.h"
#include "TesseraBackEnd.h"
#include "platform/win32/KsTopologyInfo.h"

namespace {

// The DLL's exports, looked up by ordinal. A lookup that fails leaves its pointer null and is
// missing from found, which SetUp compares with the 14 lookups made in Load.
struct Dll {
  HMODULE module = nullptr;
  PFN_TESSERA_PULL_OPT pullFile_opt = nullptr;
  PFN_TESSERA_STATUS GetDeviceStatus = nullptr;
  PFN_TESSERA_TEXT SetDeviceTime = nullptr, SetPassword = nullptr, VerifyPassword = nullptr;
  PFN_TESSERA_VOID StartSoftUpdate = nullptr, ToggleSSL = nullptr, WriteDebugLogs = nullptr,
                   getDeviceType = nullptr;
  PFN_TESSERA_TEXT pullFile = nullptr, pullFileDebug = nullptr, pullFileSysInfo = nullptr, pushFile = nullptr;
  PFN_TESSERA_PULL_ARB pullFileArb = nullptr;
  int found = 0;

  // MAKEINTRESOURCEA puts the number where a name would go, so an export is found even if its name
  // changes; a changed ordinal is what would break this.
  template <typename T>
  void Find(T& fn, int ordinal) {
    fn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
    found += fn != nullptr;
  }
  void Load() {
    // TESSERA_DLL may name the file to test; without it the system's usual search for the name
    // decides.
    const char* path = std::getenv("TESSERA_DLL");
    module = LoadLibraryA(path ? path : "TesseraBackEndDLL.dll");
    if (!module) return;
    Find(pullFile_opt, 1);
    Find(GetDeviceStatus, 2);
    // No pointer is looked up for ordinal 3, so ordinals 1 to 15 give 14 pointers.
    Find(SetDeviceTime, 4);
    Find(SetPassword, 5);
    Find(StartSoftUpdate, 6);
    Find(ToggleSSL, 7);
    Find(VerifyPassword, 8);
    Find(WriteDebugLogs, 9);
    Find(getDeviceType, 10);
    Find(pullFile, 11);
    Find(pullFileArb, 12);
    Find(pullFileDebug, 13);
    Find(pullFileSysInfo, 14);
    Find(pushFile, 15);
  }
};

// The virtual camera's module: registration and its test controls.
struct Camera {
  HMODULE module = nullptr;
  // DllInstall has the system's calling convention and the test controls the compiler's default.
  // On 32-bit x86 the two clean the stack differently, so the declarations must not be mixed.
  HRESULT(STDAPICALLTYPE* Install)(BOOL, LPCWSTR) = nullptr;
  LONG (*LiveObjects)() = nullptr;
  HRESULT (*Reset)(const char*) = nullptr;
  int (*Violations)(char, char*, int) = nullptr;
  int (*Transcript)(char, unsigned char*, int) = nullptr;
  void (*ClearTranscript)(char) = nullptr;

  template <typename T>
  void Find(T& fn, const char* name) {
    fn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  void Load() {
    const char* path = std::getenv("TESSERA_CAMERA");
    module = LoadLibraryA(path ? path : "TesseraVirtualCamera.dll");
    if (!module) return;
    Find(Install, "DllInstall");
    Find(LiveObjects, "TesseraCameraLiveObjects");
    Find(Reset, "TesseraCameraReset");
    Find(Violations, "TesseraCameraViolations");
    Find(Transcript, "TesseraCameraTranscript");
    Find(ClearTranscript, "TesseraCameraClearTranscript");
  }
  // All six are called without a null check in the tests, so a module lacking one of them is
  // treated as not loaded.
  bool Complete() const { return Install && LiveObjects && Reset && Violations && Transcript && ClearTranscript; }
  std::wstring Path() const {
    wchar_t path[MAX_PATH];
    // The length returned leaves out the terminator. The full path is needed because regsvr32
    // loads the module in a process of its own.
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, n);
  }
};

const GUID kIidKsControl = {0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Both modules are loaded once for the suite and stay loaded; the helpers below reach the camera
// through these globals.
Dll g_dll;
Camera g_camera;

// The pull's 15 ms pauses are counted, not waited: the DLL's import of Sleep
// is pointed at this one, which passes every other pause through.
std::atomic<int> g_pauses15{0};
// Null until the import has been replaced. CountingSleep calls through it for other pauses, so no
// export may run between the replacement and the assignment in SetUpTestSuite.
VOID(WINAPI* g_realSleep)(DWORD) = nullptr;
// The signature and calling convention must be those of Sleep, since the DLL calls this in its
// place.
VOID WINAPI CountingSleep(DWORD ms) {
  if (ms == 15) {
    ++g_pauses15;
    return;
  }
  g_realSleep(ms);
}

// Replaces `function` of `dll` in the import table of `module`.
bool PatchImport(HMODULE module, const char* dll, const char* function, void* replacement, void** original) {
  // A module handle is the address the module is loaded at, and the offsets in its headers count
  // from there.
  BYTE* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
    // Compared without regard to case, as a module may spell the name of the DLL it imports from
    // in either.
    if (_stricmp(reinterpret_cast<char*>(base + imp->Name), dll) != 0) continue;
    // Two arrays run side by side: the first still holds the names, while the loader has
    // overwritten the second with addresses. The entry is found by name in one and replaced at the
    // same index in the other.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    auto* thunks = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++thunks) {
      // An import by ordinal has no name to compare; reading one would follow a number as if it
      // were an offset.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) != 0) continue;
      DWORD old;
      // The page may be read-only, so it is made writable for the one store and then given its old
      // protection back. The last call passes &old again because VirtualProtect needs somewhere to
      // write.
      VirtualProtect(&thunks->u1.Function, sizeof thunks->u1.Function, PAGE_READWRITE, &old);
      *original = reinterpret_cast<void*>(thunks->u1.Function);
      thunks->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&thunks->u1.Function, sizeof thunks->u1.Function, old, &old);
      return true;
    }
  }
  // Not found: *original is left as it was, and SetUp reports the null g_realSleep.
  return false;
}

// The handles the process holds. Wine (8) answers GetProcessHandleCount
// with 0 whatever the process holds, so there the handle table is asked for
// each handle value in turn; and its device enumerator leaves two registry
// keys open per enumeration, so under Wine keys are left out of the count
// (neither the DLL nor the filter opens a key during a call).
bool UnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

DWORD HandleCount() {
  DWORD count = 0;
  // A failed query falls through to the count by hand, as Wine does.
  if (!UnderWine() && GetProcessHandleCount(GetCurrentProcess(), &count)) return count;
  using QueryObject = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  // Looked up at run time, and once, as the pointer is static.
  static const auto queryObject = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
  const int kObjectTypeInformation = 2;
  count = 0;
  // Handle values are multiples of 4, so this tries 16383 of them, up to 0xFFFC; a handle above
  // that is not counted.
  for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
    DWORD flags;
    HANDLE h = reinterpret_cast<HANDLE>(value);
    if (!GetHandleInformation(h, &flags)) continue;
    alignas(8) unsigned char info[512];
    ULONG length = 0;
    // A handle whose type cannot be read is still counted; only one known to be a key is left out.
    if (queryObject && queryObject(h, kObjectTypeInformation, info, sizeof info, &length) == 0) {
      // The type's name, a counted UTF-16 string at the start of the record.
      USHORT bytes;
      const wchar_t* name;
      std::memcpy(&bytes, info, sizeof bytes);
      // The record begins with two 16-bit lengths, padded to the size of a pointer, so the pointer
      // to the text is at offset 4 in a 32-bit process and 8 in a 64-bit one.
      std::memcpy(&name, info + sizeof(void*), sizeof name);
      // The length is in bytes: 6 are the three UTF-16 characters of "Key". Testing it first keeps
      // longer names that begin alike from matching.
      if (bytes == 6 && std::wcsncmp(name, L"Key", 3) == 0) continue;
    }
    ++count;
  }
  return count;
}

// Splits the camera's report into its lines. A line is taken when its newline comes, and a
// negative answer gives an empty list.
std::vector<std::string> Violations(char model) {
  char text[8192] = {};
  int n = g_camera.Violations(model, text, sizeof text);
  std::vector<std::string> out;
  if (n < 0) return out;
  std::string all = text, line;
  for (char c : all) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return out;
}

// One exchange with the camera as the transcript holds it: a direction byte, a selector of four
// bytes and a message of 52, together 57.
struct Transfer {
  bool isSet;
  unsigned selector;
  unsigned char bytes[52];
};
std::vector<Transfer> Transcript(char model) {
  // Asked twice: without a buffer for the number of records, then with one of 57 bytes for each.
  int n = g_camera.Transcript(model, nullptr, 0);
  std::vector<Transfer> out;
  if (n <= 0) return out;
  std::vector<unsigned char> raw(static_cast<size_t>(n) * 57);
  g_camera.Transcript(model, raw.data(), static_cast<int>(raw.size()));
  for (int i = 0; i < n; ++i) {
    const unsigned char* p = raw.data() + i * 57;
    Transfer t;
    t.isSet = p[0] != 0;
    // Least significant byte first. The top byte is made unsigned before the shift, as a value of
    // 128 or more would otherwise run into the sign bit.
    t.selector = p[1] | (p[2] << 8) | (p[3] << 16) | (static_cast<unsigned>(p[4]) << 24);
    std::memcpy(t.bytes, p + 5, 52);
    out.push_back(t);
  }
  return out;
}
// "S6:5" for a set of opcode 5 on selector 6.
std::vector<std::string> Sequence(const std::vector<Transfer>& t) {
  // Byte 1 of a message is its opcode; the direction and selector come from the record around it.
  std::vector<std::string> out;
  for (auto& e : t) out.push_back((e.isSet ? "S" : "G") + std::to_string(e.selector) + ":" + std::to_string(e.bytes[1]));
  return out;
}

// Each test starts with no camera registered, registers what it needs with Plug and makes its
// calls through Call, which checks for leftovers. Registration outlives a process, so it is
// removed before and after each test as well as at the end of the suite. Files made with Path are
// removed in TearDown.
class WineCamera : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // COM is entered on the thread that runs the tests, before any use of the enumerator, and left
    // in TearDownTestSuite.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    g_dll.Load();
    g_camera.Load();
    if (g_dll.module) {
      void* original = nullptr;
      // The import is replaced before the first export runs, so that pauses are counted from the
      // start.
      if (PatchImport(g_dll.module, "KERNEL32.dll", "Sleep", reinterpret_cast<void*>(&CountingSleep), &original)) {
        g_realSleep = reinterpret_cast<VOID(WINAPI*)(DWORD)>(original);
      }
    }
    if (g_dll.module && g_camera.Complete()) {
      // The first camera call makes the process's arbiter, which lives on.
      StdoutCapture quiet;
      // The result does not matter here. Made during a test, the arbiter's handles would appear
      // between the two counts in Call and look like a leak.
      g_dll.getDeviceType();
    }
  }
  static void TearDownTestSuite() {
    if (g_camera.Install) g_camera.Install(FALSE, L"");
    CoUninitialize();
  }
  void SetUp() override {
    // These checks are fatal, so the test body does not run with null pointers; the count of 14
    // catches a single missing ordinal.
    ASSERT_NE(g_dll.module, nullptr) << "the DLL did not load";
    ASSERT_EQ(g_dll.found, 14);
    ASSERT_NE(g_realSleep, nullptr) << "the DLL's Sleep import was not found";
    ASSERT_TRUE(g_camera.module && g_camera.Complete()) << "the virtual camera did not load";
    // A run that was cut short may have left its cameras registered.
    g_camera.Install(FALSE, L"");
  }
  void TearDown() override {
    g_camera.Install(FALSE, L"");
    // Options such as injected faults must not reach the next test.
    g_camera.Reset("");
    for (auto& p : m_paths) std::remove(p.c_str());
  }
  // Registers cameras of these models ("A,C") with fresh state and options.
  void Plug(const std::string& models, const char* options = "", const std::string& state = "") {
    // The options go in before the registration, so that the camera made next already has them.
    ASSERT_EQ(g_camera.Reset(options), S_OK) << options;
    // Gives, for example, "models=A,C;state=folder"; without a folder the second part is left out
    // altogether.
    std::string cmd = "models=" + models + (state.empty() ? "" : ";state=" + state);
    // Each char is widened on its own, which suits ASCII; a folder name with other characters
    // would not survive it.
    ASSERT_EQ(g_camera.Install(TRUE, std::wstring(cmd.begin(), cmd.end()).c_str()), S_OK);
  }
  // Creates the file, empty unless given content, and notes it for removal. A test that wants a
  // folder of that name must remove the file first.
  std::string Path(const std::vector<unsigned char>& content = {}) {
    std::string p = testfiles::UniquePath("wine_e2e");
    testfiles::Write(p, content);
    m_paths.push_back(p);
    return p;
  }
  // One export call, quiet, then the checks that nothing is left behind.
  template <typename F>
  int Call(F&& call) {
    // The capture is made before the first count and ends after the second, so its own handles
    // stand in both and cancel out.
    int r;
    DWORD before, after;
    LONG live;
    {
      StdoutCapture quiet;  // also holds what a failing check prints, so checks come after
      before = HandleCount();
      r = call();
      // Read at once after the call, while nothing else has touched the filter.
      live = g_camera.LiveObjects();
      after = HandleCount();
    }
    EXPECT_EQ(live, 0) << "filter objects left alive";
    EXPECT_EQ(after, before) << "handles left open";
    return r;
  }
  // Push and pull are two calls, each checked for leftovers. If the push fails its result is
  // returned and *back is left untouched; otherwise the result is the pull's.
  int PushThenPullBack(const std::vector<unsigned char>& bytes, std::vector<unsigned char>* back) {
    std::string src = Path(bytes), dest = Path();
    int r = Call([&] { return g_dll.pushFile(src.c_str()); });
    if (r < 0) return r;
    r = Call([&] { return g_dll.pullFileArb(dest.c_str(), "image.bin"); });
    *back = testfiles::Read(dest);
    return r;
  }
  std::vector<std::string> m_paths;
};

int RunRegsvr32(const std::wstring& arguments) {
  // CreateProcessW may write to the command line, so it is given the string's own buffer and not a
  // literal.
  std::wstring cmd = L"regsvr32.exe " + arguments;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  // Waits without a limit, since the registry is examined as soon as this returns. The exit code
  // is 0 on success; -1 above means the tool did not start.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// Looks in the registry and not at the loaded module, because regsvr32 works in another process.
bool ServerRegistered() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{7E3A6D12-5C1B-4D2E-9F3A-1C2B3D4E5F60}\\InprocServer32", 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

}  // namespace

TEST_F(WineCamera, Regsvr32RegistersAndRemovesTheCamera) {
  const std::wstring dll = L"\"" + g_camera.Path() + L"\"";
  // Plain registration, with no command string, gives one camera, which answers as model A.
  ASSERT_EQ(RunRegsvr32(L"/s " + dll), 0);
  EXPECT_TRUE(ServerRegistered());
  EXPECT_EQ(Call([] { return g_dll.getDeviceType(); }), 27922);
  EXPECT_EQ(Call([] { return g_dll.WriteDebugLogs(); }), 0);

  // /n with /i runs DllInstall alone and leaves out DllRegisterServer, so C and B are added beside
  // the A from before.
  ASSERT_EQ(RunRegsvr32(L"/s /n /i:\"models=C,B\" " + dll), 0);
  EXPECT_EQ(Call([] { return g_dll.getDeviceType(); }), 27922);  // model A is still there

  // Removal has to take away all three models, or the probe would still find one.
  ASSERT_EQ(RunRegsvr32(L"/u /s " + dll), 0);
  EXPECT_FALSE(ServerRegistered());
  EXPECT_EQ(Call([] { return g_dll.getDeviceType(); }), static_cast<int>(E_FAIL));
}

TEST_F(WineCamera, PushedImagesComeBackByteForByte) {
  Plug("A");
  // The sizes lie around the data one packet carries, 44 bytes in a pull and 48 in a push, so last
  // packets come out full, one short and one over. 12289 is 256 push packets and a byte; 3 MiB is
  // 65536 push packets.
  for (size_t size : {1u, 43u, 44u, 45u, 47u, 48u, 49u, 95u, 96u, 97u, 12289u, 3u << 20}) {
    auto bytes = testfiles::Pattern(size, static_cast<unsigned>(size));
    std::vector<unsigned char> back;
    ASSERT_EQ(PushThenPullBack(bytes, &back), 0) << size;
    EXPECT_TRUE(back == bytes) << size;
    // Cleared after each size, since the largest push alone makes over 131000 records.
    g_camera.ClearTranscript('A');
  }
  EXPECT_EQ(Violations('A'), std::vector<std::string>{});
}

TEST_F(WineCamera, TranscriptShowsTheExactMessageSequence) {
  Plug("A");
  std::vector<unsigned char> back;
  // 100 bytes take three data packets each way: 48 + 48 + 4 in the push, 44 + 44 + 12 in the pull.
  ASSERT_EQ(PushThenPullBack(testfiles::Pattern(100), &back), 0);
  auto t = Transcript('A');
  // Each set is followed by a get with the same opcode. The replies to data packets come on the
  // selector they were sent to, the others on selector 1. The push takes the first eight
  // exchanges, the pull the last twelve.
  EXPECT_EQ(Sequence(t),
            (std::vector<std::string>{"S6:5", "G1:5", "S7:6", "G7:6", "S7:6", "G7:6", "S7:6", "G7:6",
                                      "S8:7", "G1:7", "S9:8", "G1:8", "S10:9", "G10:9", "S10:9", "G10:9",
                                      "S10:9", "G10:9", "S11:10", "G1:10"}));
  ASSERT_EQ(t.size(), 20u);
  // The push's information message and its last data packet, byte for byte.
  const unsigned char info[52] = {52, 5, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 100};
  // Byte 0 is the message's length and byte 1 its opcode; 3 at byte 8 is the number of packets and
  // 100 at byte 12 the file's size. The rest of the array is zero and is compared too.
  EXPECT_EQ(std::memcmp(t[0].bytes, info, 52), 0);
  // Index 6 is the third set on selector 7, the one carrying the last 4 bytes.
  EXPECT_EQ(t[6].bytes[0], 4);
  EXPECT_EQ(t[6].bytes[2], 1);
  EXPECT_EQ(t[6].bytes[3], 2);
  // Index 18 is the set that closes the pull.
  EXPECT_EQ(t[18].bytes[8], 0xFD);
}

TEST_F(WineCamera, PullIsPacedFifteenMillisecondsPerPacket) {
  Plug("A");
  std::vector<unsigned char> back;
  ASSERT_EQ(PushThenPullBack(testfiles::Pattern(44 * 10 + 1), &back), 0);
  // The pull that has just run was counted as well, so the count starts again here. 441 bytes are
  // ten full packets and one byte, hence 11 pauses: the last packet has one too.
  g_pauses15 = 0;
  std::string dest = Path();
  ASSERT_EQ(Call([&] { return g_dll.pullFileArb(dest.c_str(), "image.bin"); }), 0);
  EXPECT_EQ(g_pauses15.load(), 11);
}

TEST_F(WineCamera, SoftUpdateReportsProgressThenAppliesTheImage) {
  Plug("B");
  EXPECT_EQ(Call([] { return g_dll.getDeviceType(); }), 27927);
  // Without a pushed image the update must be refused, not started on nothing.
  EXPECT_LT(Call([] { return g_dll.StartSoftUpdate(); }), 0);  // nothing pushed yet
  auto bytes = testfiles::Pattern(500);
  std::string src = Path(bytes);
  ASSERT_EQ(Call([&] { return g_dll.pushFile(src.c_str()); }), 0);
  ASSERT_EQ(Call([] { return g_dll.StartSoftUpdate(); }), 0);
  std::vector<int> percents, states;
  // It is the queries that move the update on, a quarter each, not the time between them; an extra
  // status call here would shift the percentages.
  for (int i = 0; i < 4; ++i) {
    int s = -1, p = -1, r = -1, m = -1;
    ASSERT_EQ(Call([&] { return g_dll.GetDeviceStatus(&s, &p, &r, &m); }), 0);
    percents.push_back(p);
    states.push_back(s);
    EXPECT_EQ(m, 2);
  }
  EXPECT_EQ(percents, (std::vector<int>{25, 50, 75, 100}));
  // The state is 1 while the update runs and turns to 2 in the same reply that reports 100 %.
  EXPECT_EQ(states, (std::vector<int>{1, 1, 1, 2}));
  std::string firmware = Path();
  ASSERT_EQ(Call([&] { return g_dll.pullFile(firmware.c_str()); }), 0);
  EXPECT_EQ(testfiles::Read(firmware), bytes);  // the applied image is the firmware in use
}

TEST_F(WineCamera, PassCodesTimeAndSsl) {
  Plug("A");
  EXPECT_EQ(Call([] { return g_dll.VerifyPassword("0000"); }), 0);
  EXPECT_LT(Call([] { return g_dll.VerifyPassword("1234"); }), 0);
  EXPECT_EQ(Call([] { return g_dll.SetPassword("new code"); }), 0);
  // The old code must stop working once the new one is set.
  EXPECT_LT(Call([] { return g_dll.VerifyPassword("0000"); }), 0);
  EXPECT_EQ(Call([] { return g_dll.VerifyPassword("new code"); }), 0);
  // 17 characters are refused as a bad argument, with another code than a wrong pass code gets.
  EXPECT_EQ(Call([] { return g_dll.VerifyPassword("seventeen chars!!"); }), static_cast<int>(E_INVALIDARG));
  EXPECT_EQ(Call([] { return g_dll.SetDeviceTime("2026-12-22 18:00:00"); }), 0);
  EXPECT_EQ(Call([] { return g_dll.ToggleSSL(); }), 0);
  EXPECT_EQ(Call([] { return g_dll.WriteDebugLogs(); }), 0);
  std::string info = Path(), debug = Path();
  EXPECT_EQ(Call([&] { return g_dll.pullFileSysInfo(info.c_str()); }), 0);
  // The settings are read back through the system information file, which shows that they reached
  // the camera and not merely that the calls returned 0.
  auto text = testfiles::Read(info);
  std::string s(text.begin(), text.end());
  EXPECT_NE(s.find("ssl: on"), std::string::npos) << s;
  EXPECT_NE(s.find("clock: 2026-12-22 18:00:00"), std::string::npos) << s;
  EXPECT_EQ(Call([&] { return g_dll.pullFileDebug(debug.c_str()); }), 0);
  auto log = testfiles::Read(debug);
  EXPECT_NE(std::string(log.begin(), log.end()).find("generation 1"), std::string::npos);
  EXPECT_EQ(Violations('A'), std::vector<std::string>{});
}

TEST_F(WineCamera, ModelsAreProbedInTheOrderACB) {
  Plug("B,C");
  EXPECT_EQ(Call([] { return g_dll.getDeviceType(); }), 27931);  // the probe tries C before B
  EXPECT_EQ(Call([] { return g_dll.WriteDebugLogs(); }), 0);      // Connect tries B before C
  // One set and its reply, both on B, although the probe just named C.
  EXPECT_EQ(Sequence(Transcript('B')), (std::vector<std::string>{"S14:13", "G1:13"}));
  // Naming the model exchanges no messages: C was found by the call above and its transcript is
  // still empty.
  EXPECT_TRUE(Transcript('C').empty());

  // Registrations add up, so B and C must go before the next pair comes.
  g_camera.Install(FALSE, L"");
  Plug("B,A");
  EXPECT_EQ(Call([] { return g_dll.getDeviceType(); }), 27922);
  EXPECT_EQ(Call([] { return g_dll.WriteDebugLogs(); }), 0);
  // A is first in both orders, so here the two calls agree on the camera.
  EXPECT_EQ(Transcript('A').size(), 2u);
  EXPECT_TRUE(Transcript('B').empty());
}

TEST_F(WineCamera, NoCamera) {
  int s = 5, p = 5, r = 5, m = 5;
  EXPECT_EQ(Call([&] { return g_dll.GetDeviceStatus(&s, &p, &r, &m); }), static_cast<int>(0x8007048F));
  // The results are overwritten even when the call fails: the 5s are gone, and the model is 0. The
  // code 0x8007048F is Windows' "device not connected".
  EXPECT_EQ((std::vector<int>{s, p, r, m}), (std::vector<int>{1000, 1000, 1000, 0}));
  EXPECT_EQ(Call([] { return g_dll.getDeviceType(); }), static_cast<int>(E_FAIL));
  std::string src = Path({1, 2});
  EXPECT_EQ(Call([&] { return g_dll.pushFile(src.c_str()); }), static_cast<int>(0x8007048F));
}

TEST_F(WineCamera, InjectedFaultsReachTheCaller) {
  const struct {
    const char* options;
    int result;
  } cases[] = {
      {"faults=1:wrong-opcode", static_cast<int>(E_FAIL)},
      {"faults=2:negative-status", -99},
      {"faults=1:fail-set", static_cast<int>(0x8007001F)},
      {"faults=3:fail-get", static_cast<int>(0x8007001F)},
      {"unplug-at=3", static_cast<int>(0x8007048F)},
  };
  // A push of 200 bytes sends an information message and five data packets, so it is still under
  // way when faults numbered 1 to 3 strike. Call also checks that these early exits leave no
  // objects or handles behind.
  for (const auto& c : cases) {
    Plug("A", c.options);
    std::string src = Path(testfiles::Pattern(200));
    EXPECT_EQ(Call([&] { return g_dll.pushFile(src.c_str()); }), c.result) << c.options;
    // Each case gets a fresh camera, so one fault cannot carry over into the next.
    g_camera.Install(FALSE, L"");
  }
}

TEST_F(WineCamera, ACorruptStateFolderFailsTheBind) {
  std::string state = Path();
  // Path made a file of this name, and it has to go before a folder can take its place.
  std::remove(state.c_str());
  CreateDirectoryA(state.c_str(), nullptr);
  testfiles::Write(state + "\\update.txt", {'x'});
  Plug("A", "", state);
  // Captured here and not through Call, which would swallow the output checked below.
  StdoutCapture out;
  EXPECT_EQ(g_dll.WriteDebugLogs(), static_cast<int>(E_FAIL));
  // Found at position 0 when searching from 0 means that the line starts with this text; what
  // follows it is left open.
  EXPECT_EQ(out.Lines()[0].rfind("Function[CVideoCaptureDevice::Initialize]:Failed to bind to the object!", 0), 0u)
      << out.Text();
  std::remove((state + "\\update.txt").c_str());
  RemoveDirectoryA(state.c_str());
}

TEST_F(WineCamera, AStateFolderCarriesTheCameraAcrossCameras) {
  std::string state = Path();
  std::remove(state.c_str());
  CreateDirectoryA(state.c_str(), nullptr);
  Plug("A", "", state);
  auto bytes = testfiles::Pattern(300);
  std::string src = Path(bytes), dest = Path();
  // A camera holds its state folder for its life (a lock, one handle), so
  // these calls are not checked for handles left open.
  auto quiet = [](auto call) {
    StdoutCapture capture;
    return call();
  };
  ASSERT_EQ(quiet([&] { return g_dll.pushFile(src.c_str()); }), 0);
  // The first camera has to be gone before the second opens the same folder, or its lock could
  // still be held. What the pull finds can then have come only from the folder.
  g_camera.Install(FALSE, L"");
  Plug("A", "", state);  // a fresh camera, as in the next process
  ASSERT_EQ(quiet([&] { return g_dll.pullFileArb(dest.c_str(), "image.bin"); }), 0);
  EXPECT_EQ(testfiles::Read(dest), bytes);
  // RemoveDirectoryA removes only an empty folder, so a new kind of state file must be added to
  // this list. Removing one that was never written just fails.
  for (const char* f : {"pending.bin", "applied.bin", "clock.txt", "passcode.sha256", "flags.txt", "update.txt",
                        "images.sha256", ".lock"}) {
    std::remove((state + "\\" + f).c_str());
  }
  RemoveDirectoryA(state.c_str());
}

TEST_F(WineCamera, EightThreadsAtOnceNeverInterleave) {
  Plug("A");
  std::atomic<int> failures{0};
  auto bytes = testfiles::Pattern(300);
  std::string src = Path(bytes);
  std::vector<std::string> dests;
  // The paths are made before the threads start, because Path appends to a vector without a lock.
  for (int i = 0; i < 8; ++i) dests.push_back(Path());
  // Standard output belongs to the whole process, so one capture serves all the threads.
  StdoutCapture quiet;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // COM is entered per thread, so each thread does so for itself.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int round = 0; round < 3; ++round) {
        int s, p, r, m;
        // A braced list is evaluated from left to right, so each round pushes before it pulls. The
        // threads all push the same bytes, and a pull therefore expects the same image whichever
        // push came last.
        int results[] = {g_dll.pushFile(src.c_str()), g_dll.GetDeviceStatus(&s, &p, &r, &m),
                         g_dll.pullFileArb(dests[i].c_str(), "image.bin"), g_dll.WriteDebugLogs(),
                         g_dll.getDeviceType()};
        // Failures are counted and not asserted here: 8 threads with 3 rounds of 5 calls make 120
        // results, checked once after the join.
        for (int res : results) failures += res < 0;
      }
      CoUninitialize();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Violations('A'), std::vector<std::string>{});
  EXPECT_EQ(g_camera.LiveObjects(), 0);
  for (auto& d : dests) EXPECT_EQ(testfiles::Read(d), bytes);
}

// The filter's kernel-streaming side asked directly, as a driver answers.
TEST_F(WineCamera, MalformedRequestsFailAsADriverWould) {
  Plug("A");
  {
    ICreateDevEnum* devEnum = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               reinterpret_cast<void**>(&devEnum)),
              S_OK);
    IEnumMoniker* monikers = nullptr;
    ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0), S_OK);
    IMoniker* moniker = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(monikers->Next(1, &moniker, &fetched), S_OK);
    LPOLESTR name = nullptr;
    ASSERT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
    // The display name carries the USB vendor, product and interface numbers as Windows writes
    // them in a device path.
    EXPECT_NE(wcsstr(name, L"vid_3a7e&pid_6d12&mi_03"), nullptr);
    CoTaskMemFree(name);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    // The filter holds its own reference, so what was used to find it can be released now.
    moniker->Release();
    monikers->Release();
    devEnum->Release();

    IKsTopologyInfo* topology = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IKsTopologyInfo, reinterpret_cast<void**>(&topology)), S_OK);
    DWORD nodes = 0;
    EXPECT_EQ(topology->get_NumNodes(&nodes), S_OK);
    EXPECT_EQ(nodes, 4u);
    GUID type;
    // Four nodes are numbered 0 to 3, which makes 4 the first index out of range.
    EXPECT_EQ(topology->get_NodeType(4, &type), E_INVALIDARG);
    IUnknown* node = nullptr;
    ASSERT_EQ(topology->CreateNodeInstance(2, IID_IKsNodeControl, reinterpret_cast<void**>(&node)), S_OK);
    IKsControl* control = nullptr;
    ASSERT_EQ(node->QueryInterface(kIidKsControl, reinterpret_cast<void**>(&control)), S_OK);

    const GUID xu = {0x6B2D94C7, 0x3EA5, 0x4F1C, {0x8D, 0x7A, 0xC5, 0xE9, 0x0B, 0x3F, 0x2A, 0x64}};
    // Sends one property request whose lengths are the caller's to choose, whatever the real sizes
    // are. The data buffer has 64 bytes, so that the row with too much data still points at valid
    // memory.
    auto request = [&](GUID set, ULONG id, ULONG flags, ULONG nodeId, ULONG propertyLength, ULONG dataLength) {
      KSP_NODE p = {};
      p.Property.Set = set;
      p.Property.Id = id;
      p.Property.Flags = flags;
      p.NodeId = nodeId;
      unsigned char data[64] = {};
      data[1] = 15;  // a status query
      ULONG returned = 0;
      return control->KsProperty(&p.Property, propertyLength, data, dataLength, &returned);
    };
    const ULONG set = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY, get = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
    // The rows before "size query" each change one thing in "the request" and must fail by their
    // own code. 32 is the size of the property record with its node, 52 that of a message. A get
    // with no room for data asks for the size and is answered with "more data". The last two rows
    // must stay in order, as the reply belongs to the request before it.
    const struct {
      const char* what;
      GUID set;
      ULONG id, flags, node, propertyLength, dataLength;
      HRESULT result;
    } cases[] = {
        {"short record", xu, 16, set, 2, 16, 52, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
        {"other set", IID_IBaseFilter, 16, set, 2, 32, 52, HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)},
        {"no topology flag", xu, 16, KSPROPERTY_TYPE_SET, 2, 32, 52, HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)},
        {"processing unit", xu, 16, set, 1, 32, 52, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
        {"no such control", xu, 17, set, 2, 32, 52, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
        {"short data", xu, 16, set, 2, 32, 51, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
        {"long data", xu, 16, set, 2, 32, 64, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"size query", xu, 1, get, 2, 32, 0, HRESULT_FROM_WIN32(ERROR_MORE_DATA)},
        {"the request", xu, 16, set, 2, 32, 52, S_OK},
        {"its reply", xu, 1, get, 2, 32, 52, S_OK},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(request(c.set, c.id, c.flags, c.node, c.propertyLength, c.dataLength), c.result) << c.what;
    }

    KSEVENT event = {};
    event.Set = {0xDB47DE20, 0xF628, 0x11D1, {0xBA, 0x41, 0x00, 0xA0, 0xC9, 0x0D, 0x2B, 0x05}};
    event.Id = 1;
    event.Flags = KSEVENT_TYPE_ENABLE;
    KSEVENTDATA data = {};
    data.NotificationType = KSEVENTF_EVENT_HANDLE;
    // Created unsignalled, so that the wait below can succeed only if the filter signals it.
    data.EventHandle.Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ULONG returned = 0;
    EXPECT_EQ(control->KsEvent(&event, 8, &data, sizeof data, &returned), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    // A null event asks to switch the notification off, and none is on yet; the same call succeeds
    // at the end, after one has been enabled.
    EXPECT_EQ(control->KsEvent(nullptr, 0, &data, sizeof data, &returned), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    event.Flags = 0;  // without the enable flag
    EXPECT_EQ(control->KsEvent(&event, sizeof event, &data, sizeof data, &returned), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    event.Flags = KSEVENT_TYPE_ENABLE;
    EXPECT_EQ(control->KsEvent(&event, sizeof event, &data, sizeof data, &returned), S_OK);
    // A wait of 0 does not block, so the event must have been set before KsEvent returned.
    EXPECT_EQ(WaitForSingleObject(data.EventHandle.Event, 0), WAIT_OBJECT_0);  // notified at once
    EXPECT_EQ(control->KsEvent(nullptr, 0, &data, sizeof data, &returned), S_OK);
    CloseHandle(data.EventHandle.Event);

    control->Release();
    node->Release();
    topology->Release();
    // The filter alone is left, and it must still be counted; without this, the zero below could
    // come from a counter that never moves.
    EXPECT_GT(g_camera.LiveObjects(), 0);
    filter->Release();
  }
  EXPECT_EQ(g_camera.LiveObjects(), 0);
  EXPECT_EQ(Violations('A'), std::vector<std::string>{});
}

// Sessions recorded on Linux against the emulator (tests/recording/fixtures),
// replayed by the virtual camera: the DLL gets the recorded results, and the
// replay follows the recording to its end.
namespace {

// Registers a camera that plays a recording in place of a model. The result is returned and not
// asserted, because one test expects the registration to be refused.
HRESULT InstallRecording(const std::string& path) {
  if (g_camera.Reset("") != S_OK) return E_FAIL;
  std::string cmd = "recording=" + path;
  return g_camera.Install(TRUE, std::wstring(cmd.begin(), cmd.end()).c_str());
}

std::string Fixture(const char* name) { return std::string(TESSERA_RECORDINGS) + "/" + name; }

// The first deviation of the replay registered last; `*remaining` the
// recorded exchanges not asked for.
std::string ReplayDeviation(int* remaining) {
  using Report = int (*)(char*, int);
  // Looked up here and not in Camera, so Complete does not ask for it. If it is absent, *remaining
  // is -2 and the text empty, which the check for 0 remaining exchanges catches.
  auto report = reinterpret_cast<Report>(
      reinterpret_cast<void*>(GetProcAddress(g_camera.module, "TesseraCameraReplayReport")));
  char text[4096] = {};
  *remaining = report ? report(text, sizeof text) : -2;
  return text;
}

}  // namespace

TEST_F(WineCamera, CommittedRecordingsReplayThroughTheFilter) {
  std::string pulled;
  struct Case {
    const char* file;
    std::function<int()> call;
    int result;
  } cases[] = {
      {"model.json", [] { return g_dll.getDeviceType(); }, 27927},
      {"status.json",
       [] {
         // Folds the four results into one number: the model when the rest are 0, otherwise -7,
         // which is no model. The 1 expected is model A.
         int s = -1, p = -1, r = -1, m = -1;
         int hr = g_dll.GetDeviceStatus(&s, &p, &r, &m);
         return hr == 0 && s == 0 && p == 0 && r == 0 ? m : -7;
       },
       1},
      {"push.json", [this] { return g_dll.pushFile(Path(std::vector<unsigned char>(100, 'T')).c_str()); }, 0},
      {"pull-sysinfo.json",
       [this, &pulled] {
         std::string dest = Path();
         int r = g_dll.pullFileSysInfo(dest.c_str());
         auto bytes = testfiles::Read(dest);
         // Kept outside the table, so that the text can be compared after the loop.
         pulled.assign(bytes.begin(), bytes.end());
         return r;
       },
       0},
      {"passcode-wrong.json", [] { return g_dll.VerifyPassword("wrong-code"); }, -1},
      {"pull-missing.json", [this] { return g_dll.pullFile_opt(Path().c_str(), 2, "missing.bin"); }, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(InstallRecording(Fixture(c.file)), S_OK);
    EXPECT_EQ(Call(c.call), c.result);
    int remaining = -1;
    // Both checks are needed: a call that stops early deviates nowhere but leaves exchanges over,
    // and one that asks for something else shows in the text.
    EXPECT_EQ(ReplayDeviation(&remaining), "");
    EXPECT_EQ(remaining, 0);
    g_camera.Install(FALSE, L"");
  }
  // The content comes from the recorded camera, which had no clock, image or SSL set.
  EXPECT_EQ(pulled, "model: A\nclock: unset\nssl: off\npending image bytes: 0\napplied image bytes: 0\n");
}

TEST_F(WineCamera, ARequestTheRecordingDoesNotHoldStopsTheReplayedCamera) {
  ASSERT_EQ(InstallRecording(Fixture("status.json")), S_OK);
  // The code is Windows' timeout error, 121 or 0x79.
  EXPECT_EQ(Call([] { return g_dll.WriteDebugLogs(); }), static_cast<int>(0x80070079));
  int remaining = -1;
  const std::string report = ReplayDeviation(&remaining);
  // The first four exchanges match the recording. The fifth is where the calls differ: the
  // recording goes on with the status query on selector 16, while WriteDebugLogs sets selector 14.
  EXPECT_NE(report.find("replay deviates at exchange 5 of 6:"), std::string::npos) << report;
  EXPECT_NE(report.find("expected: set selector 16"), std::string::npos) << report;
  EXPECT_NE(report.find("got:      set selector 14"), std::string::npos) << report;
  EXPECT_EQ(Call([] { return g_dll.getDeviceType(); }), 27922);  // its name is still listed
  EXPECT_LT(Call([] { return g_dll.ToggleSSL(); }), 0);          // but it answers nothing
}

TEST_F(WineCamera, ADamagedOrNewerRecordingIsRefusedAtRegistration) {
  std::string path = Path();
  // Well-formed JSON with the right format name, so it is not refused for being unreadable.
  const std::string text = "{\"format\": \"tessera-session\", \"version\": 3, \"devices\": [], \"exchanges\": []}";
  testfiles::Write(path, std::vector<unsigned char>(text.begin(), text.end()));
  EXPECT_EQ(InstallRecording(path), HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT));
  // A name with no file behind it gives the same code as a file that is refused, and both fail
  // when registering, before any export is called.
  EXPECT_EQ(InstallRecording(path + ".none"), HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT));
}
