// The calls several subcommands and the demo share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Context.h"

namespace tessera::cli {

uint64_t FileSize(const std::string& path);
// The camera's clock format, for now.
std::string Now();
int Push(Context& ctx, const std::string& file);
int Pull(Context& ctx, const std::string& dest, int kind, const std::optional<std::string>& name);
int StatusOnce(Context& ctx, const std::string& label);

}  // namespace tessera::cli
