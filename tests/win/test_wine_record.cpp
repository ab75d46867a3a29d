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
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>
#include <ks.h>
#include <ksproxy.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ComTap.h"
#include "ImportPatch.h"
#include "VideoInputs.h"
#include "TesseraBackEndExports.h"
#include "platform/win32/WideText.h"
#include "support/Capture.h"
#include "platform/win32/KsTopologyInfo.h"
#include "support/win32/VirtualCamera.h"


namespace {

struct Dll : tessera::BackEndExports {
  HMODULE module = nullptr;
  bool Load() {
    const char* path = std::getenv("TESSERA_DLL");
    module = LoadLibraryA(path ? path : "TesseraBackEndDLL.dll");
    return module && tessera::FindExports(this, [this](int ordinal, const char*) {
      return reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
    }) == tessera::kExportCount;
  }
};

Dll g_dll;
tessera::camera::VirtualCameraClient g_camera;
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
    g_ready = g_dll.Load() && support::LoadVirtualCamera(&g_camera);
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


const GUID kIidKsControl = {0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID kXuSet = {0x6B2D94C7, 0x3EA5, 0x4F1C, {0x8D, 0x7A, 0xC5, 0xE9, 0x0B, 0x3F, 0x2A, 0x64}};

// The "returned" of each set and get line of a recording, in order.
std::vector<uint32_t> RecordedByteCounts(const std::string& path) {
  std::vector<uint32_t> counts;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.find("\"op\":\"set\"") == std::string::npos && line.find("\"op\":\"get\"") == std::string::npos) continue;
    size_t at = line.find("\"returned\":");
    counts.push_back(at == std::string::npos ? UINT32_MAX : static_cast<uint32_t>(std::stoul(line.substr(at + 11))));
  }
  return counts;
}

// The byte count the node reported is the one recorded, whatever the
// buffer's length: the control's length for a size query, 0 for a set and
// for a request that failed, the reply's length for a get. The requests go
// through the tap as the DLL's would, from the CoCreateInstance its import
// now holds.
TEST_F(WineRecord, TheByteCountTheNodeReportedIsRecorded) {
  Plug("faults=1:fail-set");
  const std::string recording = Out("returned.json");
  Record(recording);
  void* tapped = nullptr;
  void* placeholder = reinterpret_cast<void*>(&CoCreateInstance);
  ASSERT_TRUE(tessera::cli::PatchImport(g_dll.module, "ole32.dll", "CoCreateInstance", placeholder, &tapped));
  ASSERT_TRUE(tessera::cli::PatchImport(g_dll.module, "ole32.dll", "CoCreateInstance", tapped, &placeholder));
  auto create = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*)>(tapped);
  struct Asked {
    bool isSet;
    ULONG selector, dataLength;
    HRESULT result;
    uint32_t returned;
  } const asked[] = {
      {false, 1, 0, HRESULT_FROM_WIN32(ERROR_MORE_DATA), 52},  // a size query
      {true, 16, 52, E_FAIL, 0},                               // a set that fails (the camera's fault)
      {true, 16, 52, S_OK, 0},
      {false, 1, 52, S_OK, 52},
  };
  {
    StdoutCapture quiet;
    ICreateDevEnum* devEnum = nullptr;
    ASSERT_EQ(create(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                     reinterpret_cast<void**>(&devEnum)),
              S_OK);
    IEnumMoniker* monikers = nullptr;
    ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0), S_OK);
    IMoniker* moniker = nullptr;
    ASSERT_EQ(monikers->Next(1, &moniker, nullptr), S_OK);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    IKsTopologyInfo* topology = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IKsTopologyInfo, reinterpret_cast<void**>(&topology)), S_OK);
    IUnknown* node = nullptr;
    ASSERT_EQ(topology->CreateNodeInstance(2, IID_IKsNodeControl, reinterpret_cast<void**>(&node)), S_OK);
    IKsControl* control = nullptr;
    ASSERT_EQ(node->QueryInterface(kIidKsControl, reinterpret_cast<void**>(&control)), S_OK);
    for (const Asked& a : asked) {
      KSP_NODE p = {};
      p.Property.Set = kXuSet;
      p.Property.Id = a.selector;
      p.Property.Flags = (a.isSet ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET) | KSPROPERTY_TYPE_TOPOLOGY;
      p.NodeId = 2;
      unsigned char data[52] = {};
      data[1] = 15;  // a status query
      ULONG returned = 99;
      HRESULT hr = control->KsProperty(&p.Property, sizeof p, data, a.dataLength, &returned);
      EXPECT_EQ(SUCCEEDED(hr), SUCCEEDED(a.result)) << a.selector << " " << a.dataLength;
      EXPECT_EQ(returned, a.returned) << "the node's own count, " << a.selector << " " << a.dataLength;
    }
    control->Release();
    node->Release();
    topology->Release();
    filter->Release();
    moniker->Release();
    monikers->Release();
    devEnum->Release();
  }
  EXPECT_EQ(tessera::cli::FinishTap(), "");
  EXPECT_EQ(RecordedByteCounts(recording), (std::vector<uint32_t>{52, 0, 0, 52}));
}


// The parts of a device path as --device and tessera list take them: the
// ids after vid_ and pid_ and the instance between the second and the third
// '#', in either letter case, and only whole.
TEST(DevicePaths, ThePartsDeviceNamesAreWholeInEitherCase) {
  const std::string paths[] = {
      "\\\\?\\usb#vid_3a7e&pid_6d17&mi_03#7&1f2e3d4c&0&0003#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
      "\\\\?\\USB#VID_3A7E&PID_6D17&MI_03#7&1F2E3D4C&0&0003#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\GLOBAL",
  };
  const struct {
    const char* filter;
    bool valid, matches;
  } rows[] = {
      {"3a7e:6d17", true, true},
      {"3A7E:6D17", true, true},
      {"3a7e:6d12", true, false},
      {"3a7e:6d1", false, false},
      {"3a7e:6d177", false, false},
      {"3a7g:6d17", false, false},
      {"7&1f2e3d4c&0&0003", true, true},
      {"7&1F2E3D4C&0&0003", true, true},
      {"7&1f2e3d4c&0&000", true, false},    // the instance cut short ...
      {"7&1f2e3d4c&0&00033", true, false},  // ... or longer
      {"vid_3a7e&pid_6d17&mi_03", true, false},  // another part of the path
      {"7&1f2e3d4c&0&0003#{65e8773d", false, false},
      {"", false, false},
  };
  for (const std::string& path : paths) {
    const tessera::cli::VideoDevice d = tessera::cli::DescribeDevice(path);
    EXPECT_EQ(d.vendor, "3a7e") << path;
    EXPECT_EQ(d.product, "6d17") << path;
    std::string instance = d.instance;
    for (char& c : instance) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(instance, "7&1f2e3d4c&0&0003") << path;
    for (const auto& row : rows) {
      EXPECT_EQ(tessera::cli::IsDeviceFilter(row.filter), row.valid) << row.filter;
      EXPECT_EQ(tessera::cli::DeviceMatches(d, row.filter), row.matches) << row.filter << " on " << path;
    }
  }
}

}  // namespace
