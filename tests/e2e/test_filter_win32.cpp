// The virtual camera filter's own doors on Windows, beside the suite that
// runs on both targets (test_e2e.cpp): registration by regsvr32, a state
// folder the filter cannot bind with, and its kernel-streaming side asked
// directly, as a driver answers.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>
#include <ks.h>
#include <ksproxy.h>

#include <cwchar>
#include <filesystem>
#include <string>

#include "EndToEnd.h"
#include "platform/win32/KsTopologyInfo.h"

namespace {

const GUID kIidKsControl = {0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Runs regsvr32 to its end and gives back its exit code, 0 for success, or -1 when the process
// could not be started. The arguments join the command line as they stand, so a caller has to
// quote paths itself. The wait has no time limit.
int RunRegsvr32(const std::wstring& arguments) {
  std::wstring cmd = L"regsvr32.exe " + arguments;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into the command line it is given, so it gets the string's own buffer
  // and not a constant.
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  // Starts as a failure, so an exit code that cannot be read does not pass for 0.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// Tells only whether the class's InprocServer32 key can be opened; the module path stored in it is
// not compared.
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

// The steps build on each other: register, install with a model list, remove. A regsvr32 run that
// fails therefore ends the test at once.
TEST_F(EndToEnd, Regsvr32RegistersAndRemovesTheCamera) {
  const std::wstring dll = L"\"" + e2e::CameraModulePath() + L"\"";
  ASSERT_EQ(RunRegsvr32(L"/s " + dll), 0);
  EXPECT_TRUE(ServerRegistered());
  {
    // 64-bit Wine keeps a thread handle and an event after the first
    // exchange with a camera that another process registered (the 32-bit
    // build keeps none, and every other test counts them): not counted.
    StdoutCapture quiet;
    Lib().WriteDebugLogs();
  }
  // 27922 is 0x6D12, the product id that the camera's display name carries as pid_6d12.
  EXPECT_EQ(Call([] { return Lib().getDeviceType(); }), 27922);
  EXPECT_EQ(Call([] { return Lib().WriteDebugLogs(); }), 0);

  // With /n and /i, regsvr32 calls DllInstall with the quoted text and leaves DllRegisterServer
  // out, so this run changes the models on top of the registration made above.
  ASSERT_EQ(RunRegsvr32(L"/s /n /i:\"models=C,B\" " + dll), 0);
  EXPECT_EQ(Call([] { return Lib().getDeviceType(); }), 27922);  // model A is still there

  ASSERT_EQ(RunRegsvr32(L"/u /s " + dll), 0);
  EXPECT_FALSE(ServerRegistered());
  EXPECT_EQ(Call([] { return Lib().getDeviceType(); }), static_cast<int>(E_FAIL));
}

TEST_F(EndToEnd, ACorruptStateFolderFailsTheBind) {
  std::string state = Path();
  // A file of this name would make CreateDirectoryA fail, so it goes first.
  std::remove(state.c_str());
  CreateDirectoryA(state.c_str(), nullptr);
  // A lone x is no number, and the state store refuses such an update.txt as corrupt.
  testfiles::Write(state + "\\update.txt", {'x'});
  Plug("A", "", state);
  StdoutCapture out;
  EXPECT_EQ(Lib().WriteDebugLogs(), static_cast<int>(E_FAIL));
  // rfind with position 0 can match only at the start of the line, so this is a prefix test;
  // whatever follows the message is left open.
  EXPECT_EQ(out.Lines()[0].rfind("Function[CVideoCaptureDevice::Initialize]:Failed to bind to the object!", 0), 0u)
      << out.Text();
  // RemoveDirectoryA takes only an empty folder, so the file inside has to go before it.
  std::remove((state + "\\update.txt").c_str());
  RemoveDirectoryA(state.c_str());
}

// A pushed image is kept in a temporary file, not in memory the image's size,
// even where the temporary folder's path holds letters outside the host's
// code page (one of "\u0416" and "\u00e9" is outside any single-byte one).
TEST_F(EndToEnd, AnImageIsKeptInATemporaryFolderOfAnyName) {
  const std::wstring folder = tessera::wintext::WideFromUtf8(testfiles::UniquePath("temp \u0416\u00e9")) + L"\\";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const auto bytes = testfiles::Pattern(200000);
  const std::string src = Path(bytes), dest = Path();  // before TMP names the folder
  wchar_t saved[MAX_PATH] = L"";
  const DWORD had = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
  SetEnvironmentVariableW(L"TMP", folder.c_str());
  Plug("A");
  // Not through Call: its capture of standard output makes a temporary file
  // of its own by a code-page path, which this folder defeats.
  EXPECT_EQ(Lib().pushFile(src.c_str()), 0);
  EXPECT_EQ(Lib().pullFileArb(dest.c_str(), "image.bin"), 0);
  EXPECT_TRUE(testfiles::Read(dest) == bytes);
  WIN32_FIND_DATAW found;
  HANDLE kept = FindFirstFileW((folder + L"tsi*.tmp").c_str(), &found);
  EXPECT_NE(kept, INVALID_HANDLE_VALUE) << "the image was kept in memory";
  if (kept != INVALID_HANDLE_VALUE) FindClose(kept);
  SetEnvironmentVariableW(L"TMP", had && had < MAX_PATH ? saved : nullptr);
  e2e::UnplugAll();
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(folder), ignored);
}

// The filter's kernel-streaming side asked directly, as a driver answers.
TEST_F(EndToEnd, MalformedRequestsFailAsADriverWould) {
  Plug("A");
  {
    ICreateDevEnum* devEnum = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               reinterpret_cast<void**>(&devEnum)),
              S_OK);
    IEnumMoniker* monikers = nullptr;
    // An empty category gives S_FALSE and a null enumerator, which is a success code too;
    // comparing with S_OK keeps the null from being used below.
    ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0), S_OK);
    IMoniker* moniker = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(monikers->Next(1, &moniker, &fetched), S_OK);
    LPOLESTR name = nullptr;
    ASSERT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
    EXPECT_NE(wcsstr(name, L"vid_3a7e&pid_6d12&mi_03"), nullptr);
    CoTaskMemFree(name);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    moniker->Release();
    monikers->Release();
    devEnum->Release();

    IKsTopologyInfo* topology = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IKsTopologyInfo, reinterpret_cast<void**>(&topology)), S_OK);
    DWORD nodes = 0;
    EXPECT_EQ(topology->get_NumNodes(&nodes), S_OK);
    EXPECT_EQ(nodes, 4u);
    GUID type;
    // The four nodes are numbered 0 to 3, so 4 is the first index out of range.
    EXPECT_EQ(topology->get_NodeType(4, &type), E_INVALIDARG);
    IUnknown* node = nullptr;
    ASSERT_EQ(topology->CreateNodeInstance(2, IID_IKsNodeControl, reinterpret_cast<void**>(&node)), S_OK);
    IKsControl* control = nullptr;
    ASSERT_EQ(node->QueryInterface(kIidKsControl, reinterpret_cast<void**>(&control)), S_OK);

    const GUID xu = {0x6B2D94C7, 0x3EA5, 0x4F1C, {0x8D, 0x7A, 0xC5, 0xE9, 0x0B, 0x3F, 0x2A, 0x64}};
    // The lengths are passed apart from the real buffers, so a case can claim a wrong size. The
    // data buffer holds 64 bytes, the largest length claimed below, and starts afresh for each
    // request.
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
    // The failing sets each differ in one field from "the request": control 16, node 2, a 32-byte
    // KSP_NODE and 52 bytes of data. The 16 bytes of "short record" cover just the set's GUID.
    // Order matters at the end, where the accepted set has to come before the read of its reply.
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
    // Auto-reset and not signalled at first, so the wait below can succeed only if enabling the
    // event signalled it.
    data.EventHandle.Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ULONG returned = 0;
    EXPECT_EQ(control->KsEvent(&event, 8, &data, sizeof data, &returned), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    // A null event with length 0 asks to disable the registration that data stands for. Nothing is
    // enabled yet, so it is not found; the same call succeeds once the enable has gone through.
    EXPECT_EQ(control->KsEvent(nullptr, 0, &data, sizeof data, &returned), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    event.Flags = 0;  // without the enable flag
    EXPECT_EQ(control->KsEvent(&event, sizeof event, &data, sizeof data, &returned), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    event.Flags = KSEVENT_TYPE_ENABLE;
    EXPECT_EQ(control->KsEvent(&event, sizeof event, &data, sizeof data, &returned), S_OK);
    EXPECT_EQ(WaitForSingleObject(data.EventHandle.Event, 0), WAIT_OBJECT_0);  // notified at once
    EXPECT_EQ(control->KsEvent(nullptr, 0, &data, sizeof data, &returned), S_OK);
    CloseHandle(data.EventHandle.Event);

    control->Release();
    node->Release();
    topology->Release();
    // The filter is still referenced here, so the count must be above zero; this shows that the
    // zero expected after the last Release means something.
    EXPECT_GT(e2e::Held().objects, 0);
    filter->Release();
  }
  EXPECT_EQ(e2e::Held().objects, 0);
  EXPECT_EQ(e2e::Violations('A'), std::vector<std::string>{});
}
