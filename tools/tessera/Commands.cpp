/*
 * Supplies the path checks that options can carry, and the table of subcommand Add functions. On
 * Windows both checks sort a path through KindOf and word their own refusals; elsewhere they hand
 * back CLI11's validators.
 */
#include "Commands.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/WideText.h"
#endif

namespace tessera::cli {

#ifdef _WIN32
namespace {

enum class PathKind { kNone, kFile, kDirectory };

PathKind KindOf(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wintext::WideFromAnsi(path).c_str());
  // A query that fails for another reason, such as denied access, also counts as no such path.
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kNone;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::kDirectory : PathKind::kFile;
}

}  // namespace

CLI::Validator ExistingFile() {
  return CLI::Validator(
      [](std::string& path) -> std::string {
        switch (KindOf(path)) {
          case PathKind::kNone: return "File does not exist: " + path;
          case PathKind::kDirectory: return "File is actually a directory: " + path;
          // An empty string accepts the path; other text refuses it and serves as the message.
          default: return "";
        }
      },
      "FILE");
}

CLI::Validator ExistingDirectory() {
  return CLI::Validator(
      [](std::string& path) -> std::string {
        switch (KindOf(path)) {
          case PathKind::kNone: return "Directory does not exist: " + path;
          case PathKind::kFile: return "Directory is actually a file: " + path;
          default: return "";
        }
      },
      "DIR");
}
#else
CLI::Validator ExistingFile() { return CLI::ExistingFile; }
CLI::Validator ExistingDirectory() { return CLI::ExistingDirectory; }
#endif

// In the order --help lists them.
const AddCommand kCommands[] = {
    AddList, AddModel, AddStatus, AddPush, AddPull, AddTime, AddPassCode, AddSystemCommands, AddSimStatus, AddDemo, AddServe,
};
// Counted here because the header declares the array without a size, where sizeof cannot work.
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

}  // namespace tessera::cli
