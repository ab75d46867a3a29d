// A state folder's files read and written a chunk at a time, so that an
// image of any size costs no memory for its size; each file is written whole
// beside its name and renamed over it, so that a process killed at any point
// leaves the old file or the new one, never a part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessera::emulator::state {

// Images pass through in pieces of this size.
constexpr size_t kChunk = 64 * 1024;
// A file being written, renamed over its name when whole.
inline const char kNew[] = ".new";

enum class Read { Missing, Ok, Failed };

// Reads the regular file at `path` a chunk at a time, handing each chunk to
// `take`; a file of more than `limit` bytes is refused, not read.
Read ReadChunks(const std::string& path, uint64_t limit, std::string* error,
                const std::function<void(const uint8_t*, size_t)>& take);
// A small file whole; one of more than `limit` bytes is refused before it
// costs memory.
Read ReadText(const std::string& path, uint64_t limit, std::vector<uint8_t>* out, std::string* error);

// Fills `n` bytes of the file at offset `at` into `chunk`.
using Fill = std::function<bool(size_t at, uint8_t* chunk, size_t n)>;
// Writes PATH.new whole and makes it reach the disk, to be renamed over PATH
// by files::Replace. The file's `size` bytes come from `fill` a chunk at a
// time; a false from `fill` (which says why in `error`) ends the write and
// drops PATH.new.
bool WriteWhole(const std::string& path, size_t size, const Fill& fill, std::string* error);
bool WriteWhole(const std::string& path, const void* data, size_t size, std::string* error);

}  // namespace tessera::emulator::state
