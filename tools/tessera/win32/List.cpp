// tessera list on Windows: the supported cameras among DirectShow's
// video-input devices, by their device path, and which one the library uses.
#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>

#include <string>
#include <vector>

#include "Commands.h"
#include "Results.h"

namespace tessera::cli {
namespace {

struct Found {
  std::string path;
  char model;
  bool controlInterface;  // "&mi_03": the interface that carries the extension unit
};

std::string Narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, w, -1, &s[0], n, nullptr, nullptr);
  s.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return s;
}

std::vector<Found> SupportedCameras() {
  std::vector<Found> found;
  ICreateDevEnum* devEnum = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(&devEnum)))) {
    return found;
  }
  IEnumMoniker* monikers = nullptr;
  if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK) {
    IMoniker* moniker = nullptr;
    ULONG fetched = 0;
    while (monikers->Next(1, &moniker, &fetched) == S_OK) {
      LPOLESTR name = nullptr;
      if (SUCCEEDED(moniker->GetDisplayName(nullptr, nullptr, &name)) && name) {
        std::string path = Narrow(name);
        const struct {
          const char* id;
          char model;
        } kModels[] = {{"vid_3a7e&pid_6d12", 'A'}, {"vid_3a7e&pid_6d17", 'B'}, {"vid_3a7e&pid_6d1b", 'C'}};
        for (const auto& m : kModels) {
          size_t at = path.find(m.id);
          if (at != std::string::npos) {
            found.push_back({path, m.model, path.compare(at + 17, 6, "&mi_03") == 0});
          }
        }
        CoTaskMemFree(name);
      }
      moniker->Release();
    }
    monikers->Release();
  }
  devEnum->Release();
  return found;
}

}  // namespace

void AddList(CLI::App& app, Context& ctx) {
  auto* sub = app.add_subcommand("list", "the cameras found, and whether each can be used");
  sub->fallthrough();
  sub->callback([&ctx] {
    auto cameras = SupportedCameras();
    // The library opens model A before B before C, the first on interface 3.
    const Found* used = nullptr;
    for (char model : {'A', 'B', 'C'}) {
      for (const Found& c : cameras) {
        if (!used && c.model == model && c.controlInterface) used = &c;
      }
    }
    if (ctx.options.json) {
      std::string all;
      for (const Found& c : cameras) {
        all += std::string(all.empty() ? "" : ",") + "{\"model\":" + JsonString(std::string(1, c.model)) +
               ",\"path\":" + JsonString(c.path) + ",\"usable\":" + (c.controlInterface ? "true" : "false") +
               ",\"in_use\":" + (&c == used ? "true" : "false") + "}";
      }
      std::fprintf(ctx.out, "{\"command\":\"list\",\"cameras\":[%s]}\n", all.c_str());
    } else if (cameras.empty()) {
      std::fprintf(ctx.out, "no camera found\n");
    } else {
      for (const Found& c : cameras) {
        std::fprintf(ctx.out, "model %c  %s  %s%s\n", c.model, c.path.c_str(),
                     c.controlInterface ? "usable" : "not the camera's control interface (interface 3)",
                     &c == used ? "  (in use)" : "");
      }
    }
    std::fflush(ctx.out);
    ctx.exitCode = cameras.empty() ? 1 : 0;
  });
}

}  // namespace tessera::cli
