// tessera list: every supported camera found, where it is and whether the
// library can use it.
#include "Cameras.h"
#include "Commands.h"
#include "Results.h"

namespace tessera::cli {

namespace {

std::string Json(const Camera& c, bool inUse) {
  const auto& r = c.report;
  std::string nodes;
  for (auto& n : r.nodes) nodes += (nodes.empty() ? "" : ",") + JsonString(n);
  return "{\"vid\":" + JsonString(r.vendorId) + ",\"pid\":" + JsonString(r.productId) + ",\"model\":" +
         JsonString(std::string(1, c.model)) + ",\"interface\":" + std::to_string(r.interfaceNumber) +
         ",\"node\":" + JsonString(r.node) + ",\"nodes\":[" + nodes + "],\"extension_unit\":" +
         std::to_string(r.extensionUnitId) + ",\"control_length\":" + std::to_string(r.controlLength) +
         ",\"usable\":" + (Usable(c) ? "true" : "false") + ",\"result\":" + std::to_string(r.status) +
         ",\"status\":" + JsonString(Usability(c)) + ",\"selected\":" + (r.selected ? "true" : "false") +
         ",\"in_use\":" + (inUse ? "true" : "false") + "}";
}

}  // namespace

void AddList(CLI::App& app, Context& ctx) {
  auto* sub = app.add_subcommand("list", "the cameras found, and whether each can be used");
  sub->fallthrough();  // tessera list --json
  sub->callback([&ctx] {
    if (ctx.options.emulated) {
      std::string model = ctx.options.emulate.empty() ? "A" : ctx.options.emulate;
      if (ctx.options.json)
        std::fprintf(ctx.out, "{\"command\":\"list\",\"cameras\":[{\"model\":\"%s\",\"emulated\":true}]}\n",
                     model.c_str());
      else
        std::fprintf(ctx.out, "emulated camera, model %s\n", model.c_str());
      ctx.exitCode = 0;
      return;
    }
    auto cameras = SupportedCameras();
    // "in use" only where the exports will succeed: the camera they open must be usable.
    const Camera* used = CameraInUse(cameras);
    if (used && !Usable(*used)) used = nullptr;
    if (ctx.options.json) {
      std::string all;
      for (auto& c : cameras) all += (all.empty() ? "" : ",") + Json(c, &c == used);
      std::fprintf(ctx.out, "{\"command\":\"list\",\"cameras\":[%s]}\n", all.c_str());
    } else if (cameras.empty()) {
      std::fprintf(ctx.out, "no camera found\n");
    } else {
      for (auto& c : cameras) {
        const auto& r = c.report;
        std::string node = r.node.empty() ? (r.nodes.empty() ? "-" : r.nodes.front()) : r.node;
        std::string unit = r.extensionUnitId >= 0 ? std::to_string(r.extensionUnitId) : "-";
        std::fprintf(ctx.out, "%s:%s  model %c  %s  interface %d  extension unit %s  %s%s%s\n",
                     r.vendorId.c_str(), r.productId.c_str(), c.model, node.c_str(), r.interfaceNumber,
                     unit.c_str(), Usability(c).c_str(), &c == used ? "  (in use)" : "",
                     r.selected ? "" : "  (hidden by --device)");
      }
    }
    std::fflush(ctx.out);
    ctx.exitCode = cameras.empty() ? 1 : 0;
  });
}

}  // namespace tessera::cli
