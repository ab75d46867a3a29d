// The push comparison for the Windows DLL (run under Wine): pushFile per
// packet by the wall clock, next to a direct loop of the same two
// IKsControl::KsProperty calls per packet against the same camera, alone
// (raw floor) and with Sleep(0), the packet line and the packet's bytes
// copied out of a read-only view of the same file that maps 1 MiB windows of
// it as it moves along, the DLL's own view (mandated floor).
//
// The camera is the first video-input device whose name carries our vendor
// and a product of ours, found through the system device enumerator as the
// DLL finds it: the project's virtual camera filter, which this program
// registers for the run (TESSERA_CAMERA or --camera names its module). Without
// one, the floors are measured against a lean control in this program (the
// cost of the calls, the yield and the line under Wine), and pushFile is not
// timed.
#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>
#include <ks.h>
#include <ksproxy.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "camera/Catalogue.h"
#include "camera/KsRecords.h"
#include "camera/Protocol.h"
#include "platform/win32/FileView.h"
#include "platform/win32/KsTopologyInfo.h"
#include "platform/win32/WideText.h"
#include "Samples.h"
#include "TesseraBackEndExports.h"
#include "ComObject.h"
#include "VirtualCameraClient.h"

namespace {

const GUID kPropsetXu = tessera::camera::ToPlatformGuid<GUID>(tessera::camera::kXuPropertySet);
// The model fragments the library looks for, from the catalogue.
std::vector<std::wstring> OurDevices() {
  std::vector<std::wstring> out;
  for (const tessera::camera::Product& p : tessera::camera::kProducts) {
    std::string fragment = tessera::camera::InterfaceFragment(p);
    out.emplace_back(fragment.begin(), fragment.end());
  }
  return out;
}

using bench::Samples;
using bench::Timed;

// Answers every request at once, as a camera with no latency would.
// It lives on the stack: its own first reference is never released.
class LeanControl final
    : public tessera::com::ComObject<tessera::com::Uncounted, tessera::com::Answers<IKsControl, IID_IKsControl>> {
 public:
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY Property, ULONG, LPVOID PropertyData, ULONG DataLength,
                                       ULONG* BytesReturned) override {
    BYTE* b = static_cast<BYTE*>(PropertyData);
    *BytesReturned = DataLength;
    if (Property->Flags & KSPROPERTY_TYPE_SET) {
      m_opcode = b[1];
      return S_OK;
    }
    b[1] = m_opcode;
    std::memset(b + 4, 0, 4);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) override { return S_OK; }

 private:
  BYTE m_opcode = 0;
};

template <typename T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The extension unit's control of the first camera of ours among the
// video-input devices, or null.
IKsControl* OpenCamera(DWORD* pNode, std::wstring* pName) {
  ICreateDevEnum* devEnum = nullptr;
  IEnumMoniker* monikers = nullptr;
  IMoniker* moniker = nullptr;
  IBaseFilter* filter = nullptr;
  IKsTopologyInfo* topology = nullptr;
  IUnknown* node = nullptr;
  IKsControl* control = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(&devEnum))) ||
      devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) != S_OK) {
    SafeRelease(devEnum);
    return nullptr;
  }
  while (!filter && monikers->Next(1, &moniker, nullptr) == S_OK) {
    LPOLESTR name = nullptr;
    if (SUCCEEDED(moniker->GetDisplayName(nullptr, nullptr, &name)) && name) {
      for (const std::wstring& ours : OurDevices()) {
        if (wcsstr(name, ours.c_str()) &&
            SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)))) {
          *pName = name;
          break;
        }
      }
      CoTaskMemFree(name);
    }
    SafeRelease(moniker);
  }
  if (filter && SUCCEEDED(filter->QueryInterface(IID_IKsTopologyInfo, reinterpret_cast<void**>(&topology)))) {
    // The extension unit, by the library's own rule.
    const int xu = tessera::camera::ExtensionUnitNode([topology](uint32_t i, tessera::camera::Guid* type) {
      GUID t;
      if (FAILED(topology->get_NodeType(i, &t))) return false;
      *type = tessera::camera::FromPlatformGuid(t);
      return true;
    });
    if (xu >= 0 &&
        SUCCEEDED(topology->CreateNodeInstance(static_cast<DWORD>(xu), IID_IKsNodeControl, reinterpret_cast<void**>(&node)))) {
      *pNode = static_cast<DWORD>(xu);
    }
    if (node) node->QueryInterface(IID_IKsControl, reinterpret_cast<void**>(&control));
  }
  SafeRelease(node);
  SafeRelease(topology);
  SafeRelease(filter);
  SafeRelease(monikers);
  SafeRelease(devEnum);
  return control;
}

KSP_NODE Record(ULONG selector, ULONG flags, DWORD node) {
  KSP_NODE r;
  std::memset(&r, 0, sizeof r);
  r.Property.Set = kPropsetXu;
  r.Property.Id = selector;
  r.Property.Flags = flags;
  r.NodeId = node;
  return r;
}

// The two requests of a data packet, alone.
bool RawFloor(IKsControl* ks, DWORD node, DWORD n) {
  KSP_NODE set = Record(7, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY, node);
  KSP_NODE get = Record(7, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, node);
  BYTE msg[52] = {};
  ULONG r;
  for (DWORD i = 0; i < n; ++i) {
    msg[0] = 48;
    msg[1] = 6;
    msg[3] = static_cast<BYTE>(i);
    if (FAILED(ks->KsProperty(&set.Property, sizeof set, msg, 52, &r))) return false;
    if (FAILED(ks->KsProperty(&get.Property, sizeof get, msg, 52, &r))) return false;
  }
  return msg[1] == 6;
}

// What every data packet asks for: the message, its line, set, yield, get.
// The camera sees a real push: information, the packets, done. The bytes
// come out of `view` (a file view as the DLL's) when there is one.
bool PushFloor(IKsControl* ks, DWORD node, LPCVOID view, const BYTE* data, DWORD size, bool whole) {
  const DWORD total = (size + 47) / 48;
  ULONG r;
  BYTE msg[52];
  KSP_NODE setInfo = Record(6, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY, node);
  KSP_NODE getStatus = Record(1, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, node);
  if (whole) {
    std::memset(msg, 0, sizeof msg);
    msg[0] = 52;
    msg[1] = 5;
    msg[2] = 1;
    msg[8] = static_cast<BYTE>(total);
    std::memcpy(msg + 12, &size, 4);
    if (FAILED(ks->KsProperty(&setInfo.Property, sizeof setInfo, msg, 52, &r))) return false;
    std::memset(msg, 0, sizeof msg);
    if (FAILED(ks->KsProperty(&getStatus.Property, sizeof getStatus, msg, 52, &r)) || msg[1] != 5) return false;
  }
  KSP_NODE set = Record(7, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY, node);
  KSP_NODE get = Record(7, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, node);
  DWORD sent = 0;
  for (DWORD i = 0; i < total; ++i) {
    std::memset(msg, 0, sizeof msg);
    msg[1] = 6;
    msg[3] = static_cast<BYTE>(i);
    printf("DEBUG:%s: senging pkt: %d of %d.\n", "CImageUpdate::SendPkt", static_cast<int>(i),
           static_cast<int>(total));
    const DWORD left = size - sent, count = left > 48 ? 48 : left;
    msg[0] = static_cast<BYTE>(count);
    msg[2] = left > 48 ? 0 : 1;
    if (view) {
      if (!CopyFromFileView(view, sent, msg + 4, count)) return false;
    } else {
      std::memcpy(msg + 4, data + sent, count);
    }
    sent += count;
    if (FAILED(ks->KsProperty(&set.Property, sizeof set, msg, 52, &r))) return false;
    Sleep(0);
    if (FAILED(ks->KsProperty(&get.Property, sizeof get, msg, 52, &r)) || msg[1] != 6) return false;
  }
  if (whole) {
    KSP_NODE setDone = Record(8, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY, node);
    std::memset(msg, 0, sizeof msg);
    msg[1] = 7;
    msg[2] = 1;
    msg[8] = 0xFD;
    msg[9] = 12;
    msg[10] = msg[11] = 0xFF;
    if (FAILED(ks->KsProperty(&setDone.Property, sizeof setDone, msg, 52, &r))) return false;
    std::memset(msg, 0, sizeof msg);
    if (FAILED(ks->KsProperty(&getStatus.Property, sizeof getStatus, msg, 52, &r)) || msg[1] != 7) return false;
  }
  return true;
}

bool WriteBytes(const std::string& path, const std::vector<BYTE>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  DWORD packets = 20000, basePackets = 16;
  std::string dll = "TesseraBackEndDLL.dll", cameraDll = "TesseraVirtualCamera.dll";
  std::vector<std::string> pushOnce;  // --push-file: whole pushes of these files, timed one by one
  if (const char* env = std::getenv("TESSERA_DLL")) dll = *env ? env : dll;
  if (const char* env = std::getenv("TESSERA_CAMERA")) cameraDll = *env ? env : cameraDll;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(a.c_str() + 9));
    } else if (a.rfind("--packets=", 0) == 0) {
      packets = static_cast<DWORD>(std::max(1, std::atoi(a.c_str() + 10)));
    } else if (a.rfind("--dll=", 0) == 0) {
      dll = a.substr(6);
    } else if (a.rfind("--camera=", 0) == 0) {
      cameraDll = a.substr(9);
    } else if (a.rfind("--push-file=", 0) == 0) {
      pushOnce.push_back(a.substr(12));
    } else {
      std::fprintf(stderr, "usage: tessera_wine_bench [--rounds=N] [--packets=N] [--dll=PATH] [--camera=PATH] "
                           "[--push-file=PATH]...\n");
      return 2;
    }
  }

  // The lines of the DLL and of the floors go to a scratch file, the table to
  // the standard output the program was given. Not NUL, nor a character
  // device: Wine writes to those unbuffered, at hundreds of microseconds a line.
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string stem = std::string(temp) + "tessera-wine-bench-" + std::to_string(GetCurrentProcessId());
  const std::string linesPath = stem + "-lines";
  std::fflush(stdout);
  FILE* out = _fdopen(_dup(_fileno(stdout)), "w");
  if (!out || !std::freopen(linesPath.c_str(), "w", stdout)) return 1;

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The project's virtual camera, registered for this run under a tag of its
  // own and removed again at the end.
  tessera::camera::VirtualCameraClient cameraModule;
  cameraModule.Load(cameraDll);
  const auto install = cameraModule.Install;
  wchar_t tagText[32];
  swprintf(tagText, 32, L"tag=be%lx", static_cast<unsigned long>(GetCurrentProcessId()));  // lowercase hex
  const std::wstring tag = tagText;
  const bool registered = install && SUCCEEDED(install(TRUE, (L"models=A;" + tag).c_str()));
  DWORD node = 0;
  std::wstring cameraName;
  IKsControl* camera = OpenCamera(&node, &cameraName);
  LeanControl lean;

  HMODULE module = camera ? LoadLibraryA(dll.c_str()) : nullptr;
  tessera::BackEndExports exports;
  if (module) {
    tessera::FindExports(&exports, [module](int ordinal, const char*) {
      return reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
    });
  }
  const PFN_TESSERA_TEXT push = exports.pushFile;

  // The DLL alone, its lines to a file: one whole push of each file, after a
  // first push that loads what a push needs.
  if (!pushOnce.empty()) {
    bool done = push != nullptr;
    for (const std::string& path : pushOnce) {
      if (!done) break;
      if (&path == &pushOnce.front()) done = push(path.c_str()) >= 0;
      int r = -1;
      const double t = Timed([&] { r = push(path.c_str()); });
      done = done && r >= 0;
      std::fprintf(out, "push-file %.4f %s\n", t, path.c_str());
    }
    if (!push) std::fprintf(out, "push-file: no camera of ours, or %s lacks pushFile\n", dll.c_str());
    std::fclose(stdout);
    DeleteFileA(linesPath.c_str());
    std::fflush(out);
    SafeRelease(camera);
    if (registered) install(FALSE, tag.c_str());
    CoUninitialize();
    return done ? 0 : 1;
  }

  const DWORD p1 = basePackets, p2 = basePackets + packets, n = packets;
  std::vector<BYTE> large(p2 * 48), small(p1 * 48);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<BYTE>(i * 131 + 7);
  std::copy(large.begin(), large.begin() + static_cast<long>(small.size()), small.begin());
  const std::string smallPath = stem + "-small", largePath = stem + "-large";
  bool ok = !push || (WriteBytes(smallPath, small) && WriteBytes(largePath, large));

  // The floors read the large file through a view of their own, as the DLL does.
  HANDLE viewFile = INVALID_HANDLE_VALUE, viewMapping = nullptr;
  LPCVOID view = nullptr;
  if (ok && push) {
    viewFile = CreateFileA(largePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    viewMapping = viewFile != INVALID_HANDLE_VALUE ? CreateFileMappingA(viewFile, nullptr, PAGE_READONLY, 0, 0, nullptr)
                                                   : nullptr;
    view = viewMapping ? OpenFileView(viewMapping, static_cast<DWORD>(large.size())) : nullptr;
  }
  Samples leanRaw, leanMandated, cameraRaw, cameraMandated, lib;
  for (int round = 0; round < rounds && ok; ++round) {
    leanRaw.Add(Timed([&] { ok = RawFloor(&lean, 0, n) && ok; }) / n);
    leanMandated.Add(Timed([&] { ok = PushFloor(&lean, 0, view, large.data(), n * 48, false) && ok; }) / n);
    if (camera) {
      cameraRaw.Add(Timed([&] { ok = RawFloor(camera, node, n) && ok; }) / n);
      cameraMandated.Add(Timed([&] { ok = PushFloor(camera, node, view, large.data(), n * 48, true) && ok; }) / n);
    }
    if (push) {
      int r1 = 0, r2 = 0;
      Samples shortCalls;
      for (int i = 0; i < 5; ++i) shortCalls.Add(Timed([&] { r1 = push(smallPath.c_str()); }));
      double t2 = Timed([&] { r2 = push(largePath.c_str()); });
      ok = ok && r1 >= 0 && r2 >= 0;
      lib.Add((t2 - shortCalls.Median()) / n);
    }
  }
  if (view) CloseFileView(view);
  if (viewMapping) CloseHandle(viewMapping);
  if (viewFile != INVALID_HANDLE_VALUE) CloseHandle(viewFile);
  DeleteFileA(smallPath.c_str());
  DeleteFileA(largePath.c_str());
  std::fclose(stdout);
  DeleteFileA(linesPath.c_str());

  std::fprintf(out,
               "tessera_wine_bench: %d rounds; push, 48 bytes a packet, microseconds per packet by the wall clock\n"
               "(pushFile: calls of %lu and %lu packets, the difference divided by %lu)\n",
               rounds, static_cast<unsigned long>(p1), static_cast<unsigned long>(p2),
               static_cast<unsigned long>(n));
  bench::ColumnHeads(out, 82, "mandated");
  auto row = [&](const char* name, const Samples& s, const Samples* mandated) { bench::Row(out, 82, name, s, mandated); };
  row("lean control here: two KsProperty calls", leanRaw, nullptr);
  const char* copied = view ? "the copy out of 1 MiB views of the file" : "the copy from memory";
  const std::string leanName = std::string("lean control here: + Sleep(0), the line, ") + copied;
  const std::string mandatedName = std::string("mandated floor: + Sleep(0), the line, ") + copied;
  row(leanName.c_str(), leanMandated, nullptr);
  if (camera) {
    const std::string name = tessera::wintext::Utf8FromWide(cameraName);
    std::fprintf(out, "  camera: %s, extension unit at node %lu\n", name.c_str(), static_cast<unsigned long>(node));
    row("raw floor: two KsProperty calls on the camera's control", cameraRaw, nullptr);
    row(mandatedName.c_str(), cameraMandated, nullptr);
    if (push) {
      row("pushFile, per packet", lib, &cameraMandated);
    } else {
      std::fprintf(out, "  pushFile: %s did not load or lacks pushFile\n", dll.c_str());
    }
  } else {
    std::fprintf(out, "  no camera of ours among the video-input devices: pushFile not timed\n"
                      "  (%s: %s)\n", cameraDll.c_str(),
                 !cameraModule.module ? "did not load" : !install ? "has no DllInstall" :
                 !registered ? "did not register" : "registered, but DirectShow did not offer it");
  }
  std::fflush(out);
  SafeRelease(camera);
  if (registered) install(FALSE, tag.c_str());
  if (cameraModule.module) FreeLibrary(cameraModule.module);
  if (module) FreeLibrary(module);
  CoUninitialize();
  return ok ? 0 : 1;
}
