// The calls several subcommands and the demo share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Context.h"

namespace tessera::cli {

uint64_t FileSize(const std::string& path);

// The camera's clock format, "YYYY-MM-DD HH:MM:SS" (24-hour, local time),
// which is also what the host sends for "now".
std::string Now();
bool IsCameraTime(const std::string& text);

// Why a path cannot be handed to the library; empty when it can. The library
// takes UTF-8 paths, so other bytes would name another file.
std::string PathProblem(const std::string& path);

// Why `path` is no regular file (a FIFO, a device, a folder), as
// "is a FIFO, not a regular file"; empty for a regular file or no file at
// all. Opening a FIFO waits for its other end, so callers refuse it first.
std::string RegularFileProblem(const std::string& path);

int Push(Context& ctx, const std::string& file);
// The library's pull, straight into dest.
int Pull(Context& ctx, const std::string& dest, int kind, const std::optional<std::string>& name);

// A pull into a temporary file beside dest, renamed over dest only on
// success; on failure or interruption dest stays as it was. Gives the
// library's result, or a local error in *localError (dest untouched).
int PullInto(Context& ctx, const std::string& dest, int kind, const std::optional<std::string>& name,
             std::string* localError);

int StatusOnce(Context& ctx, const std::string& label);

}  // namespace tessera::cli
