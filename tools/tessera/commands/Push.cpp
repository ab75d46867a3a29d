#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Commands.h"
#include "Operations.h"
#include "Results.h"

namespace tessera::cli {

namespace {

// The largest file a push takes: its size travels in 32 bits.
constexpr uint64_t kMostBytes = 0xFFFFFFFFull;

// Why FILE cannot be pushed, found before the camera is asked: every bad FILE
// is refused alike, whatever is wrong with it.
std::string SourceProblem(const std::string& path) {
  std::string problem = PathProblem(path);
  if (!problem.empty()) return problem;
  std::string named = path;
  if (!(problem = ExistingFile()(named)).empty()) return problem;
#ifdef _WIN32
  struct __stat64 st {};
  int r = _stat64(path.c_str(), &st);
#else
  struct stat st {};
  int r = stat(path.c_str(), &st);
#endif
  if (r != 0) return errno == ENOENT ? path + " does not exist" : path + ": " + std::strerror(errno);
  if (!(problem = RegularFileProblem(path)).empty()) return path + " " + problem;
  if (st.st_size == 0) return path + " is empty: a push takes 1 byte to 4 GiB";
  if (static_cast<uint64_t>(st.st_size) > kMostBytes) return path + " is 4 GiB or more: a push takes 1 byte to 4 GiB";
  return "";
}

}  // namespace

void AddPush(CLI::App& app, Context& ctx) {
  auto path = std::make_shared<std::string>();
  auto* sub = app.add_subcommand("push", "push a file to the camera (an image for soft-update)");
  sub->add_option("FILE", *path, "the file to push (1 byte to 4 GiB)")->required();
  sub->callback([&ctx, path] {
    std::string problem = SourceProblem(*path);
    if (!problem.empty()) {
      ctx.exitCode = Refuse(ctx, "push", problem);
      return;
    }
    uint64_t bytes = FileSize(*path);
    int r = Push(ctx, *path);
    ctx.exitCode = Report(ctx, "push", r, {TextField("path", "path", *path), NumberField("bytes", "bytes", bytes)});
  });
}

}  // namespace tessera::cli
