#include "Operations.h"

#include <ctime>
#include <fstream>

#include "LibraryLines.h"
#include "Results.h"
#include "TesseraBackEnd.h"

namespace tessera::cli {

uint64_t FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return buf;
}

int Push(Context& ctx, const std::string& file) {
  ctx.lines->Begin("push", FileSize(file), 48);
  int r = pushFile(file.c_str());
  ctx.lines->End();
  return r;
}

int Pull(Context& ctx, const std::string& dest, int kind, const std::optional<std::string>& name) {
  ctx.lines->Begin("pull", 0, 44);
  int r = pullFile_opt(dest.c_str(), kind, name ? name->c_str() : nullptr);
  ctx.lines->End();
  return r;
}

int StatusOnce(Context& ctx, const std::string& label) {
  int s = 0, p = 0, res = 0, m = 0;
  int r = GetDeviceStatus(&s, &p, &res, &m);
  return Report(ctx, label, r,
                {{"status", std::to_string(s)}, {"percent", std::to_string(p)}, {"result", std::to_string(res)},
                 {"model", std::to_string(m)}});
}

}  // namespace tessera::cli
