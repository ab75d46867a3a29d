// tessera list: every supported camera found, where it is and whether the
// library can use it.
#include "Cameras.h"
#include "Commands.h"
#include "Results.h"

namespace tessera::cli {

namespace {

// `inUse` comes from the caller because it depends on the whole list. The node and the extension
// unit go out as found, empty or negative included, where the text listing puts a "-" or another
// node.
Json CameraJson(const Camera& c, bool inUse) {
  const auto& r = c.report;
  return {{"vid", r.vendorId},          {"pid", r.productId},
          {"model", std::string(1, c.model)}, {"interface", r.interfaceNumber},
          {"node", r.node},             {"nodes", r.nodes},
          {"extension_unit", r.extensionUnitId}, {"control_length", r.controlLength},
          {"usable", Usable(c)},       {"result", r.status},
          {"status", Usability(c)},     {"selected", r.selected},
          {"in_use", inUse}};
}

}  // namespace

void AddList(CLI::App& app, Context& ctx) {
  auto* sub = app.add_subcommand("list", "the cameras found, and whether each can be used");
  sub->fallthrough();  // tessera list --json
  sub->callback([&ctx] {
    // Answered from the options alone, without looking for cameras; an empty --emulate value is
    // shown as model A.
    if (ctx.options.emulated) {
      std::string model = ctx.options.emulate.empty() ? "A" : ctx.options.emulate;
      if (ctx.options.json)
        PrintJson(ctx.out, ListObject(result::kOk, {{{"model", model}, {"emulated", true}}}));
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
      Json all = Json::array();
      // `used` points into `cameras` and is matched by address, so both loops must iterate by
      // reference and the container must not change in between. A copy of an element would never
      // equal it.
      for (auto& c : cameras) all.push_back(CameraJson(c, &c == used));
      PrintJson(ctx.out, ListObject(cameras.empty() ? result::kDeviceNotConnected : result::kOk, all));
    } else if (cameras.empty()) {
      std::fprintf(ctx.out, "no camera found\n");
    } else {
      for (auto& c : cameras) {
        const auto& r = c.report;
        // Takes `node`, else the first of `nodes`, else "-". A camera without a node of its own
        // can thus still show where it was found.
        std::string node = r.node.empty() ? (r.nodes.empty() ? "-" : r.nodes.front()) : r.node;
        // A negative id means there is no extension unit; 0 is printed as a number.
        std::string unit = r.extensionUnitId >= 0 ? std::to_string(r.extensionUnitId) : "-";
        std::fprintf(ctx.out, "%s:%s  model %c  %s  interface %d  extension unit %s  %s%s%s\n",
                     r.vendorId.c_str(), r.productId.c_str(), c.model, node.c_str(), r.interfaceNumber,
                     unit.c_str(), Usability(c).c_str(), &c == used ? "  (in use)" : "",
                     r.selected ? "" : "  (hidden by --device)");
      }
    }
    std::fflush(ctx.out);
    // An empty list gives the same status 1 as a failed report. Cameras that were found but cannot
    // be used still give 0.
    ctx.exitCode = cameras.empty() ? 1 : 0;
  });
}

}  // namespace tessera::cli
