// The DLL's session recorded through tessera.exe's tap (tools/tessera/win32/
// ComTap.h) under Wine, against the virtual camera with faults injected:
// each faulted session, replayed by the virtual camera, fails the same way;
// nothing the tap or the camera made is left alive after a call and the
// process holds no more handles; a recording that cannot be written leaves
// every result as it was. The faulted recordings are left for the Linux
// replay (test_tessera_record.sh), each with a line saying what tessera
// command replays it and the result it must give.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ComTap.h"
#include "TesseraBackEnd.h"
#include "platform/win32/WideText.h"
#include "support/Capture.h"
#include "support/win32/VirtualCamera.h"


namespace {

struct Dll {
  HMODULE module = nullptr;
  PFN_TESSERA_STATUS GetDeviceStatus = nullptr;
  PFN_TESSERA_VOID WriteDebugLogs = nullptr;
  PFN_TESSERA_TEXT pullFileDebug = nullptr, pullFileSysInfo = nullptr, pushFile = nullptr;
  template <typename T>
  bool Find(T& fn, int ordinal) {
    fn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
    return fn != nullptr;
  }
  bool Load() {
    const char* path = std::getenv("TESSERA_DLL");
    module = LoadLibraryA(path ? path : "TesseraBackEndDLL.dll");
    return module && Find(GetDeviceStatus, 2) && Find(WriteDebugLogs, 9) && Find(pullFileDebug, 13) &&
           Find(pullFileSysInfo, 14) && Find(pushFile, 15);
  }
};


Dll g_dll;
support::VirtualCameraModule g_camera;
bool g_ready = false;

using support::HandleCount;


std::string FullPath(const std::string& path) {
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  return n && n < MAX_PATH ? std::string(full, n) : path;
}

// Where the faulted recordings are left: TESSERA_FAULTED_OUT, else a folder here.
std::string OutFolder() {
  const char* env = std::getenv("TESSERA_FAULTED_OUT");
  return env && *env ? env : "faulted-recordings";
}
std::string Out(const std::string& name) { return OutFolder() + "\\" + name; }

class WineRecord : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    g_ready = g_dll.Load() && g_camera.Load();
    std::string error;
    // Before the first export, as tessera.exe does it.
    g_ready = g_ready && tessera::cli::AttachTap(g_dll.module, {}, &error);
    CreateDirectoryA(OutFolder().c_str(), nullptr);
    if (g_ready) {
      StdoutCapture quiet;
      int a, b, c, d;
      g_dll.GetDeviceStatus(&a, &b, &c, &d);  // the process's arbiter, which lives on
    }
  }
  static void TearDownTestSuite() {
    if (g_camera.Install) g_camera.Install(FALSE, L"");
    CoUninitialize();
  }
  void SetUp() override { ASSERT_TRUE(g_ready) << "the DLL, the virtual camera or the tap is missing"; }
  void TearDown() override {
    tessera::cli::FinishTap();
    g_camera.Install(FALSE, L"");
    g_camera.Reset("");
  }
  void Plug(const std::string& options) {
    g_camera.Install(FALSE, L"");
    ASSERT_EQ(g_camera.Reset(options.c_str()), S_OK) << options;
    ASSERT_EQ(g_camera.Install(TRUE, L"models=A"), S_OK);
  }
  void Record(const std::string& path) {
    std::string error;
    tessera::cli::TapOptions options;
    options.record = path;
    options.host = "tessera " TESSERA_VERSION;
    ASSERT_TRUE(tessera::cli::AttachTap(g_dll.module, options, &error)) << error;
  }
  // One export call, quiet, then the checks that nothing is left behind.
  // While a recording is made its spool stays open, so a recorded call's
  // handles are counted for the whole recording instead (RecordedRun).
  int Call(const std::function<int()>& call, bool countHandles = true) {
    int r;
    DWORD before, after;
    LONG live, taps;
    {
      StdoutCapture quiet;
      before = HandleCount();
      r = call();
      live = g_camera.LiveObjects();
      taps = tessera::cli::LiveTapObjects();
      after = HandleCount();
    }
    EXPECT_EQ(live, 0) << "filter objects left alive";
    EXPECT_EQ(taps, 0) << "wrappers left alive";
    if (countHandles) {
      EXPECT_EQ(after, before) << "handles left open";
    }
    return r;
  }
  // One call recorded into `path`, from attaching the tap to finishing the
  // file; the process holds no more handles afterwards than before.
  int RecordedRun(const std::string& path, const std::function<int()>& call, std::string* finish) {
    DWORD before = HandleCount();
    Record(path);
    int r = Call(call, false);
    *finish = tessera::cli::FinishTap();
    EXPECT_EQ(HandleCount(), before) << "handles left open by the recorded run";
    return r;
  }
};

struct FaultCase {
  const char* name;
  const char* faults;  // as the camera's test control takes them
  const char* tessera;  // the tessera command that makes the same call
  std::function<int()> call;
};


TEST_F(WineRecord, FaultedSessionsReplayToTheSameFailure) {
  // The image pushed, beside the recordings, so that the Linux replay sends the same bytes.
  std::string image = Out("image.bin");
  {
    std::ofstream f(image, std::ios::binary);
    for (int i = 0; i < 300; ++i) f.put(static_cast<char>(i * 7));
  }
  std::string pulled = Out("pulled.bin");
  const FaultCase cases[] = {
      {"status-fail-set", "faults=1:fail-set", "status",
       [] { int a, b, c, d; return g_dll.GetDeviceStatus(&a, &b, &c, &d); }},
      {"sysinfo-wrong-opcode", "faults=2:wrong-opcode", "pull pulled.bin --kind sysinfo",
       [&] { return g_dll.pullFileSysInfo(pulled.c_str()); }},
      {"push-negative-status", "faults=3:negative-status", "push image.bin",
       [&] { return g_dll.pushFile(image.c_str()); }},
      {"debug-logs-fail-get", "faults=1:fail-get", "debug-logs", [] { return g_dll.WriteDebugLogs(); }},
      {"pull-unplugged", "unplug-at=4", "pull pulled.bin --kind debug",
       [&] { return g_dll.pullFileDebug(pulled.c_str()); }},
      // The push's faults of the end-to-end suite (tests/e2e/test_e2e.cpp).
      {"push-wrong-opcode", "faults=1:wrong-opcode", "push image.bin", [&] { return g_dll.pushFile(image.c_str()); }},
      {"push-negative-status-2", "faults=2:negative-status", "push image.bin",
       [&] { return g_dll.pushFile(image.c_str()); }},
      {"push-fail-set", "faults=1:fail-set", "push image.bin", [&] { return g_dll.pushFile(image.c_str()); }},
      {"push-fail-get-3", "faults=3:fail-get", "push image.bin", [&] { return g_dll.pushFile(image.c_str()); }},
      {"push-unplugged-3", "unplug-at=3", "push image.bin", [&] { return g_dll.pushFile(image.c_str()); }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string recording = Out(std::string(c.name) + ".json");
    Plug(c.faults);
    std::string finish;
    int recorded = RecordedRun(recording, c.call, &finish);
    EXPECT_LT(recorded, 0) << "the fault did not fail the call";
    EXPECT_EQ(finish, "");

    // The same call against the recording, through the virtual camera.
    g_camera.Install(FALSE, L"");
    g_camera.Reset("");
    ASSERT_EQ(g_camera.Install(TRUE, tessera::wintext::WideFromAnsi("recording=" + FullPath(recording)).c_str()), S_OK);
    int replayed = Call(c.call);
    EXPECT_EQ(replayed, recorded);
    char report[4096] = {};
    EXPECT_EQ(g_camera.ReplayReport(report, sizeof report), 0) << "recorded exchanges not asked for";
    EXPECT_STREQ(report, "");

    std::ofstream run(Out(std::string(c.name) + ".run"));
    run << recorded << " " << c.tessera << "\n";
  }
}

TEST_F(WineRecord, ARecordingThatCannotBeWrittenLeavesTheRunAlone) {
  Plug("");
  int a, b, c, d;
  int plain = Call([&] { return g_dll.GetDeviceStatus(&a, &b, &c, &d); });
  ASSERT_EQ(plain, 0);
  std::string pulled = Out("pulled-plain.txt");
  int plainPull = Call([&] { return g_dll.pullFileSysInfo(pulled.c_str()); });

  int status = 1, pull = 1;
  std::string error;
  RecordedRun("Z:\\nonexistent-folder\\r.json", [&] {
    status = g_dll.GetDeviceStatus(&a, &b, &c, &d);
    pull = g_dll.pullFileSysInfo(pulled.c_str());
    return 0;
  }, &error);
  EXPECT_EQ(status, plain);
  EXPECT_EQ(pull, plainPull);
  EXPECT_NE(error.find("cannot write the recording Z:\\nonexistent-folder\\r.json"), std::string::npos) << error;
  std::remove(pulled.c_str());
}

}  // namespace
