// tessera list on Windows: the supported cameras among DirectShow's
// video-input devices, by their device path with what --device takes, and
// which one the library uses.
#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>

#include <string>
#include <vector>

#include "VideoInputs.h"
#include "Commands.h"
#include "Results.h"
#include "camera/Catalogue.h"
#include "recording/SessionFile.h"

namespace tessera::cli {
namespace {

struct Found {
  VideoDevice device;
  char model;
  bool controlInterface;  // "&mi_03": the interface that carries the extension unit
  bool selected;          // kept by --device
};

std::vector<Found> SupportedCameras(const std::string& filter) {
  std::vector<Found> found;
  for (const VideoDevice& d : VideoInputDevices()) {
    uint16_t vid = 0, pid = 0;
    if (!tessera::camera::ParseHexId(d.vendor, &vid) || !tessera::camera::ParseHexId(d.product, &pid)) continue;
    const tessera::camera::Product* product = tessera::camera::ProductFor(vid, pid);
    if (!product) continue;
    std::string lower = d.path;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    bool control = lower.find(tessera::camera::InterfaceFragment(*product)) != std::string::npos;
    found.push_back({d, product->letter, control, filter.empty() || DeviceMatches(d, filter)});
  }
  return found;
}

}  // namespace

void AddList(CLI::App& app, Context& ctx) {
  auto* sub = app.add_subcommand("list", "the cameras found, and whether each can be used");
  sub->fallthrough();
  sub->callback([&ctx] {
    auto cameras = SupportedCameras(ctx.options.device);
    // The library opens model A before B before C, the first on interface 3, among those --device keeps.
    const Found* used = nullptr;
    for (char model : {'A', 'B', 'C'}) {
      for (const Found& c : cameras) {
        if (!used && c.model == model && c.controlInterface && c.selected) used = &c;
      }
    }
    if (ctx.options.json) {
      Json all = Json::array();
      for (const Found& c : cameras) {
        all.push_back({{"vid", c.device.vendor}, {"pid", c.device.product}, {"model", std::string(1, c.model)},
                       {"instance", c.device.instance}, {"path", c.device.path}, {"usable", c.controlInterface},
                       {"selected", c.selected}, {"in_use", &c == used}});
      }
      PrintJson(ctx.out, ListObject(cameras.empty() ? result::kDeviceNotConnected : result::kOk, all));
    } else if (cameras.empty()) {
      std::fprintf(ctx.out, "no camera found\n");
    } else {
      for (const Found& c : cameras) {
        // What --device takes: the VID:PID, or the instance where several share it.
        std::fprintf(ctx.out, "%s:%s  model %c  %s  %s  %s%s%s\n", c.device.vendor.c_str(), c.device.product.c_str(),
                     c.model, c.device.instance.empty() ? "-" : c.device.instance.c_str(), c.device.path.c_str(),
                     c.controlInterface ? "usable" : "not the camera's control interface (interface 3)",
                     &c == used ? "  (in use)" : "", c.selected ? "" : "  (hidden by --device)");
      }
    }
    std::fflush(ctx.out);
    ctx.exitCode = cameras.empty() ? 1 : 0;
  });
}

}  // namespace tessera::cli
