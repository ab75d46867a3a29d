#include "TapRun.h"

#include "Results.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ComTap.h"
#include "VideoInputs.h"
#include "Library.h"

namespace tessera::cli {

bool TapRun::Check(const std::string& record) {
  m_record = record;
  if (record.empty()) return true;
  // Opened for appending, so that a file there already is not cut short before the run writes it.
  if (FILE* f = std::fopen(record.c_str(), "ab")) {
    std::fclose(f);
    return true;
  }
  std::fprintf(stderr, "tessera: cannot write the recording %s: %s\n", record.c_str(), std::strerror(errno));
  return false;
}

bool TapRun::Begin(const Context& ctx, const std::string& command, const std::string& host) {
  const std::string& device = ctx.options.device;
  // With neither a recording nor a device filter, success leaves m_tapped false, so Finish does
  // nothing.
  if (m_record.empty() && device.empty()) return true;
  // tessera list shows every camera, whatever --device says.
  if (!device.empty() && command != "list") {
    auto devices = VideoInputDevices();
    bool found = false;
    for (const VideoDevice& d : devices) found = found || DeviceMatches(d, device);
    if (!found) {
      std::string all;
      for (const VideoDevice& d : devices) {
        // A dash stands in for an empty vendor or instance, keeping the columns in place.
        all += "\n  " + (d.vendor.empty() ? std::string("-") : d.vendor + ":" + d.product) + "  " +
               (d.instance.empty() ? "-" : d.instance) + "  " + d.path;
      }
      std::fprintf(stderr, "tessera: no camera matches --device %s; the cameras found:%s\n", device.c_str(),
                   all.empty() ? " none" : all.c_str());
      return false;
    }
  }
  TapOptions options;
  options.record = m_record;
  options.host = host;
  options.device = device;
  std::string error;
  if (!AttachTap(static_cast<HMODULE>(BackEndModule()), options, &error)) {
    std::fprintf(stderr, "tessera: %s\n", error.c_str());
    return false;
  }
  m_tapped = true;
  return true;
}

void TapRun::Finish(const Context& ctx) {
  // A tap made only for --device has no recording to report, so it returns here without calling
  // FinishTap.
  if (!m_tapped || m_record.empty()) return;
  // Cleared first, so a second call cannot finish or report the same session again.
  m_tapped = false;
  std::string error = FinishTap();
  if (error.empty()) {
    std::fprintf(stderr, "tessera: session recorded in %s\n", m_record.c_str());
  } else {
    PrintProblem(ctx.options.json, ctx.out, ctx.command, "recording", "the session was not recorded: " + error);
  }
}

}  // namespace tessera::cli
