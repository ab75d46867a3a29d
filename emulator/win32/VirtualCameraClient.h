// The virtual camera's module as its hosts load it: tessera.exe (--emulate,
// --replay), the Windows tests and the Wine benchmark. Its exports are found
// by name (TesseraVirtualCamera.def); a host checks for those it needs.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tessera::camera {

struct VirtualCameraClient {
  HMODULE module = nullptr;
  HRESULT(STDAPICALLTYPE* Install)(BOOL, LPCWSTR) = nullptr;  // DllInstall
  LONG (*LiveObjects)() = nullptr;
  HRESULT (*Reset)(const char*) = nullptr;
  int (*ViolationText)(char, char*, int) = nullptr;
  int (*Transcript)(char, unsigned char*, int) = nullptr;
  void (*ClearTranscript)(char) = nullptr;
  int (*CheckState)(const char*, char*, int) = nullptr;
  int (*ReplayReport)(char*, int) = nullptr;

  // The module TESSERA_CAMERA names, else the one in `folder` (with its
  // trailing backslash; "" for the search path).
  static std::string PathIn(const std::string& folder) {
    const char* env = std::getenv("TESSERA_CAMERA");
    return env && *env ? env : folder + "TesseraVirtualCamera.dll";
  }

  // Loads the module and finds what it exports; false when it did not load.
  bool Load(const std::string& path) {
    module = LoadLibraryA(path.c_str());
    if (!module) return false;
    Find(Install, "DllInstall");
    Find(LiveObjects, "TesseraCameraLiveObjects");
    Find(Reset, "TesseraCameraReset");
    Find(ViolationText, "TesseraCameraViolations");
    Find(Transcript, "TesseraCameraTranscript");
    Find(ClearTranscript, "TesseraCameraClearTranscript");
    Find(CheckState, "TesseraCameraCheckState");
    Find(ReplayReport, "TesseraCameraReplayReport");
    return true;
  }
  // Every export there.
  bool Complete() const {
    return Install && LiveObjects && Reset && ViolationText && Transcript && ClearTranscript && CheckState &&
           ReplayReport;
  }

  // What the camera of `model` saw its host do wrong, one line each.
  std::vector<std::string> Violations(char model) const {
    std::vector<std::string> out;
    char text[16384] = {};
    if (!ViolationText || ViolationText(model, text, sizeof text) <= 0) return out;
    std::string line;
    for (const char* p = text; *p; ++p) {
      if (*p == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += *p;
      }
    }
    return out;
  }

 private:
  template <typename T>
  void Find(T& fn, const char* name) {
    fn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
};

}  // namespace tessera::camera
