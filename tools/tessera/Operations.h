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

// Why a file cannot be written at `path` (its folder missing or read-only, a
// folder in its place), checked without creating it; empty when it can.
std::string WritableProblem(const std::string& path);

// Why no file can be made in the folder `dir` (read-only, or on a read-only
// system), found by making one and removing it again; empty when one can.
std::string FolderWriteProblem(const std::string& dir);

int Push(Context& ctx, const std::string& file);
// The library's pull, straight into dest.
int Pull(Context& ctx, const std::string& dest, int kind, const std::optional<std::string>& name);

// Where a pull's file goes, decided before the camera is asked.
struct PullTarget {
  enum Way {
    kReplace,  // a temporary file beside `path`, renamed over it on success
    kCopyIn,   // the same, then copied into `path` (a file with other hard links keeps them)
    kThrough,  // straight into `path` (a character device or a FIFO)
  };
  Way way = kReplace;
  std::string path;  // the file itself: a symbolic link's final target
};

// Why a pull cannot write to dest (a folder, a socket, a block device, a link
// that goes round), or empty with *target filled in.
std::string PullDestination(const std::string& dest, PullTarget* target);

// A pull into target as PullDestination decided; on failure or interruption
// a file replaced or copied into stays as it was. Gives the library's
// result, or a local error in *localError (the file untouched); *asked says
// whether the camera was asked at all (no temporary file, no pull).
int PullInto(Context& ctx, const PullTarget& target, int kind, const std::optional<std::string>& name,
             std::string* localError, bool* asked);

int StatusOnce(Context& ctx, const std::string& label);

}  // namespace tessera::cli
